/*
 * Ties the two install payload structs to their JSON member names, so that the generic record
 * reader can fill them from a text. The one entry point hands the text to read_record_text, which
 * takes the names and read rules from the tables here.
 */
#include "records/install_payload_records.h"

#include "records/account_summary_schema.h"
#include "records/record_reader.h"

namespace tvq::records {

template <>
struct RecordSchema<CodexInstallProvider> {
  using S = CodexInstallProvider;
  static constexpr std::string_view name = "struct CodexInstallProvider";
  static constexpr std::array fields = {
      field<&S::platform>("platform", ReadRule::required),
      field<&S::provider>("provider", ReadRule::required),
      field<&S::api_key>("api_key", ReadRule::required),
      field<&S::adapter>("adapter", ReadRule::required),
      field<&S::base_url>("base_url", ReadRule::required),
      field<&S::models>("models", ReadRule::required),
      field<&S::recommended_model>("recommended_model", ReadRule::required),
  };
};

template <>
struct RecordSchema<CodexInstallPayload> {
  using S = CodexInstallPayload;
  static constexpr std::string_view name = "struct CodexInstallPayload";
  // The account is the one member not marked required, in line with its std::optional field: a
  // payload may name providers without it.
  static constexpr std::array fields = {
      field<&S::providers>("providers", ReadRule::required),
      field<&S::account>("account", ReadRule::optional),
  };
};

std::expected<CodexInstallPayload, RecordReadError> read_codex_install_payload_text(std::string_view text) {
  return read_record_text<CodexInstallPayload>(text);
}

}  // namespace tvq::records
