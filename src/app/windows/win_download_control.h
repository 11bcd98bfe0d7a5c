#pragma once
// Pause and cancel of the Windows package download, asked by the front end
// for the operation it started. Both decide under the operation lock's
// mutex, so a phase change to committing is either seen or comes after.
// Log target zorv_tessarin_lib::app::win_update.

#include <string_view>

#include "src/app/core/oplock.h"

namespace tvq::app {

// True when a running download of the operation `token` was told to stop
// and keep its partial file; the operation is then marked paused.
bool pause_windows_download(const OperationLock& lock, std::string_view token);

// True whenever the operation `token` may still be interrupted: the cancel
// request is raised before the download is told to stop and drop its
// partial file, so work that is not downloading fails at its next check.
bool cancel_windows_download(const OperationLock& lock, std::string_view token);

}  // namespace tvq::app
