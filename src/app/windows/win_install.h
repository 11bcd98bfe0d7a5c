#pragma once
// Where a verified Codex package becomes the installed Codex on Windows: the
// MSIX route (framework precheck, closing Codex, the self-update policy
// journal, Add-AppxPackage, the health probe) with its fallbacks into the
// portable route, and the portable route itself (the engine's swap kept in
// step with the install journal, provenance, removal of a superseded MSIX).
// Both callers (an update of the feed's release, an older or local package)
// hand over here once nothing has changed on the machine yet; from here on
// the phase and the evidence of a change go to the operation lock through
// the callbacks. Blocks for minutes; run it in a blocking task. Log target
// zorv_tessarin_lib::app::win_update.

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "codex-win-engine/src/error.h"
#include "codex-win-engine/src/launch.h"
#include "codex-win-engine/src/portable_install.h"
#include "codex-win-engine/src/windows_process.h"
#include "records/win_engine_records.h"
#include "records/win_update_records.h"
#include "src/app/windows/install_tx.h"
#include "src/app/windows/windows_update_context.h"
#include "src/commands/progress_callbacks.h"
#include "src/errors/manager_error.h"

namespace tvq::app {

// What the install does to the machine besides PowerShell: where its
// journals live and how it closes Codex (a folder's processes, or every
// process of the registered package). The defaults are the engine's.
struct WindowsInstallSystem {
  JournalContext journal;
  std::function<std::expected<void, win_engine::WinEngineError>(std::chrono::seconds, const std::filesystem::path&)>
      close_install = win_engine::close_managed_install_processes;
  std::function<std::expected<void, win_engine::WinEngineError>(std::chrono::seconds)> close_msix =
      win_engine::close_msix_codex_processes;
  // How the portable swap's health check watches processes.
  win_engine::PortableProcessSteps portable_steps = {};
};

// The operation's reporters; an absent one is not called.
struct InstallReporters {
  commands::PhaseCallback phase;
  commands::EvidenceCallback evidence;

  void report_phase(OperationPhase value) const {
    if (phase) phase(value);
  }
  void report_evidence(commands::OperationEvidence value) const {
    if (evidence) evidence(value);
  }
};

// A change of Codex's own updater that the install carries (an older
// release installed with another choice than the current setting), and the
// callback that persists the choice once the change is journalled.
struct InstallPolicyChange {
  std::optional<records::SelfUpdatePolicyTransition> transition;
  commands::SelfUpdatePolicyCallback persist;
};

// The route's text as staged updates carry it: "portable-fallback" for the
// portable copy, "msix-sideload" otherwise.
std::string win_install_route_text(bool portable);

// The staged package installed by the MSIX route or the portable route;
// every returned report has `success` true.
std::expected<records::WinPerformReport, errors::ManagerError> execute_windows_install(
    const WindowsInstallSystem& system, const WindowsUpdateContext& context, records::WinStagedUpdate staged,
    const std::optional<records::InstalledWindowsCodex>& detected, const InstallReporters& reporters,
    const InstallPolicyChange& policy);

// What the MSIX route hands the portable route: the deployment's answer and
// the health probe's, when they were had, and whether Codex was running.
struct MsixRouteResult {
  std::optional<records::MsixSideloadReport> deployment = std::nullopt;
  std::optional<records::MsixHealthReport> health = std::nullopt;
  bool was_running = false;
};

// The portable copy installed under the install journal; a superseded MSIX
// is removed afterwards.
std::expected<records::WinPerformReport, errors::ManagerError> install_windows_portable(
    const WindowsInstallSystem& system, const WindowsUpdateContext& context, records::WinStagedUpdate staged,
    const MsixRouteResult& msix, const std::optional<records::InstalledWindowsCodex>& detected,
    const InstallReporters& reporters, const InstallPolicyChange& policy);

// Closes a registered MSIX Codex and a detected portable one before the
// portable route starts from the MSIX decision.
std::expected<void, errors::ManagerError> close_existing_for_portable_fallback(
    const WindowsInstallSystem& system, const WindowsUpdateContext& context,
    const std::optional<records::InstalledWindowsCodex>& detected);

// The engine's observer for one portable swap: each event's journal step
// is on disk before it returns, and the evidence goes out once per kind.
win_engine::PortableInstallObserver install_transaction_closure(InstallTransactionGuard& guard,
                                                                const InstallReporters& reporters,
                                                                const InstallPolicyChange& policy);

}  // namespace tvq::app
