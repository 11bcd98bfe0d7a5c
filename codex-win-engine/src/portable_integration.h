#pragma once
// What makes a portable Codex folder look installed to the user (a Start
// Menu shortcut, an Apps & Features entry under the current user's hive),
// removing a portable copy as a whole, and deleting Codex's user data on
// request. Log target codex_win_engine::portable.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codex-win-engine/src/error.h"
#include "codex-win-engine/src/windows_process.h"
#include "records/win_engine_records.h"

namespace tvq::win_engine {

using records::PortableUninstallReport;

inline constexpr std::string_view uninstall_entry_key = R"(HKCU:\Software\Microsoft\Windows\CurrentVersion\Uninstall\Codex)";
inline constexpr std::chrono::seconds portable_script_deadline{180};
inline constexpr std::uint64_t max_estimated_size_kib = 4294967295u;

// APPDATA\Microsoft\Windows\Start Menu\Programs\Codex.lnk; nothing without APPDATA.
std::optional<std::filesystem::path> start_menu_shortcut_path();

// The scripts, for the operations below and for tests.
std::string start_menu_shortcut_script(const std::filesystem::path& shortcut, const std::filesystem::path& executable,
                                       const std::filesystem::path& install_root);
// The command Apps & Features runs to remove the copy without the manager.
std::string portable_uninstall_command(const std::filesystem::path& install_root);
std::string uninstall_entry_script(const std::filesystem::path& install_root, std::string_view display_version,
                                   std::uint64_t estimated_size_kib);
std::string remove_uninstall_entry_script();

// Runs a script with the PowerShell runner's executable for up to 180 s; its
// trimmed standard output, or an Install error.
std::expected<std::string, WinEngineError> run_portable_script(std::string_view script);

// False (nothing written) when the folder has no entry executable or there
// is no APPDATA.
std::expected<bool, WinEngineError> create_start_menu_shortcut(const std::filesystem::path& install_root);
std::expected<bool, WinEngineError> register_uninstall_entry(const std::filesystem::path& install_root,
                                                             std::string_view display_version,
                                                             std::uint64_t estimated_size_kib);

// The size one listed entry adds; tests stand in for huge files.
using EntrySize = std::function<std::uint64_t(const std::filesystem::directory_entry&)>;
std::uint64_t listed_entry_size(const std::filesystem::directory_entry& entry);

// Everything under the folder in KiB, links not followed, unreadable entries
// skipped; the byte total stops at its maximum instead of wrapping.
std::uint64_t dir_size_kib(const std::filesystem::path& folder, const EntrySize& entry_size = listed_entry_size);

// Deletes USERPROFILE\.codex (else HOME's): true when it existed and is gone.
std::expected<bool, WinEngineError> purge_codex_user_data(std::vector<std::string>& notes);

// Shortcut, uninstall entry and (on request) user data; failures become notes.
PortableUninstallReport remove_portable_integration(bool purge_user_data);

// How the uninstall closes Codex running from the folder.
using InstallCloser =
    std::function<std::expected<void, WinEngineError>(std::chrono::seconds, const std::filesystem::path&)>;

// Called once the install is out of its place and its integration removed:
// the manager drops its record of it.
using UninstallForget = std::function<void()>;

// An uninstall moves the install root aside, in one rename, into the staging
// folder beside it (<parent>\.zorv-tessarin-staging\uninstall-<id>), after
// writing a marker there ("uninstall-<id>.keep" or ".purge": whether the user
// data goes too) whose text is the root's path. The moved folder and then the
// marker are deleted last, so until the uninstall has done everything else
// they mark it unfinished. The start-up finishes these before it sweeps the
// staging folder, so a sweep of "uninstall-*" finds only debris.
inline constexpr std::string_view uninstall_aside_prefix = "uninstall-";

struct InterruptedUninstall {
  std::filesystem::path root;    // as its marker names it
  std::filesystem::path marker;
  std::filesystem::path aside;   // the moved folder (may be gone already)
  bool purge_user_data = false;  // what the interrupted uninstall was asked
};

// The markers beside `install_root` that name it (byte for byte).
std::vector<InterruptedUninstall> interrupted_uninstalls(const std::filesystem::path& install_root);

// Completes one: when the root is gone and the manager still records it
// (`recorded`), the integration (and the user data when `left` says so),
// `forget`, then the moved folder and the marker, and the report. When the
// root is in place (the move never happened) or no record names it any more
// (only the last steps were left), only the moved folder and the marker go,
// and nothing is reported. A moved folder that cannot be deleted keeps its
// marker for the next try.
std::optional<PortableUninstallReport> finish_interrupted_uninstall(const InterruptedUninstall& left, bool recorded,
                                                                    const UninstallForget& forget);

// Closes Codex, moves the folder aside (see above), removes the integration
// (and the user data on request), calls `forget`, and deletes the moved
// folder. A failure to close or to move is returned and leaves everything in
// place.
std::expected<PortableUninstallReport, WinEngineError> uninstall_portable(
    const std::filesystem::path& install_root, bool purge_user_data,
    const InstallCloser& close = close_managed_install_processes, const UninstallForget& forget = {});

}  // namespace tvq::win_engine
