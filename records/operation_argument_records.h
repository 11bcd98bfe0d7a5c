#pragma once
// The expectation and retry arguments of the install, update and uninstall
// commands, read from the page's argument values (object or positional
// form). A refusal rejects the command before any lease is claimed.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "records/read_error.h"

namespace tvq::records {

// `expected` of `win_perform_update`: the plan the user confirmed.
struct WinPerformExpectation {
  std::optional<std::string> current_version;  // absent when nothing was installed
  std::string latest_version;
  std::string package_moniker;
  std::string route;  // "msix-sideload" or "portable-fallback"
  friend bool operator==(const WinPerformExpectation&, const WinPerformExpectation&) = default;
};

// `expected` of `win_install_historical_release`: the install seen at
// confirmation, all absent when there was none.
struct HistoricalWinExpectation {
  std::optional<std::string> current_path;
  std::optional<std::string> current_version;
  std::optional<std::string> current_source;
  friend bool operator==(const HistoricalWinExpectation&, const HistoricalWinExpectation&) = default;
};

// `expected` of `mac_perform_update`.
struct MacPerformResumeExpectation {
  std::uint64_t from_build = 0;
  std::uint64_t to_build = 0;
  std::string path;
  std::string from_version;
  std::string to_version;
  friend bool operator==(const MacPerformResumeExpectation&, const MacPerformResumeExpectation&) = default;
};

// A folder named by the page. `retry_ancillary` uses it to pick what to clean
// or erase, so the page must not be able to point it anywhere: the command
// accepts it only when it equals a path the back end itself reported for the
// failed operation (the outcome's `path`), and refuses it otherwise. The
// accessor's name says that this check is still to be made.
class PageClaimedPath {
 public:
  PageClaimedPath() = default;
  explicit PageClaimedPath(std::string text) : text_(std::move(text)) {}
  const std::string& unverified() const { return text_; }
  friend bool operator==(const PageClaimedPath&, const PageClaimedPath&) = default;

 private:
  std::string text_;
};

// The request of `retry_ancillary`: after-steps to repeat.
struct AncillaryRetryRequest {
  std::vector<std::string> actions;  // the outcome's `recoveryActions` texts
  std::optional<PageClaimedPath> path;
  bool purge_user_data = false;
  friend bool operator==(const AncillaryRetryRequest&, const AncillaryRetryRequest&) = default;
};

std::expected<WinPerformExpectation, RecordReadError> read_win_perform_expectation_value(
    const nlohmann::json& value);
std::expected<HistoricalWinExpectation, RecordReadError> read_historical_win_expectation_value(
    const nlohmann::json& value);
std::expected<MacPerformResumeExpectation, RecordReadError> read_mac_perform_resume_expectation_value(
    const nlohmann::json& value);
std::expected<AncillaryRetryRequest, RecordReadError> read_ancillary_retry_request_value(
    const nlohmann::json& value);

}  // namespace tvq::records
