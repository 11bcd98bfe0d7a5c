#pragma once
// Installing Codex as a portable folder from an .msix package: unpacked in a
// staging folder beside the install root, swapped in with two renames and a
// backup of the old copy, checked by starting it, and put back when anything
// fails after the old copy moved away. Each move is reported to an observer
// first (the install journal), so a crash mid-swap can be finished or
// undone at the next start. Log target codex_win_engine::portable.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "codex-win-engine/src/error.h"
#include "codex-win-engine/src/launch.h"
#include "codex-win-engine/src/windows_process.h"
#include "records/win_engine_records.h"

namespace tvq::win_engine {

using records::PortableInstallReport;

inline constexpr std::string_view portable_staging_folder_name = ".zorv-tessarin-staging";
// Name starts of one install's folders: its staging folder inside the one
// above, and the old copy kept beside the install root.
inline constexpr std::string_view portable_staging_prefix = "portable-";
inline constexpr std::string_view portable_backup_prefix = "Codex.rollback-";

// In the order they are sent; the journal's recovery reads them in this order.
enum class PortableInstallEventKind : std::uint8_t {
  BeforeMoveOld,
  AfterMoveOld,
  OnMoveNew,
  AfterMoveNew,
  RollbackStarted,
  RollbackFinished,
};
std::string_view portable_install_event_name(PortableInstallEventKind kind);

struct PortableInstallEvent {
  PortableInstallEventKind kind = PortableInstallEventKind::BeforeMoveOld;
  bool old_exists = false;  // an install root existed when the swap began
  std::filesystem::path install_root;
  std::filesystem::path backup;
  std::optional<std::filesystem::path> payload;  // the first three kinds only
};

using PortableInstallObserver = std::function<std::expected<void, WinEngineError>(const PortableInstallEvent&)>;

// The folders of one install, all beside the install root.
struct PortableInstallLayout {
  std::filesystem::path parent;     // P
  std::filesystem::path staging;    // S: P\.zorv-tessarin-staging\portable-<id>
  std::filesystem::path extracted;  // E: S\extracted
  std::filesystem::path payload;    // Y: S\payload
  std::filesystem::path backup;     // B: P\Codex.rollback-<id>
};
PortableInstallLayout portable_install_layout(const std::filesystem::path& install_root, std::string_view id);

// The relative path an archive entry unpacks to, or nothing for a name that
// is skipped (a NUL, a climb above the folder, a root or drive after a
// normal part). A leading root or drive is dropped.
std::optional<std::filesystem::path> sanitized_entry_path(std::string_view stored_name);

// What one package may unpack to, several times the largest real package:
// entries and bytes, held on what the archive states and on what is written.
inline constexpr std::uint64_t portable_unpack_max_bytes = 4ull * 1024 * 1024 * 1024;
inline constexpr std::uint64_t portable_unpack_max_entries = 100'000;
struct PortableUnpackLimits {
  std::uint64_t max_bytes = portable_unpack_max_bytes;
  std::uint64_t max_entries = portable_unpack_max_entries;
};

// Unpacks the whole package into `extracted` (the first step of
// install_portable); the text of its top-level AppxManifest.xml. Entries
// whose names sanitized_entry_path skips are skipped; a name Windows cannot
// hold (a device name, a trailing dot or space) refuses the package.
std::expected<std::string, WinEngineError> unpack_portable_package(const std::filesystem::path& package,
                                                                   const std::filesystem::path& extracted,
                                                                   const PortableUnpackLimits& limits = {});

// What the install and its health check use of the system, so tests can
// steer processes and time; the defaults are the real ones.
struct PortableProcessSteps {
  ProcessScan scan = find_managed_install_processes;
  ClosePacing pacing = real_close_pacing();
  // The health check judges a started copy by the launch's own rule.
  std::chrono::nanoseconds early_exit_window = codex_early_exit_window;
};

std::expected<PortableInstallReport, WinEngineError> install_portable(
    const std::filesystem::path& package, const std::filesystem::path& install_root, bool control_processes,
    bool relaunch, const PortableInstallObserver& observer, const PortableProcessSteps& steps = {});

// Whether Codex was left running; Install errors for a copy that does not
// start or cannot be closed again.
std::expected<bool, WinEngineError> portable_health_check(const std::filesystem::path& install_root, bool launch,
                                                          bool leave_running, const PortableProcessSteps& steps = {});

// The polite-close wait of one closing round of the health check: the whole
// seconds left of its budget, at most 5, and 1 when less than a second is left.
std::chrono::seconds health_check_close_grace(std::chrono::steady_clock::duration remaining);

// Puts the disk back as it was before the swap; always an Install error
// saying what failed and what the rollback did.
WinEngineError rollback_portable_install(const std::filesystem::path& install_root,
                                         const std::filesystem::path& backup, bool old_exists,
                                         const PortableInstallObserver& observer, const WinEngineError& cause);

// Copies a folder's tree; links are skipped, existing files replaced.
std::expected<void, WinEngineError> copy_payload_tree(const std::filesystem::path& source,
                                                      const std::filesystem::path& destination);

}  // namespace tvq::win_engine
