#include "records/skin_runtime_records.h"

#include "records/record_reader.h"

namespace tvq::records {

template <>
struct RecordSchema<ProbeResult> {
  using S = ProbeResult;
  static constexpr std::string_view name = "struct ProbeResult";
  static constexpr std::array fields = {
      field<&S::title>("title", ReadRule::default_value),
      field<&S::href>("href", ReadRule::default_value),
      field<&S::codex>("codex", ReadRule::default_value),
  };
};

template <>
struct RecordSchema<JsOutcome> {
  using S = JsOutcome;
  static constexpr std::string_view name = "struct JsOutcome";
  static constexpr std::array fields = {
      field<&S::ok>("ok", ReadRule::required),
      field<&S::error>("error", ReadRule::optional_default_absent),
      field<&S::values>("values", ReadRule::optional_default_absent),
      field<&S::adapter>("adapter", ReadRule::optional_default_absent),
      field<&S::url>("url", ReadRule::optional_default_absent),
  };
};

std::expected<ProbeResult, RecordReadError> read_probe_result(const nlohmann::json& value) {
  return read_record_value<ProbeResult>(value);
}

std::expected<JsOutcome, RecordReadError> read_js_outcome(const nlohmann::json& value) {
  return read_record_value<JsOutcome>(value);
}

}  // namespace tvq::records
