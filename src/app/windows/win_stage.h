#pragma once
// Turns a Windows update plan into a verified package in the download cache
// (reused when its digest already matches), and the background variant that
// first decides from the settings, the plan and the network cost whether to
// stage at all. Blocks; run it off the interface thread. Log target
// zorv_tessarin_lib::app::win_update.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "codex-win-engine/src/download.h"
#include "records/win_update_records.h"
#include "src/app/core/host.h"
#include "src/app/core/install_common.h"
#include "src/app/windows/windows_update_context.h"
#include "src/errors/manager_error.h"

namespace tvq::app {

// A package may be this large and no larger, stated or on disk.
inline constexpr std::uint64_t msix_size_limit = 2'147'483'648;

// Added to the staged record's notes on the MSIX route only.
inline constexpr std::string_view staged_note =
    "MSIX is staged and verified; install execution will sideload first and fall back transparently to the "
    "portable path if sideloading fails.";

// The host and port of a URL for progress reports, without any
// "user:password@"; nothing without "://" or when that part is empty.
std::optional<std::string> url_authority(std::string_view url);

// "download cancelled" once a cancel of the running Windows operation was
// requested.
std::expected<void, errors::ManagerError> check_windows_download_cancel();

// Clears the cancel request, then removes the download cache; a failure is
// "清理下载缓存失败: {}".
std::expected<void, errors::ManagerError> discard_windows_download();

std::expected<records::WinStagedUpdate, errors::ManagerError> stage_windows_update(
    const ReleaseFeedUrls& feed, const WindowsUpdateContext& context, std::string_view install_mode,
    const DownloadProgressCallback& progress, const win_engine::DownloadProxy& proxy);

std::expected<records::WinAutoStageReport, errors::ManagerError> auto_stage_windows_update(
    const ReleaseFeedUrls& feed, const WindowsUpdateContext& context, bool enabled, bool allow_metered,
    std::string_view install_mode, const win_engine::DownloadProxy& proxy);

}  // namespace tvq::app
