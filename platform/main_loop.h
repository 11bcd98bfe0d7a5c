#pragma once
// The toolkit's event loop on the main thread: starting it, posting work to
// it from any thread, and ending it with an exit code. GTK's main loop on
// Linux, the thread's message loop on Windows.

#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/app_exit.h"

namespace tvq::platform {

// Starts the toolkit on the calling thread, which becomes the main thread.
// The error says why it cannot run (no display).
std::expected<void, std::string> init_main_loop();

bool on_main_thread();

// Queues `task` on the main loop; safe from any thread, never blocks. Tasks
// run in the order they were posted, also while a modal dialog runs its own
// loop.
void post_to_main(std::function<void()> task);

// Runs `task` on the main thread and waits for its result; runs it directly
// when already there (so main-thread callers never wait on themselves).
template <class F>
auto run_on_main(F task) -> std::invoke_result_t<F> {
  using Result = std::invoke_result_t<F>;
  if (on_main_thread()) return task();
  auto promise = std::make_shared<std::promise<Result>>();
  auto future = promise->get_future();
  post_to_main([promise, task = std::move(task)]() mutable {
    if constexpr (std::is_void_v<Result>) {
      task();
      promise->set_value();
    } else {
      promise->set_value(task());
    }
  });
  return future.get();
}

// Runs the loop until an exit request passes; returns the requested code.
int run_main_loop();

// Asks the loop to end with `code`; safe from any thread. The request is
// decided on the main thread by the exit-request handler, if one is set:
// when it answers false the loop goes on. The end of the user's session
// (Windows) reaches the same handler.
void request_exit(int code);

// Main thread only; replaces the previous handler.
void set_exit_request_handler(std::function<bool()> handler);

// Termination requests from outside the program (SIGTERM and SIGINT on
// POSIX), named by what arrived; run on the main thread. A Windows program
// of the GUI subsystem gets none: there the session's end is an exit request.
void set_termination_handler(std::function<void(std::string_view name)> handler);

// Ends the application through `request_exit`.
AppExit& main_loop_exit();

}  // namespace tvq::platform
