/*
 * Describes four argument records as tables of JSON keys and read rules, and runs the shared
 * record reader on each. A caller hands over a parsed JSON value and gets back either the filled
 * struct or a RecordReadError. A path named by the page is wrapped in PageClaimedPath as it is
 * read, so the type itself keeps showing that the text is unchecked.
 */
#include "records/operation_argument_records.h"

#include "records/record_reader.h"

namespace tvq::records {

// PageClaimedPath converts from a string only explicitly, so the text goes into a plain string
// first and is then wrapped, replacing whatever `out` held. This overload draws on the text
// reader, the next one on a parsed value.
void read_field(JsonTextReader& r, PageClaimedPath& out) {
  std::string text;
  r.read_string(text);
  out = PageClaimedPath(std::move(text));
}

void read_field(const nlohmann::json& v, PageClaimedPath& out) {
  std::string text;
  read_field(v, text);
  out = PageClaimedPath(std::move(text));
}

// The schema specializations have to stand above the read functions that use them: C++ does not
// allow an explicit specialization after the template was already instantiated for that type.
template <>
struct RecordSchema<WinPerformExpectation> {
  using S = WinPerformExpectation;
  static constexpr std::string_view name = "struct WinPerformExpectation";
  static constexpr std::array fields = {
      field<&S::current_version>("currentVersion", ReadRule::optional),
      field<&S::latest_version>("latestVersion", ReadRule::required),
      field<&S::package_moniker>("packageMoniker", ReadRule::required),
      field<&S::route>("route", ReadRule::required),
  };
};

template <>
struct RecordSchema<HistoricalWinExpectation> {
  using S = HistoricalWinExpectation;
  static constexpr std::string_view name = "struct HistoricalWinExpectation";
  static constexpr std::array fields = {
      field<&S::current_path>("currentPath", ReadRule::optional),
      field<&S::current_version>("currentVersion", ReadRule::optional),
      field<&S::current_source>("currentSource", ReadRule::optional),
  };
};

template <>
struct RecordSchema<MacPerformResumeExpectation> {
  using S = MacPerformResumeExpectation;
  static constexpr std::string_view name = "struct MacPerformResumeExpectation";
  static constexpr std::array fields = {
      field<&S::from_build>("fromBuild", ReadRule::required),
      field<&S::to_build>("toBuild", ReadRule::required),
      field<&S::path>("path", ReadRule::required),
      field<&S::from_version>("fromVersion", ReadRule::required),
      field<&S::to_version>("toVersion", ReadRule::required),
  };
};

// Only `actions` is required. The struct starts `purge_user_data` as false, which is also the
// default of a bool, so a request without that key does not ask for user data to be erased.
template <>
struct RecordSchema<AncillaryRetryRequest> {
  using S = AncillaryRetryRequest;
  static constexpr std::string_view name = "struct AncillaryRetryRequest";
  static constexpr std::array fields = {
      field<&S::actions>("actions", ReadRule::required),
      field<&S::path>("path", ReadRule::optional),
      field<&S::purge_user_data>("purgeUserData", ReadRule::default_value),
  };
};

std::expected<WinPerformExpectation, RecordReadError> read_win_perform_expectation_value(
    const nlohmann::json& value) {
  return read_record_value<WinPerformExpectation>(value);
}

std::expected<HistoricalWinExpectation, RecordReadError> read_historical_win_expectation_value(
    const nlohmann::json& value) {
  return read_record_value<HistoricalWinExpectation>(value);
}

std::expected<MacPerformResumeExpectation, RecordReadError> read_mac_perform_resume_expectation_value(
    const nlohmann::json& value) {
  return read_record_value<MacPerformResumeExpectation>(value);
}

std::expected<AncillaryRetryRequest, RecordReadError> read_ancillary_retry_request_value(
    const nlohmann::json& value) {
  return read_record_value<AncillaryRetryRequest>(value);
}

}  // namespace tvq::records
