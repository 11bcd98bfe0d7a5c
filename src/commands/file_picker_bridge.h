#pragma once
// Waiting for a file dialog without deadlock. The dialog itself runs on the
// main loop and answers through a callback; these turn that answer into a
// value for the two kinds of code that ask for one.

#include <boost/asio/awaitable.hpp>

#include "platform/file_pickers.h"

namespace tvq::commands {

// From a blocking task (inside run_blocking): blocks this pool thread until
// the dialog answers. Anywhere else (the main thread, whose loop must run
// the dialog, or a worker) it refuses at once with an error log line and
// answers nothing.
platform::PickResult wait_for_pick(platform::FilePickers& pickers, platform::PickRequest request);

// From a command future: suspends the future without holding a worker and
// resumes it on its own executor with the answer. `pickers` must outlive
// the wait.
boost::asio::awaitable<platform::PickResult> await_pick(platform::FilePickers& pickers,
                                                        platform::PickRequest request);

}  // namespace tvq::commands
