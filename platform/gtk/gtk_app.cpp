/*
 * Starts GTK, hands work from other threads to its main loop and ends that loop with an exit code.
 * init_toolkit has to come first, because it records the thread that on_main_thread compares
 * against. post wraps a task in a heap copy that run_posted later runs and frees. request_exit
 * takes the same path, so the handler's decision and the quit both happen inside the loop, and
 * run_loop then returns the stored code.
 */
#include "platform/gtk/gtk_app.h"

#include <gtk/gtk.h>

#include <atomic>
#include <thread>

#include "logging/log.h"

namespace tvq::platform::gtk {
namespace {

std::thread::id main_thread_id;
std::atomic<int> exit_code{0};
std::function<bool()> exit_request_handler;  // main thread only

std::string_view target_for_domain(const char* domain) {
  const std::string_view name = domain != nullptr ? domain : "";
  if (name.starts_with("WebKit") || name.starts_with("JavaScriptCore") || name == "libsoup") {
    return log::webview_library_target;
  }
  return log::window_library_target;
}

log::Level level_for(GLogLevelFlags flags) {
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

}  // namespace

bool init_toolkit() {
  main_thread_id = std::this_thread::get_id();
  g_log_set_default_handler(forward_glib_log, nullptr);
  return gtk_init_check(nullptr, nullptr) != FALSE;
}

bool on_main_thread() { return std::this_thread::get_id() == main_thread_id; }

void post(std::function<void()> task) {
  // The heap copy belongs to run_posted from here on, which is why no destroy callback is given.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(task)),
                  nullptr);
}

int run_loop() {
  gtk_main();
  return exit_code.load();
}

void request_exit(int code) {
  post([code] {
    // A refusal returns before the store, so a code kept from before stays as it was.
    if (exit_request_handler && !exit_request_handler()) return;
    exit_code.store(code);
    if (gtk_main_level() > 0) gtk_main_quit();
  });
}

void set_exit_request_handler(std::function<bool()> handler) {
  exit_request_handler = std::move(handler);
}

void show_error_box(const std::string& title, const std::string& text) {
  run_on_main([&] {
    // The "%s" format shows the text as it stands: a percent sign in it is not read as a
    // conversion.
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                               GTK_BUTTONS_OK, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
  });
}

}  // namespace tvq::platform::gtk
