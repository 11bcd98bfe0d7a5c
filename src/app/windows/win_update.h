#pragma once
// Which Codex is installed on Windows and whether the manager owns it: the
// detection every Windows operation starts from, the provenance record
// written after an install, adoption of an install the manager did not
// make, and the plain launch. Nothing is cached; each call reads
// provenance.json afresh. Log target zorv_tessarin_lib::app::win_update.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <chrono>
#include <vector>

#include "codex-win-engine/src/error.h"
#include "codex-win-engine/src/launch.h"
#include "records/outcome_records.h"
#include "records/provenance_records.h"
#include "records/win_engine_records.h"
#include "records/win_update_records.h"
#include "src/app/core/service_addresses.h"
#include "src/app/windows/codex_self_update.h"
#include "src/app/windows/windows_update_context.h"
#include "src/errors/manager_error.h"

namespace tvq::app {

inline constexpr std::string_view provenance_source_msix = "manager-installed-msix";
inline constexpr std::string_view provenance_source_portable = "manager-installed-portable";
inline constexpr std::string_view provenance_source_recovery = "manager-installed-recovery";
inline constexpr std::string_view provenance_source_adopted = "adopted-external";

// A recorded portable copy at the install root first, then the newest
// recorded folder that still holds Codex, then the registered package (or,
// without one, an unrecorded copy at the root). Never fails.
std::optional<records::InstalledWindowsCodex> detect_windows_codex(std::string_view install_root,
                                                                   const std::vector<records::ManagedRecord>& records);

// The same search, but a package query that could not run is an error unless
// a Codex was found without it: "nothing installed" must not stand for "could
// not look".
std::expected<std::optional<records::InstalledWindowsCodex>, win_engine::WinEngineError> detect_windows_codex_checked(
    std::string_view install_root, const std::vector<records::ManagedRecord>& records);

// A record with the install's path byte for byte and the version key of its
// version: the one rule that tells a managed install from an external one.
bool windows_install_managed(const records::InstalledWindowsCodex& installed,
                             const std::vector<records::ManagedRecord>& records);

// "managed" needs a record with the detected path byte for byte and the
// version key of the detected version; `running` is asked whatever the
// status and is false when the process check fails.
records::WinInstallStatus windows_provenance_state(const WindowsUpdateContext& context);

// Whether a process runs from the folder; the engine's process table by default.
using InstallRunningCheck =
    std::function<std::expected<bool, win_engine::WinEngineError>(const std::filesystem::path& folder)>;
records::WinInstallStatus windows_provenance_state(const WindowsUpdateContext& context,
                                                   const InstallRunningCheck& running);
// The same status for an install found earlier: the records and the
// process table are asked again, nothing is looked for.
records::WinInstallStatus windows_install_status(records::InstalledWindowsCodex installed,
                                                 const InstallRunningCheck& running);

std::optional<records::InstalledWindowsCodex> unwrap_or_detect_provenance(
    std::optional<records::InstalledWindowsCodex> known, const WindowsUpdateContext& context);

// Records the install after it succeeded. A failed save never fails the
// install: the outcome says so and asks for "record_provenance".
records::OperationOutcome record_windows_provenance(const std::optional<records::InstalledWindowsCodex>& previous,
                                                    const records::InstalledWindowsCodex& detected,
                                                    std::string_view source);

// The Codex in a folder the user picked, or why it cannot be adopted.
std::expected<records::InstalledWindowsCodex, errors::ManagerError> verify_selected_windows_install(
    std::string_view folder);

std::expected<records::WinInstallStatus, errors::ManagerError> adopt_selected_windows_install(
    const WindowsUpdateContext& context, std::string_view folder);

// Adopts the registered package, else the copy at the install root; the
// recorded folders are not looked at.
std::expected<records::WinInstallStatus, errors::ManagerError> adopt_external_windows_install(
    const WindowsUpdateContext& context);

// The records whose path can still be looked up, in order.
std::vector<records::ManagedRecord> retain_existing_paths(std::vector<records::ManagedRecord> records);
// Drops the records whose path text equals `path` byte for byte.
std::vector<records::ManagedRecord> retain_other_paths(std::vector<records::ManagedRecord> records,
                                                       std::string_view path);
// Equal by components: "\" and "/" both separate, repeated separators and
// "." count for nothing, letters keep their case.
bool contains_path(std::string_view path, const std::vector<std::string>& paths);

// What a launch needs besides the context: the switch that keeps Codex's
// updater off, what activates a packaged Codex and where the localisation
// proxy's PAC address comes from.
struct WindowsLaunchTools {
  const CodexSelfUpdateSwitch& self_update;
  win_engine::MsixActivator activator;
  // The process's proxy (started on first use) unless another is given.
  std::function<std::string()> proxy_pac_url = app::i18n_proxy_pac_url;
  // How long a started portable Codex must live to count as launched.
  std::chrono::nanoseconds early_exit_window = win_engine::codex_early_exit_window;
};

// Starts the detected Codex, managed or not, after making sure its own
// updater stays off when the settings ask for that.
std::expected<void, errors::ManagerError> launch_windows_codex(const WindowsUpdateContext& context,
                                                               const WindowsLaunchTools& tools);

}  // namespace tvq::app
