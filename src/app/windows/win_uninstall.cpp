/*
 * Uninstalls Codex by one of two routes, package removal or deletion of a portable folder, and
 * turns the result into a report. After confirmation, detection picks the install; if there is
 * none, leftovers of interrupted portable uninstalls are finished instead, and an install that no
 * record matches is refused. On both routes the provenance record is dropped only after the
 * install has left its place, because without its record an install still present would count as
 * external. Failed after-steps are kept in the report's outcome, together with the actions that
 * retry them.
 */
#include "src/app/windows/win_uninstall.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "codex-win-engine/src/portable_integration.h"
#include "codex-win-engine/src/powershell.h"
#include "common/utf8.h"
#include "logging/log.h"
#include "src/app/core/install_common.h"
#include "src/app/core/provenance.h"
#include "src/app/windows/win_update.h"
#include "platform/path_text.h"
#include "platform/stop_points.h"

namespace tvq::app {
namespace {

using errors::ManagerError;
using records::AncillaryStatus;
using records::InstalledWindowsCodex;
using records::OperationOutcome;
using records::WinUninstallReport;

constexpr std::string_view win_uninstall_log = "zorv_tessarin_lib::app::win_update";
// Used on the MSIX route only. remove_portable hands the close callback itself to the engine, so
// this value does not reach it.
constexpr std::chrono::seconds uninstall_close_limit{30};

// Drops the records of the removed install; the failure's detail when the
// store could not be saved.
std::optional<std::string> forget_uninstalled(const std::string& path) {
  // Loads the store afresh instead of taking the caller's copy, so the save does not write back an
  // older list. Records are matched by the exact path text, and those of other paths stay.
  records::ProvenanceStore store = load_provenance_store();
  store.managed = retain_other_paths(std::move(store.managed), path);
  if (auto saved = save_provenance(store); !saved) {
    TVQ_WARN(win_uninstall_log, "Windows uninstall could not clear provenance path={} error={}", path,
             saved.error().display());
    return fmt::format("托管记录清除失败（{}）", saved.error().display());
  }
  return std::nullopt;
}

// Finding nothing counts as success, so a repeated uninstall request is not an error.
WinUninstallReport nothing_installed() {
  WinUninstallReport report;
  report.success = true;
  report.action = "none";
  report.message = std::string(uninstall_not_installed);
  report.outcome = OperationOutcome::succeeded("absent", "none");
  return report;
}

// A refusal is a report with success false, not an error, and it is made before anything is closed
// or removed.
WinUninstallReport external_refused(InstalledWindowsCodex installed) {
  TVQ_WARN(win_uninstall_log, "Windows uninstall rejected external install");
  WinUninstallReport report;
  report.success = false;
  report.action = "external-not-managed";
  report.message = std::string(uninstall_external_refused);
  report.installed_before = std::move(installed);
  report.notes = {"No files or packages were removed."};
  report.outcome = OperationOutcome::nothing_removed(std::string(records::external_uninstall_refused_warning));
  return report;
}

std::expected<WinUninstallReport, ManagerError> remove_msix(const WindowsInstallSystem& system,
                                                            const InstalledWindowsCodex& installed, bool purge) {
  // Codex is closed before the removal starts. If that fails, nothing has been removed and the
  // record is untouched, so a plain error is enough.
  if (auto closed = system.close_install(uninstall_close_limit, platform::path_from_utf8(installed.path)); !closed) {
    return std::unexpected(ManagerError::engine(closed.error().display()));
  }
  platform::stop_point("after uninstall close Codex");
  auto removal = win_engine::remove_msix_package();
  if (!removal) return std::unexpected(ManagerError::engine(removal.error().display()));

  WinUninstallReport report;
  report.action = "remove-msix";
  report.success = removal->success;
  // The call can return a result whose removal did not succeed. The report then carries its
  // message, and the record and user data are left as they were.
  if (!removal->success) {
    report.outcome = OperationOutcome::nothing_removed(removal->message);
  } else {
    platform::stop_point("after uninstall remove before record");
    // Starts as a full success. The after-steps below change only their own fields, so the main
    // result stands even when one of them fails.
    report.outcome = OperationOutcome::succeeded("absent", "none");
    if (auto failed = forget_uninstalled(installed.path)) {
      // The package is gone by now, so a record that could not be dropped becomes a warning with a
      // retry action instead of an error.
      report.outcome.provenance = AncillaryStatus::failed(*failed);
      report.outcome.warnings.push_back(*failed);
      push_recovery_action(report.outcome, records::recovery_clear_provenance);
      report.outcome.path = installed.path;
    }
    // Must come before the purge and the lines that append below; a later assignment would wipe
    // out what they added.
    report.notes = removal->notes;
    if (purge) {
      // The inner value tells whether data was removed. False adds no note but still leaves the
      // cleanup status ok; only an error marks the step as failed and asks for a retry.
      if (auto purged = win_engine::purge_codex_user_data(report.notes)) {
        if (*purged) report.notes.emplace_back("User data was removed.");
        report.outcome.cleanup = AncillaryStatus::ok_plain();
        report.purged_user_data = *purged;
      } else {
        const std::string detail = fmt::format("user data purge failed: {}", purged.error().display());
        report.notes.push_back(detail);
        report.outcome.cleanup = AncillaryStatus::failed(detail);
        push_recovery_action(report.outcome, records::recovery_purge_user_data);
      }
    } else {
      report.notes.emplace_back("User data was preserved.");
      report.outcome.cleanup = AncillaryStatus::skipped("user data preserved");
    }
  }
  report.notes.insert(report.notes.end(), report.outcome.warnings.begin(), report.outcome.warnings.end());
  report.message = removal->message;
  // Moved last, because the notes and the message are copied out of it above.
  report.msix = std::move(*removal);
  return report;
}

bool any_note_contains(const std::vector<std::string>& notes, std::string_view part) {
  return std::ranges::any_of(notes, [&](const std::string& note) { return note.find(part) != std::string::npos; });
}

// The removal's record dropped once the install is out of its place.
win_engine::UninstallForget forget_into(AncillaryStatus& provenance, const std::string& path) {
  // The status is held by reference and must outlive the callback; both callers keep it as a local
  // across the engine call. It is written only on failure, which is why they preset it to ok. The
  // path is copied.
  return [&provenance, path] {
    platform::stop_point("after uninstall remove before record");
    if (auto failed = forget_uninstalled(path)) provenance = AncillaryStatus::failed(*failed);
  };
}

WinUninstallReport portable_report(records::PortableUninstallReport engine, const std::string& path,
                                   const AncillaryStatus& provenance);

std::expected<WinUninstallReport, ManagerError> remove_portable(const WindowsInstallSystem& system,
                                                                const InstalledWindowsCodex& installed, bool purge) {
  AncillaryStatus provenance = AncillaryStatus::ok_plain();
  // Closing Codex and dropping the record are passed in as callbacks for the engine to run. The
  // second may write provenance during this call, so the status is read only after it returns.
  auto removal = win_engine::uninstall_portable(platform::path_from_utf8(installed.path), purge, system.close_install,
                                                forget_into(provenance, installed.path));
  if (!removal) return std::unexpected(ManagerError::engine(removal.error().display()));
  return portable_report(std::move(*removal), installed.path, provenance);
}

WinUninstallReport portable_report(records::PortableUninstallReport removal, const std::string& path,
                                   const AncillaryStatus& provenance) {
  // Another name for the parameter, which is moved into the report at the end; nothing may read
  // through it after that.
  const records::PortableUninstallReport& engine = removal;
  WinUninstallReport report;
  report.action = "remove-portable";
  report.success = engine.success;
  report.purged_user_data = engine.purged_user_data;
  // A failed removal is shown as still present and without an install class. The engine's notes
  // serve as warnings here and are copied into the report's notes as well.
  report.outcome = {.primary_ok = engine.success,
                    .app_state = engine.success ? "absent" : "present",
                    .install_class = engine.success ? std::optional<std::string>("none") : std::nullopt,
                    .path = path,
                    .provenance = provenance,
                    .cleanup = AncillaryStatus::ok_plain(),
                    .warnings = engine.notes,
                    .recovery_actions = {}};
  // The first note containing "cleanup failed" becomes the detail: of "Files removed." and "Start
  // Menu cleanup failed", the second is taken. If no note matches, a general text stands in.
  if (engine.partial) {
    const auto first = std::ranges::find_if(
        engine.notes, [](const std::string& note) { return note.find("cleanup failed") != std::string::npos; });
    report.outcome.cleanup =
        AncillaryStatus::failed(first != engine.notes.end() ? *first : std::string("metadata cleanup failed"));
  }
  report.notes = engine.notes;
  // Success without removed files means that the folder was already missing. Both lists get the
  // remark because each holds its own copy of the notes.
  if (engine.success && !engine.removed_files) {
    report.outcome.warnings.emplace_back(uninstall_already_absent);
    report.notes.emplace_back(uninstall_already_absent);
  }
  // Has to follow the partial block, which settles the cleanup state tested here.
  if (report.outcome.cleanup.state == "failed") push_portable_cleanup_actions(report.outcome, engine.notes);
  if (report.outcome.provenance.state == "failed") {
    push_recovery_action(report.outcome, records::recovery_clear_provenance);
  }
  report.message = engine.message;
  report.portable = std::move(removal);
  return report;
}

// Loads the store on each call and compares the exact path text only; the recorded build plays no
// part.
bool recorded(const std::string& path) {
  return std::ranges::any_of(load_provenance_store().managed,
                             [&](const records::ManagedRecord& record) { return record.path == path; });
}

}  // namespace

std::vector<WinUninstallReport> finish_interrupted_uninstalls(const std::vector<std::string>& roots,
                                                              std::optional<bool> purge_user_data) {
  std::vector<WinUninstallReport> reports;
  std::vector<std::string> seen;
  for (const std::string& root : roots) {
    // A record may name the same folder as the install root. Given "A", an empty text and "A"
    // again, only one lookup is made.
    if (root.empty() || std::ranges::find(seen, root) != seen.end()) continue;
    seen.push_back(root);
    for (auto left : win_engine::interrupted_uninstalls(platform::path_from_utf8(root))) {
      // A choice passed in replaces the one kept with the leftover; without it, the leftover's own
      // choice stands.
      if (purge_user_data) left.purge_user_data = *purge_user_data;
      AncillaryStatus provenance = AncillaryStatus::ok_plain();
      // The record is looked up anew for each leftover, since finishing an earlier one may have
      // dropped it. A leftover that cannot be finished gives no report, and the loop goes on.
      auto finished = win_engine::finish_interrupted_uninstall(left, recorded(root), forget_into(provenance, root));
      if (finished) reports.push_back(portable_report(std::move(*finished), root, provenance));
    }
  }
  return reports;
}

void push_portable_cleanup_actions(OperationOutcome& outcome, const std::vector<std::string>& notes) {
  bool added = false;
  // Letter case counts in these searches, and naming the item is enough; the word "failed" is not
  // required.
  if (any_note_contains(notes, "Start Menu") || any_note_contains(notes, "Apps & Features") ||
      any_note_contains(notes, "uninstall entry")) {
    push_recovery_action(outcome, records::recovery_cleanup_metadata);
    added = true;
  }
  // Both parts must stand in the same note: "User data purge failed" matches, "User data was
  // preserved." does not.
  const bool user_data_failed = std::ranges::any_of(notes, [](const std::string& note) {
    const std::string lower = common::ascii_lower(note);
    return lower.find("user data") != std::string::npos && lower.find("failed") != std::string::npos;
  });
  if (user_data_failed) {
    push_recovery_action(outcome, records::recovery_purge_user_data);
    added = true;
  }
  // Ensures that a failed clean-up never ends without a retry action. When the notes name both
  // causes, both actions have been added above.
  if (!added) push_recovery_action(outcome, records::recovery_cleanup_metadata);
}

std::expected<WinUninstallReport, ManagerError> uninstall_windows_codex(const WindowsInstallSystem& system,
                                                                       const WindowsUpdateContext& context,
                                                                       bool confirmed, bool purge_user_data) {
  TVQ_INFO(win_uninstall_log, "Windows uninstall start purge_user_data={}", purge_user_data);
  if (!confirmed) return std::unexpected(ManagerError::internal(std::string(uninstall_confirmation_required)));
  const records::ProvenanceStore store = load_provenance_store();
  // The checked variant is needed because the plain one cannot tell a failed package query from a
  // missing package, and a failure would then be reported as nothing installed.
  auto checked = detect_windows_codex_checked(context.install_root, store.managed);
  if (!checked) {
    return std::unexpected(ManagerError::engine(
        fmt::format("could not check for an installed Codex package: {}", checked.error().display())));
  }
  auto& detected = *checked;
  if (!detected) {
    // An uninstall cut short moved the install aside: this one finishes it.
    std::vector<std::string> roots{context.install_root};
    // Recorded folders are searched too, as a portable install need not lie at the install root.
    // finish_interrupted_uninstalls drops the duplicates.
    for (const auto& record : store.managed) roots.push_back(record.path);
    auto finished = finish_interrupted_uninstalls(roots, purge_user_data);
    if (finished.empty()) return nothing_installed();
    // The call above finishes the leftovers of all roots; the first report stands for them.
    WinUninstallReport report = std::move(finished.front());
    report.notes.insert(report.notes.begin(), "Finished an uninstall that had been interrupted.");
    if (outcome_has_failed_ancillary(report.outcome)) {
      report.message = fmt::format("{}（主卸载已完成，附属步骤有失败 — 可仅重试清理）", report.message);
    }
    TVQ_INFO(win_uninstall_log, "Windows uninstall finished an interrupted one purge_user_data={}", purge_user_data);
    return report;
  }
  // Path and build must both match one record, so an install whose version changed since it was
  // recorded is refused as well.
  if (!windows_install_managed(*detected, store.managed)) return external_refused(std::move(*detected));

  auto removed = detected->source == "msix" ? remove_msix(system, *detected, purge_user_data)
                                            : remove_portable(system, *detected, purge_user_data);
  if (!removed) return removed;
  if (outcome_has_failed_ancillary(removed->outcome)) {
    removed->message = fmt::format("{}（主卸载已完成，附属步骤有失败 — 可仅重试清理）", removed->message);
  }
  // Moved only now, since the removal functions above read the install by reference.
  removed->installed_before = std::move(*detected);
  TVQ_INFO(win_uninstall_log, "Windows uninstall complete purge_user_data={}", purge_user_data);
  return removed;
}

}  // namespace tvq::app
