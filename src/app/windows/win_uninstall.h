#pragma once
// Removes the Codex install the manager owns on Windows (the registered
// package or a portable folder), optionally with the user's Codex data. An
// install the manager did not make or adopt is refused with a report, so the
// front end can offer adoption. The removal and its after-steps (dropping
// the provenance record, the Start-menu shortcut and Apps & Features entry,
// the user data) are reported apart, so a failed after-step can be retried
// alone. A portable folder leaves its place in one rename before anything is
// deleted, beside a marker (codex-win-engine/src/portable_integration.h): a
// removal cut short leaves the whole managed install, or a marked leftover
// that the next start (or the next uninstall) finishes. Blocks for up to
// the close limit; run it in a blocking task. Log target
// zorv_tessarin_lib::app::win_update.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/win_update_records.h"
#include "src/app/windows/win_install.h"
#include "src/app/windows/windows_update_context.h"
#include "src/errors/manager_error.h"

namespace tvq::app {

inline constexpr std::string_view uninstall_confirmation_required =
    "explicit confirmation is required before uninstalling Windows Codex";
inline constexpr std::string_view uninstall_not_installed = "Windows Codex is not installed.";
inline constexpr std::string_view uninstall_external_refused =
    "Detected Windows Codex is external. Adopt it before uninstalling via manager.";
inline constexpr std::string_view uninstall_already_absent =
    "Install tree was already absent; performed ancillary cleanup only.";

// The retries a failed clean-up of a portable removal asks for, from the
// engine's notes: "cleanup_metadata" for the shortcut or the Apps & Features
// entry, "purge_user_data" for the user data, "cleanup_metadata" when the
// notes name neither.
void push_portable_cleanup_actions(records::OperationOutcome& outcome, const std::vector<std::string>& notes);

// Finishes the portable uninstalls an earlier run left marked beside any of
// `roots` (install roots as text): the integration, the user data (as the
// interrupted run was asked, or as `purge_user_data` says), the record, the
// moved folder; only a root a record still names loses more than the moved
// folder and its marker. The reports of those finished whole.
std::vector<records::WinUninstallReport> finish_interrupted_uninstalls(const std::vector<std::string>& roots,
                                                                       std::optional<bool> purge_user_data);

// `system` supplies how Codex is closed (its journals are not used). Errors
// mean nothing was removed or the removal could not start; everything
// after a removal began is a report.
std::expected<records::WinUninstallReport, errors::ManagerError> uninstall_windows_codex(
    const WindowsInstallSystem& system, const WindowsUpdateContext& context, bool confirmed, bool purge_user_data);

}  // namespace tvq::app
