#pragma once
// The outcome of an install, update or uninstall (main step plus after-steps
// the user may repeat) and the download progress the front end follows.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/json_writer.h"
#include "records/operation_records.h"

namespace tvq::records {

// The after-steps that `retry_ancillary` can repeat.
inline constexpr std::string_view recovery_record_provenance = "record_provenance";
inline constexpr std::string_view recovery_clear_provenance = "clear_provenance";
inline constexpr std::string_view recovery_cleanup_metadata = "cleanup_metadata";
inline constexpr std::string_view recovery_purge_user_data = "purge_user_data";

// One after-step. `state`: "ok", "failed", "skipped" or "not_applicable".
struct AncillaryStatus {
  std::string state;
  std::optional<std::string> detail;

  static AncillaryStatus ok(std::optional<std::string> detail = std::nullopt) {
    return {"ok", std::move(detail)};
  }
  static AncillaryStatus failed(std::string detail) { return {"failed", std::move(detail)}; }
  static AncillaryStatus skipped(std::optional<std::string> detail = std::nullopt) {
    return {"skipped", std::move(detail)};
  }
  static AncillaryStatus ok_plain() { return {"ok", std::nullopt}; }
  static AncillaryStatus not_applicable() { return {"not_applicable", std::nullopt}; }
  friend bool operator==(const AncillaryStatus&, const AncillaryStatus&) = default;
};

struct OperationOutcome {
  bool primary_ok = false;
  std::string app_state;                     // "present" or "absent"
  std::optional<std::string> install_class;  // "managed", "external", "none"
  std::optional<std::string> path;
  AncillaryStatus provenance;
  AncillaryStatus cleanup;
  std::vector<std::string> warnings;          // in the order they arose
  std::vector<std::string> recovery_actions;  // the recovery_* texts

  // The main step done and both after-steps fine; no path, warnings or
  // recovery actions yet.
  static OperationOutcome succeeded(std::string app_state, std::optional<std::string> install_class = std::nullopt) {
    return {true, std::move(app_state), std::move(install_class), std::nullopt, AncillaryStatus::ok_plain(),
            AncillaryStatus::ok_plain(), {}, {}};
  }
  // Nothing was removed and no after-step ran: the install is still there.
  static OperationOutcome nothing_removed(std::string warning) {
    return {false, "present", std::nullopt, std::nullopt, AncillaryStatus::not_applicable(),
            AncillaryStatus::not_applicable(), {std::move(warning)}, {}};
  }
  friend bool operator==(const OperationOutcome&, const OperationOutcome&) = default;
};

// The warning of an uninstall refused because the manager does not own the install.
inline constexpr std::string_view external_uninstall_refused_warning = "external install — refuse to uninstall";

// `win://download-progress` without an operation token.
using DownloadProgress = OperationProgress;

// `win://download-progress` of a known operation: the progress, then the token.
struct DownloadProgressEvent {
  OperationProgress progress;
  std::string operation_id;
  friend bool operator==(const DownloadProgressEvent&, const DownloadProgressEvent&) = default;
};

void write_operation_outcome(JsonWriter& writer, const OperationOutcome& outcome);
std::string write_operation_outcome(const OperationOutcome& outcome);
// The member `outcome` of a report; `null` where the report may have none.
void write_outcome_member(JsonWriter& writer, const OperationOutcome& outcome);
void write_outcome_member(JsonWriter& writer, const std::optional<OperationOutcome>& outcome);

std::string write_download_progress(const DownloadProgress& progress);
std::string write_download_progress_event(const DownloadProgressEvent& event);

}  // namespace tvq::records
