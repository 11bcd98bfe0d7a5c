/*
 * Repeats chosen after-steps and gathers their results in one RetryRun, which
 * retry_windows_ancillary creates, hands from step to step and turns into the answer. A step
 * writes its status into the outcome, adds a message and, when it fails again, puts its own
 * recovery action back so that it can be asked for once more. Recording and clearing share
 * outcome.provenance, while cleanup and purge share outcome.cleanup; when both of a pair run, the
 * status of the later one remains.
 */
#include "src/app/windows/win_ancillary_retry.h"

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "codex-win-engine/src/portable_integration.h"
#include "records/json_writer.h"
#include "src/app/core/install_common.h"
#include "src/app/core/provenance.h"
#include "src/app/windows/win_update.h"

namespace tvq::app {
namespace {

using errors::ManagerError;
using records::AncillaryStatus;
using records::OperationOutcome;

// Each step adds at least one message, in success and failure alike. retry_windows_ancillary
// relies on this: an empty list means that no step ran, so a new step must add one too.
struct RetryRun {
  OperationOutcome outcome;
  std::vector<std::string> messages;
};

void retry_record_provenance(const WindowsUpdateContext& context, RetryRun& run) {
  const records::WinInstallStatus status = windows_provenance_state(context);
  if (!status.installed) {
    run.outcome.provenance = AncillaryStatus::failed("未检测到可记录的 Codex 安装");
    run.outcome.app_state = "absent";
    run.messages.emplace_back("未检测到 Codex，无法写入托管记录");
  } else {
    const OperationOutcome recorded =
        record_windows_provenance(std::nullopt, *status.installed, provenance_source_recovery);
    // Only these three fields are taken over; primary_ok and path stay as ancillary_retry_start
    // set them. On failure, the first warning of the recording becomes the message, with a fixed
    // text when there is none.
    run.outcome.app_state = recorded.app_state;
    run.outcome.install_class = recorded.install_class;
    run.outcome.provenance = recorded.provenance;
    if (recorded.provenance.state != "failed") {
      run.messages.emplace_back("托管记录已重新写入");
    } else {
      run.messages.push_back(recorded.warnings.empty() ? std::string("托管记录写入失败") : recorded.warnings.front());
    }
  }
  // Covers both ways to fail, no installation found and a record that could not be written.
  if (run.outcome.provenance.state == "failed") {
    push_recovery_action(run.outcome, records::recovery_record_provenance);
  }
}

void retry_cleanup_metadata(RetryRun& run) {
  const records::PortableUninstallReport report = win_engine::remove_portable_integration(false);
  // A partial removal counts as failed and is offered again. The report's message and notes are
  // passed on in either case.
  if (report.partial) {
    run.outcome.cleanup = AncillaryStatus::failed(report.message);
    push_recovery_action(run.outcome, records::recovery_cleanup_metadata);
  } else {
    run.outcome.cleanup = AncillaryStatus::ok_plain();
  }
  run.messages.push_back(report.message);
  run.outcome.warnings.insert(run.outcome.warnings.end(), report.notes.begin(), report.notes.end());
}

void retry_purge_user_data(RetryRun& run) {
  std::vector<std::string> notes;
  if (auto purged = win_engine::purge_codex_user_data(notes); purged) {
    run.outcome.cleanup = AncillaryStatus::ok("user data purged");
    run.messages.emplace_back("用户数据已清除");
  } else {
    const std::string text = ManagerError::engine(purged.error().display()).display();
    run.outcome.cleanup = AncillaryStatus::failed(text);
    push_recovery_action(run.outcome, records::recovery_purge_user_data);
    run.messages.push_back(fmt::format("清除用户数据仍失败: {}", text));
  }
  // Added after both branches, so notes collected before a failure still reach the caller.
  run.outcome.warnings.insert(run.outcome.warnings.end(), notes.begin(), notes.end());
}

bool retry_asked(const std::vector<std::string>& actions, std::string_view action) {
  return std::ranges::find(actions, action) != actions.end();
}

}  // namespace

std::string write_ancillary_retry_result(const AncillaryRetryResult& result) {
  std::string out;
  records::JsonWriter w(out);
  w.begin_object();
  records::write_outcome_member(w, result.outcome);
  w.member("message", result.message);
  w.end_object();
  return out;
}

void retry_clear_provenance(const std::optional<std::string>& path, OperationOutcome& outcome,
                            std::vector<std::string>& messages) {
  // The whole store is loaded, filtered and saved back. How many records were dropped is not
  // looked at, so a run that finds none to drop still succeeds once the save does.
  records::ProvenanceStore store = load_provenance_store();
  store.managed = path ? retain_other_paths(std::move(store.managed), *path)
                       : retain_existing_paths(std::move(store.managed));
  if (auto saved = save_provenance(store); !saved) {
    const std::string text = saved.error().display();
    outcome.provenance = AncillaryStatus::failed(text);
    push_recovery_action(outcome, records::recovery_clear_provenance);
    messages.push_back(fmt::format("清除托管记录仍失败: {}", text));
    // Leaves here so that the success status below does not replace the failure.
    return;
  }
  outcome.provenance = AncillaryStatus::ok_plain();
  messages.emplace_back("陈旧托管记录已清除");
}

OperationOutcome ancillary_retry_start(const std::optional<std::string>& path) {
  // primary_ok starts true because the main operation is not run again here; a step that fails
  // shows in its own status and in recovery_actions instead.
  return {.primary_ok = true,
          .app_state = "unknown",
          .install_class = std::nullopt,
          .path = path,
          .provenance = AncillaryStatus::not_applicable(),
          .cleanup = AncillaryStatus::not_applicable(),
          .warnings = {},
          .recovery_actions = {}};
}

std::expected<AncillaryRetryResult, ManagerError> retry_windows_ancillary(const WindowsUpdateContext& context,
                                                                          const std::vector<std::string>& actions,
                                                                          const std::optional<std::string>& path,
                                                                          bool purge_allowed) {
  RetryRun run{.outcome = ancillary_retry_start(path), .messages = {}};
  // The request's order and repeats do not matter.
  if (retry_asked(actions, records::recovery_record_provenance)) retry_record_provenance(context, run);
  if (retry_asked(actions, records::recovery_clear_provenance)) retry_clear_provenance(path, run.outcome, run.messages);
  if (retry_asked(actions, records::recovery_cleanup_metadata)) retry_cleanup_metadata(run);
  // A purge that is asked for but not allowed is skipped without a message. If it was the only
  // action, the list stays empty and the request fails below; together with a cleanup, the answer
  // holds the cleanup's result alone.
  if (purge_allowed && retry_asked(actions, records::recovery_purge_user_data)) retry_purge_user_data(run);
  if (run.messages.empty()) return std::unexpected(ManagerError::internal(std::string(ancillary_nothing_to_do)));
  return AncillaryRetryResult{std::move(run.outcome), fmt::format("{}", fmt::join(run.messages, "; "))};
}

}  // namespace tvq::app
