#pragma once
// Process-wide download control per platform: a cancel request and the
// number of running downloads. The cancel and quit paths raise a request;
// every release of the operation lock clears both, so a request left over
// from a finished operation cannot stop the next one's download.

#include <atomic>
#include <cstdint>

namespace tvq::app {

inline std::atomic<bool> WIN_DOWNLOAD_CANCEL_REQUESTED{false};
inline std::atomic<std::uint32_t> WIN_DOWNLOADS_ACTIVE{0};
inline std::atomic<bool> MAC_DOWNLOAD_CANCEL_REQUESTED{false};
inline std::atomic<std::uint32_t> MAC_DOWNLOADS_ACTIVE{0};

void clear_download_cancel_flags();

// Ask the running Windows / macOS download to stop; true when one was
// running. Without one nothing changes. Each also asks its engine's own
// download to stop and drop its partial file.
bool request_download_cancel();
bool request_mac_download_cancel();

enum class DownloadPlatform : std::uint8_t { Windows, Macos };

// Held by each running download: counts it, and when the last download of
// its platform ends, clears that platform's cancel request.
class DownloadCancelScope {
 public:
  explicit DownloadCancelScope(DownloadPlatform platform);
  ~DownloadCancelScope();
  DownloadCancelScope(const DownloadCancelScope&) = delete;
  DownloadCancelScope& operator=(const DownloadCancelScope&) = delete;

 private:
  DownloadPlatform platform_;
};

}  // namespace tvq::app
