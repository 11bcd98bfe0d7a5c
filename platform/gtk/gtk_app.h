#pragma once
// The GTK event loop: start-up, posting work to the main thread, and ending
// the loop with an exit code.

#include <functional>
#include <future>
#include <string>
#include <type_traits>

namespace tvq::platform::gtk {

// Initialises GTK on the calling thread, which becomes the main thread.
// Routes GLib/GTK/WebKit log messages into the program's log under the
// window and web-view library targets. False when there is no display.
bool init_toolkit();

bool on_main_thread();

// Queues `task` on the main loop; safe from any thread.
void post(std::function<void()> task);

// Runs `task` on the main thread and waits for its result; runs it directly
// when already there (so main-thread callers never wait on themselves).
template <class F>
auto run_on_main(F task) -> std::invoke_result_t<F> {
  using Result = std::invoke_result_t<F>;
  if (on_main_thread()) return task();
  auto promise = std::make_shared<std::promise<Result>>();
  auto future = promise->get_future();
  post([promise, task = std::move(task)]() mutable {
    if constexpr (std::is_void_v<Result>) {
      task();
      promise->set_value();
    } else {
      promise->set_value(task());
    }
  });
  return future.get();
}

// Runs the main loop until `request_exit`; returns the requested code.
int run_loop();

// Asks the main loop to end with `code`; safe from any thread. The request
// is decided on the main thread by the exit-request handler, if one is set:
// when it answers false the loop goes on.
void request_exit(int code);

// Main thread only; replaces the previous handler.
void set_exit_request_handler(std::function<bool()> handler);

// A blocking modal error box on the main thread; returns when closed.
void show_error_box(const std::string& title, const std::string& text);

}  // namespace tvq::platform::gtk
