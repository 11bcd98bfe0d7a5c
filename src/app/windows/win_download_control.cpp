#include "src/app/windows/win_download_control.h"

#include "codex-win-engine/src/download.h"
#include "logging/log.h"

namespace tvq::app {
namespace {

constexpr std::string_view win_download_control_log = "zorv_tessarin_lib::app::win_update";

}  // namespace

// The lock runs the step only for an accepted request, under its mutex:
// nothing here may call back into the lock or a progress callback.
bool pause_windows_download(const OperationLock& lock, std::string_view token) {
  return lock.pause_download(token, [] {
    const bool running = win_engine::request_download_pause();
    TVQ_INFO(win_download_control_log, "Windows pause download requested={}", running);
    return running;
  });
}

bool cancel_windows_download(const OperationLock& lock, std::string_view token) {
  bool accepted = false;
  lock.cancel_download(token, [&accepted] {
    accepted = true;
    const bool running = win_engine::request_download_cancel();
    TVQ_INFO(win_download_control_log, "Windows cancel download requested={}", running);
    return running;
  });
  return accepted;
}

}  // namespace tvq::app
