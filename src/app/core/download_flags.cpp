#include "src/app/core/download_flags.h"

#include "codex-mac-engine/src/sys.h"
#include "codex-win-engine/src/download.h"

namespace tvq::app {
namespace {

std::atomic<std::uint32_t>& active_count(DownloadPlatform platform) {
  return platform == DownloadPlatform::Windows ? WIN_DOWNLOADS_ACTIVE : MAC_DOWNLOADS_ACTIVE;
}

std::atomic<bool>& cancel_flag(DownloadPlatform platform) {
  return platform == DownloadPlatform::Windows ? WIN_DOWNLOAD_CANCEL_REQUESTED
                                               : MAC_DOWNLOAD_CANCEL_REQUESTED;
}

}  // namespace

void clear_download_cancel_flags() {
  MAC_DOWNLOAD_CANCEL_REQUESTED.store(false);
  WIN_DOWNLOAD_CANCEL_REQUESTED.store(false);
}

namespace {

bool request_cancel(DownloadPlatform platform) {
  if (active_count(platform).load() == 0) return false;
  cancel_flag(platform).store(true);
  return true;
}

}  // namespace

// The engine's running package download is asked to stop and drop its
// partial file as well; the flag stops the install code's download loops.
bool request_download_cancel() {
  const bool engine_download = win_engine::request_download_cancel();
  const bool counted_download = request_cancel(DownloadPlatform::Windows);
  return engine_download || counted_download;
}
// The macOS engine is asked as well; it answers false while no engine
// routine downloads.
bool request_mac_download_cancel() {
  const bool engine_download = mac_engine::request_mac_download_cancel();
  const bool counted_download = request_cancel(DownloadPlatform::Macos);
  return engine_download || counted_download;
}

DownloadCancelScope::DownloadCancelScope(DownloadPlatform platform) : platform_(platform) {
  active_count(platform_).fetch_add(1);
}

DownloadCancelScope::~DownloadCancelScope() {
  if (active_count(platform_).fetch_sub(1) == 1) cancel_flag(platform_).store(false);
}

}  // namespace tvq::app
