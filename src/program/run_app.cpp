#include "src/program/run_app.h"

#include <glib-unix.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "logging/log.h"
#include "src/app/app_config.h"
#include "src/app/logging.h"
#include "src/app/navigation_guard.h"
#include "src/lib/safety_gate.h"
#include "src/platform/environment.h"
#include "src/platform/gtk/gtk_app.h"
#include "src/platform/gtk/gtk_main_window.h"
#include "src/platform/known_folders.h"
#include "src/program/asset_scheme.h"
#include "src/state/shell_flags.h"

namespace tvq {
namespace {

namespace gtk = platform::gtk;
constexpr std::string_view log_target = app_config::shell_log_target;

[[noreturn]] void fatal(std::string_view message) {
  TVQ_ERROR(log_target, "{}", message);
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::exit(101);
}

// Automation opens a door into the web view: only a test build honours it.
bool automation_requested() {
  return TVQ_TEST_AUTOMATION && platform::env_var("TVQ_TEST_AUTOMATION") == "1";
}

gboolean on_terminate_signal(gpointer) {
  gtk::request_exit(0);
  return G_SOURCE_CONTINUE;
}

// Shows, un-minimises and focuses the main window.
void restore(const std::shared_ptr<gtk::GtkMainWindow>& window, std::string_view reason) {
  (void)window->unminimize();
  (void)window->show();
  (void)window->set_focus();
  TVQ_INFO(log_target, "main window restored reason={}", reason);
}

}  // namespace

void run_app() {
  app::init_logging();
  if (!gtk::init_toolkit()) fatal("failed to build Tessarin: cannot open the display");

  static state::ShellFlags flags;
  const auto* config = app_config::find_window("main");
  if (config == nullptr) fatal("failed to build Tessarin: missing main window config");
  auto data_folder = platform::app_data_folder();
  if (!data_folder) fatal("failed to build Tessarin: " + data_folder.error());

  const std::string scheme(app_config::app_scheme);
  gtk::WebViewOptions options;
  options.scheme = scheme;
  options.storage_dir = *data_folder / "webview";
#ifdef NDEBUG
  options.developer_extras = false;
#else
  options.developer_extras = true;
#endif
  options.automation = automation_requested();
  options.serve = serve_app_scheme;
  options.allow_navigation = [scheme](std::string_view url) {
    return app::guard_top_level_navigation(url, scheme) == app::NavigationVerdict::Allow;
  };
  options.on_new_window = [](std::string_view url) { app::guard_new_window_request(url); };
  options.on_close_requested = [] { gtk::request_exit(0); };

  auto created = gtk::GtkMainWindow::create(*config, std::move(options));
  if (!created) fatal("failed to build Tessarin: " + created.error());
  std::shared_ptr<gtk::GtkMainWindow> window = *created;
  window->load(std::string(app_config::app_origin) + "/" + std::string(config->url));

  g_unix_signal_add(SIGTERM, on_terminate_signal, nullptr);
  g_unix_signal_add(SIGINT, on_terminate_signal, nullptr);

  const std::string label(config->label);
  gtk::post([window, label] {
    shell::webview_safety_gate(shell::SafetyGate{
        .flags = flags,
        .window_label = label,
        .harden = [window] { return window->harden(); },
        // Until the page answers the readiness handshake, the window opens
        // as soon as the gate has passed.
        .frontend_ready_or_degraded = [] { return true; },
        .restore_main_window = [window](std::string_view reason) { restore(window, reason); },
        .show_startup_error_box =
            [](const std::string& text) {
              gtk::show_error_box(std::string(shell::startup_error_title), text);
            },
        .request_exit = [](int code) { gtk::request_exit(code); },
    });
  });

  const int code = gtk::run_loop();
  TVQ_INFO(log_target, "{} exiting code={}", app_config::product_name, code);
  std::exit(code);
}

}  // namespace tvq
