#pragma once
// What the install, update and window-mode code shares: the after-step
// outcome's tests, the architecture parser, the second look at a confirmed
// historical install, the progress adapters handed to downloads, and the
// user-facing error of each step that can fail underneath. The texts are
// what the front end shows and matches on, so they live in one place.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "codex-win-engine/src/download.h"
#include "codex-win-engine/src/error.h"
#include "records/operation_argument_records.h"
#include "records/outcome_records.h"
#include "records/release_records.h"
#include "records/win_engine_records.h"
#include "src/app/core/operation_types.h"
#include "src/errors/manager_error.h"

namespace tvq::app {

// True only when the main step succeeded and an after-step failed.
bool outcome_has_failed_ancillary(const records::OperationOutcome& outcome);

// Appends `action` unless the outcome already lists it.
void push_recovery_action(records::OperationOutcome& outcome, std::string_view action);

// "x64", "amd64", "x86_64" and "arm64", "aarch64", ignoring ASCII case and
// surrounding white space; nothing for anything else.
std::optional<records::ReleaseArch> parse_architecture(std::string_view text);

// Equal length and equal bytes once ASCII capitals are made small.
bool eq_ignore_ascii_case(std::string_view a, std::string_view b);

// The install seen at confirmation must still be the one detected now, path,
// version and source byte for byte; none then means none now.
std::expected<void, errors::ManagerError> check_historical_expectation(
    const records::HistoricalWinExpectation& expected, const std::optional<records::InstalledWindowsCodex>& detected);

// The engine's I/O error carrying the manager error's display text.
win_engine::WinEngineError manager_error_to_io(const errors::ManagerError& error);

using DownloadProgressCallback = std::function<void(const DownloadProgress&)>;

// A download's byte count reported against the package size the caller
// expects; the label is copied so the adapter outlives the caller's text.
win_engine::ProgressSink staging_progress_adapter(DownloadProgressCallback callback, std::uint64_t expected_total,
                                                  std::string source);
win_engine::ProgressSink historical_progress_adapter(DownloadProgressCallback callback, std::uint64_t selection_size,
                                                     std::string source);
// For downloads nobody watches.
const DownloadProgressCallback& ignore_progress();

namespace install_errors {

errors::ManagerError zip_entry_read(std::string_view reader_error);
errors::ManagerError zip_symlink_read(std::string_view system_error);
errors::ManagerError zip_symlink_target_not_utf8(std::string_view entry_name);
errors::ManagerError zip_entry_expand(std::string_view system_error);
errors::ManagerError disk_image_detach_start(std::string_view system_error);
errors::ManagerError move_unpacked_app(std::string_view system_error);
errors::ManagerError resolve_extracted_app(std::string_view system_error);
errors::ManagerError extracted_entries_overflow();
// `tree_label` names the extracted tree in the caller's words.
errors::ManagerError extracted_folder_read(std::string_view tree_label, std::string_view system_error);
errors::ManagerError zip_unpacked_size_overflow();
errors::ManagerError chosen_app_version_unreadable();
errors::ManagerError msix_app_version_unreadable();
errors::ManagerError downloaded_msix_metadata(std::string_view system_error);
errors::ManagerError release_msix_without_package_version();
errors::ManagerError local_package_hash(std::string_view engine_error);
errors::ManagerError release_answer_unreadable(std::string_view reader_error);
errors::ManagerError chosen_asset_gone();
errors::ManagerError chosen_asset_not_codex();

enum class WindowStep : std::uint8_t { Resize, Resizable, MinSize, Reposition };
// "window {step}: {error}".
errors::ManagerError window_step(WindowStep step, std::string_view window_error);

}  // namespace install_errors

}  // namespace tvq::app
