// The GTK main loop behind platform/main_loop.h.

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <atomic>
#include <csignal>
#include <thread>

#include "logging/log.h"
#include "platform/main_loop.h"

namespace tvq::platform {
namespace {

// A default-constructed id matches no running thread, so on_main_thread answers false until
// init_main_loop has run.
std::thread::id main_thread_id;
std::atomic<int> exit_code{0};
std::function<bool()> exit_request_handler;                   // main thread only
std::function<void(std::string_view)> termination_handler;  // main thread only

std::string_view target_for_domain(const char* domain) {
  const std::string_view name = domain != nullptr ? domain : "";
  if (name.starts_with("WebKit") || name.starts_with("JavaScriptCore") || name == "libsoup") {
    return log::webview_library_target;
  }
  return log::window_library_target;
}

log::Level level_for(GLogLevelFlags flags) {
  // Bits are tested rather than compared for equality, because GLib can add flags such as
  // G_LOG_FLAG_FATAL to the level. The most severe level is tested first.
  if (flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) return log::Level::Error;
  if (flags & G_LOG_LEVEL_WARNING) return log::Level::Warn;
  if (flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) return log::Level::Info;
  return log::Level::Debug;
}

void forward_glib_log(const gchar* domain, GLogLevelFlags flags, const gchar* message, gpointer) {
  log::write(level_for(flags), target_for_domain(domain), "", 0, message != nullptr ? message : "");
}

gboolean run_posted(gpointer data) {
  std::unique_ptr<std::function<void()>> task(static_cast<std::function<void()>*>(data));
  (*task)();
  return G_SOURCE_REMOVE;
}

// GLib calls this from the main loop, not inside the raw signal handler, so it may run ordinary
// code. The source is kept, so a second SIGTERM or SIGINT is delivered too.
gboolean on_signal(gpointer name) {
  if (termination_handler) {
    termination_handler(static_cast<const char*>(name));
  } else {
    // Nothing can be running before the shell listens.
    request_exit(0);
  }
  return G_SOURCE_CONTINUE;
}

class LoopExit final : public AppExit {
 public:
  void exit(int code) override { request_exit(code); }
};

}  // namespace

// The log handler is set before GTK starts, so messages from the start-up itself are forwarded as
// well. The signal sources are added once the display is open; a failed start leaves none behind.
std::expected<void, std::string> init_main_loop() {
  main_thread_id = std::this_thread::get_id();
  // Routes GLib/GTK/WebKit log messages into the program's log under the
  // window and web-view library targets.
  g_log_set_default_handler(forward_glib_log, nullptr);
  if (gtk_init_check(nullptr, nullptr) == FALSE) return std::unexpected(std::string("cannot open the display"));
  g_unix_signal_add(SIGTERM, on_signal, const_cast<char*>("SIGTERM"));
  g_unix_signal_add(SIGINT, on_signal, const_cast<char*>("SIGINT"));
  return {};
}

bool on_main_thread() { return std::this_thread::get_id() == main_thread_id; }

void post_to_main(std::function<void()> task) {
  // Default priority ranks above GTK's resize and redraw work, so posted tasks do not wait behind
  // painting.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(task)), nullptr);
}

int run_main_loop() {
  gtk_main();
  return exit_code.load();
}

void request_exit(int code) {
  post_to_main([code] {
    if (exit_request_handler && !exit_request_handler()) return;
    exit_code.store(code);
    // gtk_main_quit needs a running gtk_main. The code is stored first because run_main_loop reads
    // it as soon as gtk_main returns.
    if (gtk_main_level() > 0) gtk_main_quit();
  });
}

void set_exit_request_handler(std::function<bool()> handler) { exit_request_handler = std::move(handler); }

void set_termination_handler(std::function<void(std::string_view name)> handler) {
  termination_handler = std::move(handler);
}

AppExit& main_loop_exit() {
  // One object for the whole process, so the returned reference stays valid for callers that keep
  // it.
  static LoopExit exit;
  return exit;
}

}  // namespace tvq::platform
