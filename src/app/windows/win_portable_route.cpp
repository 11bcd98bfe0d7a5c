// The portable route of the install execution (declared in win_install.h).

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "codex-win-engine/src/installed_codex.h"
#include "codex-win-engine/src/powershell.h"
#include "logging/log.h"
#include "records/record_reader.h"
#include "src/app/core/install_common.h"
#include "src/app/windows/win_install.h"
#include "src/app/windows/win_install_texts.h"
#include "src/app/windows/win_update.h"
#include "platform/path_text.h"

namespace tvq::app {
namespace {

namespace fs = std::filesystem;
namespace texts = win_install_texts;
using commands::OperationEvidence;
using errors::ManagerError;
using records::InstalledWindowsCodex;
using records::InstallTransactionStep;
using records::WinInstallAction;
using records::WinPerformReport;
using win_engine::PortableInstallEvent;
using win_engine::PortableInstallEventKind;
using win_engine::WinEngineError;

constexpr std::string_view win_portable_route_log = "zorv_tessarin_lib::app::win_update";
// A timeout here ends the fallback with an error, as the portable route must not start over a
// running Codex. The shorter wait below applies after the swap, where a failed close only adds a
// note.
constexpr std::chrono::seconds close_before_swap{30};
constexpr std::chrono::seconds close_superseded{20};

// An empty optional gives false, so a caller may dereference the install once this returned true.
bool route_is_source(const std::optional<InstalledWindowsCodex>& install, std::string_view source) {
  return install && install->source == source;
}

// The engine's observer has to answer in the engine's error type, so manager errors from the
// journal or the persist callback are converted here.
std::expected<void, WinEngineError> as_engine_result(const std::expected<void, ManagerError>& result) {
  if (!result) return std::unexpected(manager_error_to_io(result.error()));
  return {};
}

// A step written only while the guard holds the journal.
std::expected<void, WinEngineError> journal_step(InstallTransactionGuard& guard, InstallTransactionStep step) {
  InstallTransaction* tx = guard.get();
  // With no journal held there is nothing to advance, and that counts as success, so the event
  // goes on without a write.
  if (tx == nullptr) return {};
  return as_engine_result(set_install_transaction_step(guard.context(), *tx, step));
}

// The swap is prepared, nothing has moved: the journal begins (with the
// policy change, when there is one) and the choice is persisted.
std::expected<void, WinEngineError> journal_prepared(InstallTransactionGuard& guard, const InstallReporters& reporters,
                                                     const InstallPolicyChange& policy,
                                                     const PortableInstallEvent& event) {
  // The policy change is in the first write: a start after a crash right
  // after it must know what to put back.
  auto tx = begin_install_transaction(guard.context(), records::InstallTransactionKind::WindowsPortable,
                                      event.install_root, event.payload.value_or(fs::path()), event.backup,
                                      event.old_exists, std::nullopt, policy.transition);
  if (!tx) return std::unexpected(manager_error_to_io(tx.error()));
  install_tx_pending_note(guard);
  // The guard takes the transaction before the choice is persisted. If persisting fails, later
  // rollback events still find the journal through the guard and can record their steps.
  guard.hold(std::move(*tx));
  reporters.report_phase(OperationPhase::Committing);
  if (policy.persist) return as_engine_result(policy.persist());
  return {};
}

// The result of the MSIX cleanup, split by where it ends up: cleanup goes to the outcome, notes to
// the report, and warning to the outcome's warnings. The warning is set only when the removal
// failed.
struct MsixRemoval {
  records::AncillaryStatus cleanup;
  std::vector<std::string> notes;
  std::optional<std::string> warning;
};

// The MSIX that the portable copy replaces: closed, then removed.
MsixRemoval remove_superseded_msix(const WindowsInstallSystem& system) {
  MsixRemoval removal;
  // A failed close is only noted, and the removal is attempted regardless.
  if (auto closed = system.close_msix(close_superseded); !closed) {
    removal.notes.push_back(fmt::format(texts::superseded_close_note, closed.error().display()));
  }
  auto removed = win_engine::remove_msix_package();
  std::optional<std::string> failure;
  // Two kinds of failure are told apart: the removal could not be run at all, or it ran and
  // answered with success false. Both end in the same failed status and Start menu warning below.
  if (!removed) {
    failure = fmt::format(texts::msix_cleanup_unrunnable, removed.error().display());
  } else if (!removed->success) {
    failure = fmt::format(texts::msix_removal_failed, removed->message);
  } else {
    removal.cleanup = records::AncillaryStatus::ok(std::string(texts::superseded_removed_status));
    removal.notes.emplace_back(texts::superseded_removed_note);
    removal.notes.insert(removal.notes.end(), removed->notes.begin(), removed->notes.end());
  }
  if (failure) {
    removal.cleanup = records::AncillaryStatus::failed(*failure);
    removal.warning = fmt::format(texts::start_menu_warning, *failure);
  }
  return removal;
}

// Step 6: provenance of what the swap left at the install root.
records::OperationOutcome record_portable(const std::string& root, const records::PortableInstallReport& engine,
                                          const std::optional<InstalledWindowsCodex>& found,
                                          const std::optional<InstalledWindowsCodex>& detected) {
  if (found) return record_windows_provenance(detected, *found, provenance_source_portable);
  // The swap returned, but inspecting the root found no install to record. Provenance is marked
  // failed, which later selects the message suffix, and the recovery action points to writing the
  // record instead of installing again.
  records::OperationOutcome outcome;
  outcome.primary_ok = engine.success;
  outcome.app_state = engine.success ? "unknown" : "absent";
  outcome.path = root;
  outcome.provenance = records::AncillaryStatus::failed(std::string(texts::portable_nothing_detected_status));
  outcome.cleanup = records::AncillaryStatus::not_applicable();
  outcome.warnings = {std::string(texts::portable_nothing_detected_warning)};
  outcome.recovery_actions = {std::string(records::recovery_record_provenance)};
  return outcome;
}

// The unhealthy probe is tested first because a deployment answer can be present along with it.
// Deployment plus an unhealthy probe gives after_msix_unhealthy, a deployment without a probe
// gives after_msix_failure, and neither gives the plain fallback.
WinInstallAction portable_action(const MsixRouteResult& msix) {
  if (msix.health && !msix.health->healthy) return WinInstallAction::portable_fallback_after_msix_unhealthy;
  if (msix.deployment) return WinInstallAction::portable_fallback_after_msix_failure;
  return WinInstallAction::portable_fallback;
}

}  // namespace

win_engine::PortableInstallObserver install_transaction_closure(InstallTransactionGuard& guard,
                                                                const InstallReporters& reporters,
                                                                const InstallPolicyChange& policy) {
  // Guard, reporters and policy are captured by reference, so the returned observer must not be
  // called after any of them is gone.
  return [&guard, &reporters, &policy](const PortableInstallEvent& event) -> std::expected<void, WinEngineError> {
    switch (event.kind) {
      case PortableInstallEventKind::BeforeMoveOld:
        return journal_prepared(guard, reporters, policy, event);
      case PortableInstallEventKind::AfterMoveOld:
        // Evidence of a change goes out at the first real move. With a previous install that is
        // here, and AfterMoveNew stays silent; with old_exists false nothing was moved yet, so the
        // report waits for AfterMoveNew. It precedes the journal write, so it stands even if that
        // write fails.
        if (event.old_exists) reporters.report_evidence(OperationEvidence::MutationStarted);
        return journal_step(guard, InstallTransactionStep::OldMoved);
      case PortableInstallEventKind::OnMoveNew:
        return {};
      case PortableInstallEventKind::AfterMoveNew:
        // Without a previous install this is the first change at the root.
        if (!event.old_exists) reporters.report_evidence(OperationEvidence::MutationStarted);
        return journal_step(guard, InstallTransactionStep::NewInstalled);
      case PortableInstallEventKind::RollbackStarted:
        return journal_step(guard, InstallTransactionStep::RollingBack);
      case PortableInstallEventKind::RollbackFinished:
        // The journal is closed first, and the rollback is reported only if that worked. A failed
        // close returns the error with no MutationRolledBack sent.
        if (auto closed = finalize_rolled_back_install_transaction(guard); !closed) return as_engine_result(closed);
        reporters.report_evidence(OperationEvidence::MutationRolledBack);
        return {};
    }
    return {};
  };
}

std::expected<void, ManagerError> close_existing_for_portable_fallback(
    const WindowsInstallSystem& system, const WindowsUpdateContext& context,
    const std::optional<InstalledWindowsCodex>& detected) {
  TVQ_INFO(win_portable_route_log, texts::close_existing);
  // The registered MSIX is queried afresh instead of being taken from the detected install, which
  // supplies only a portable copy.
  const auto current = win_engine::query_installed_msix_codex(context.install_root);
  // The pointers refer to the two optionals, which outlive the loop, and an install that does not
  // apply becomes null and is skipped. The MSIX comes first, and the first failed close ends the
  // function, leaving the portable copy untouched.
  for (const auto* install : {route_is_source(current, "msix") ? &*current : nullptr,
                              route_is_source(detected, "portable") ? &*detected : nullptr}) {
    if (install == nullptr) continue;
    if (auto closed = system.close_install(close_before_swap, platform::path_from_utf8(install->path)); !closed) {
      return std::unexpected(ManagerError::engine(closed.error().display()));
    }
  }
  return {};
}

std::expected<WinPerformReport, ManagerError> install_windows_portable(
    const WindowsInstallSystem& system, const WindowsUpdateContext& context, records::WinStagedUpdate staged,
    const MsixRouteResult& msix, const std::optional<InstalledWindowsCodex>& detected,
    const InstallReporters& reporters, const InstallPolicyChange& policy) {
  if (!staged.staged_path) return std::unexpected(ManagerError::engine(std::string(texts::staged_path_missing)));
  // An existing portable copy is replaced where it already lies, even if that differs from the
  // configured root. With an MSIX or nothing detected, the configured root is used.
  const std::string root = route_is_source(detected, "portable") ? detected->path : context.install_root;
  // A deployment answer counts even when it reports failure, since the attempt may have left a
  // package registered. A machine that had only a portable copy therefore still gets the MSIX
  // cleanup after a failed sideload.
  const bool msix_may_remain = msix.deployment.has_value() || route_is_source(detected, "msix");

  // Has to exist before the swap, because the observer passed below stores the transaction in it
  // and the code after the swap finalizes it.
  InstallTransactionGuard guard(system.journal);
  auto engine = win_engine::install_portable(platform::path_from_utf8(*staged.staged_path),
                                             platform::path_from_utf8(root), true, msix.was_running,
                                             install_transaction_closure(guard, reporters, policy),
                                             system.portable_steps);
  if (!engine) {
    TVQ_ERROR(win_portable_route_log, texts::portable_failed, root, engine.error().display());
    install_tx_pending_note(guard);  // the journal stays for the start-up recovery
    return std::unexpected(ManagerError::engine(engine.error().display()));
  }
  // The swap's journal is finalized before provenance and MSIX cleanup, so trouble in those later
  // steps does not leave the swap itself pending. Problems come back as warnings and do not fail
  // the install.
  const auto tx_warnings = finalize_live_install_transaction(guard);
  reporters.report_phase(OperationPhase::Finishing);

  const auto found = win_engine::inspect_portable_root(root);
  records::OperationOutcome outcome = record_portable(root, *engine, found, detected);
  outcome.warnings.insert(outcome.warnings.end(), tx_warnings.begin(), tx_warnings.end());

  // Stays empty when no MSIX can remain, and the outcome then keeps the cleanup status that the
  // provenance step gave it. The removal comes after the swap, so a failed swap returns earlier
  // and leaves the old MSIX registered.
  MsixRemoval removal;
  if (msix_may_remain) {
    removal = remove_superseded_msix(system);
    outcome.cleanup = removal.cleanup;
    if (removal.warning) outcome.warnings.push_back(*removal.warning);
  }

  WinPerformReport report;
  // Copied, not moved, because the whole staged update goes into the report further down. The
  // notes then follow in order: why the MSIX route was left, the engine's notes, the MSIX removal,
  // and the warnings.
  report.notes = staged.notes;
  if (msix.health && !msix.health->healthy) {
    report.notes.push_back(fmt::format(texts::unhealthy_note, msix.health->reason));
  } else if (msix.deployment) {
    report.notes.push_back(fmt::format(texts::deployment_failed_note, msix.deployment->message));
  }
  report.notes.insert(report.notes.end(), engine->notes.begin(), engine->notes.end());
  report.notes.insert(report.notes.end(), removal.notes.begin(), removal.notes.end());
  report.notes.insert(report.notes.end(), outcome.warnings.begin(), outcome.warnings.end());

  report.action = portable_action(msix);
  report.message = engine->message;
  // Only one suffix fits the message, and a missing managed record takes precedence over a
  // leftover MSIX. If both failed, the message names the record, while the MSIX problem still
  // appears in the notes and warnings.
  if (outcome.provenance.state == "failed") {
    report.message = fmt::format(texts::provenance_suffix, engine->message);
  } else if (outcome.cleanup.state == "failed") {
    report.message = fmt::format(texts::old_msix_suffix, engine->message);
  }
  // Failed provenance or cleanup does not turn the result into an error; callers read those from
  // the message and the outcome.
  report.success = true;
  // The moves from here on come last because the notes, the message and the outcome above were
  // still built from these values.
  report.stage = std::move(staged);
  report.sideload = msix.deployment;
  report.portable = std::move(*engine);
  report.msix_health = msix.health;
  report.installed = found;
  report.fallback_available = true;
  report.fallback_attempted = true;
  report.outcome = std::move(outcome);
  // Reads found, which was copied into the report and is therefore still intact; an install that
  // was not detected is logged as "none".
  TVQ_INFO(win_portable_route_log, texts::perform_success, records::enum_text(report.action),
           found ? found->version : std::string("none"));
  return report;
}

}  // namespace tvq::app
