#include "src/program/run_app.h"

#include <glib-unix.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "logging/log.h"
#include "src/app/app_config.h"
#include "src/app/host.h"
#include "src/app/logging.h"
#include "src/app/navigation_guard.h"
#include "src/lib/safety_gate.h"
#include "src/platform/environment.h"
#include "src/platform/gtk/gtk_app.h"
#include "src/platform/gtk/gtk_main_window.h"
#include "src/platform/known_folders.h"
#include "src/lib/main_window.h"
#include "src/lib/readiness.h"
#include "src/platform/gtk/gtk_shell_services.h"
#include "src/platform/thread_timer.h"
#include "src/program/asset_scheme.h"
#include "src/program/page_bridge.h"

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

// The shell's services, alive as long as the process.
struct Shell {
  app::ShellState state{app::system_random_source()};
  app::ShellFlags flags;
  std::shared_ptr<gtk::GtkMainWindow> window;
  std::unique_ptr<gtk::GtkWindowLookup> windows;
  std::unique_ptr<gtk::GtkScriptEvaluator> scripts;
  std::unique_ptr<gtk::GtkEventEmitter> events;
  gtk::GtkMessageDialogs dialogs;
  platform::ThreadTimer timer;
  gtk::GtkAppExit app_exit;
  std::unique_ptr<ShellContext> context;
  std::unique_ptr<gtk::GtkWindowGeometryLookup> geometry;
  std::unique_ptr<PageBridge> bridge;
};

void connect_window(Shell& shell, std::shared_ptr<gtk::GtkMainWindow> window) {
  shell.window = window;
  shell.windows = std::make_unique<gtk::GtkWindowLookup>(window);
  shell.scripts = std::make_unique<gtk::GtkScriptEvaluator>(window);
  shell.events = std::make_unique<gtk::GtkEventEmitter>(window);
  shell.context.reset(new ShellContext{
      .state = shell.state,
      .flags = shell.flags,
      .windows = *shell.windows,
      .scripts = *shell.scripts,
      .events = *shell.events,
      .dialogs = shell.dialogs,
      .timer = shell.timer,
      .app_exit = shell.app_exit,
      // The quit gate takes these over; until then a quit is always allowed.
      .quit = {.current_quit_decision = [](bool) -> app::QuitDecision { return app::QuitAllow{}; },
               .request_mac_download_cancel = [] { return false; },
               .request_download_cancel = [] { return false; },
               .write_quit_decision = [](const app::QuitDecision&) { return std::string("null"); }},
      .ui_language = [](std::string_view tag) {
        return std::string(app::ui_language_label(app::ui_language(tag)));
      },
      .deep_links = {},
  });
  shell.geometry = std::make_unique<gtk::GtkWindowGeometryLookup>(window);
  shell.bridge.reset(new PageBridge{
      .shell = *shell.context,
      .geometry = *shell.geometry,
      .window = {.page_url = [window] { return window->page_url(); },
                 .close = [window] { window->request_close(); },
                 .minimize = [window] { (void)window->minimize(); },
                 .toggle_maximize = [window] { window->toggle_maximize(); },
                 .start_dragging = [window] { window->start_dragging(); },
                 .scale_factor = [window] { return window->scale_factor().value_or(1.0); }},
  });
}

}  // namespace

void run_app() {
  app::init_logging();
  if (!gtk::init_toolkit()) fatal("failed to build Tessarin: cannot open the display");

  static Shell shell;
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
  options.on_page_load = [](bool finished) {
    on_page_load(*shell.context, main_webview_label,
                 finished ? PageLoadEvent::Finished : PageLoadEvent::Started);
  };
  options.on_message = [](std::string text, std::function<void(std::string)> answer) {
    answer(handle_page_message(*shell.bridge, text));
  };

  auto created = gtk::GtkMainWindow::create(*config, std::move(options));
  if (!created) fatal("failed to build Tessarin: " + created.error());
  connect_window(shell, *created);
  shell.window->load(std::string(app_config::app_origin) + "/" + std::string(config->url));

  g_unix_signal_add(SIGTERM, on_terminate_signal, nullptr);
  g_unix_signal_add(SIGINT, on_terminate_signal, nullptr);

  const std::string label(config->label);
  gtk::post([label] {
    shell::webview_safety_gate(shell::SafetyGate{
        .flags = shell.flags,
        .window_label = label,
        .harden = [] { return shell.window->harden(); },
        .frontend_ready_or_degraded =
            [] {
              const auto marks = shell.state.marks();
              return marks.frontend_ready || marks.degraded;
            },
        .restore_main_window =
            [](std::string_view reason) { restore_main_window(*shell.context, reason); },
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
