#include "src/program/run_app.h"

#include <boost/asio/post.hpp>

#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <fmt/format.h>

#include "logging/log.h"
#include "records/shell_records.h"
#include "src/app/shell/app_config.h"
#include "src/app/core/host.h"
#include "src/app/core/service_addresses.h"
#include "src/app/core/logging.h"
#include "src/app/shell/navigation_guard.h"
#include "src/commands/async_runtime.h"
#include "src/commands/command_context.h"
#include "src/commands/program_state.h"
#include "src/lib/safety_gate.h"
#include "platform/environment.h"
#include "platform/dialogs.h"
#include "platform/known_folders.h"
#include "platform/main_loop.h"
#include "platform/main_window.h"
#include "src/lib/main_window.h"
#include "src/lib/quit_gate.h"
#include "src/lib/quit_hooks.h"
#include "src/lib/readiness.h"
#include "platform/thread_timer.h"
#include "src/program/asset_scheme.h"
#include "src/program/main_window_slot.h"
#include "src/program/page_bridge.h"
#include "src/app/shell/access_table.h"
#include "src/app/shell/asset_set.h"
#include "src/app/shell/assets.h"
#include "src/app/shell/deep_links.h"
#include "src/app/core/paths.h"
#include "src/app/core/log_text.h"
#include "src/lib/second_instance.h"
#include "src/lib/startup.h"
#include "src/lib/startup_recoveries.h"
#include "src/app/codex_config/config_health.h"
#include "src/state/manager_state.h"
#include "records/json_writer.h"
#include "platform/big_stack_thread.h"
#include "platform/autostart.h"
#include "platform/opener.h"
#include "platform/path_text.h"
#include "platform/program_file.h"
#include "platform/single_instance.h"
#include "platform/url_scheme_registration.h"

#if TVQ_TEST_AUTOMATION
#include "src/tests/simulated_host_start.h"
#endif

namespace tvq {

void restart_app();

namespace {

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

// An automated run may put a stand-in in place of the desktop's opener, so
// the links it clicks reach no real browser.
std::unique_ptr<platform::Opener> make_opener() {
  if (automation_requested()) {
    if (auto program = platform::env_var("TVQ_TEST_OPENER"); program && !program->empty()) {
      return platform::program_opener(platform::path_from_utf8(*program));
    }
  }
  return platform::system_opener();
}

// An automated run may also serve and sign the manager's updates itself.
// The names are not even in a build without automation.
std::optional<app::ManagerFeedOverride> test_manager_feed() {
#if TVQ_TEST_AUTOMATION
  if (automation_requested()) {
    auto feed = app::manager_feed_override(platform::env_var("TVQ_TEST_MANAGER_FEED"),
                                           platform::env_var("TVQ_TEST_MANAGER_KEY"));
    if (feed) TVQ_WARN(log_target, "test run: manager updates come from {}", feed->endpoint);
    return feed;
  }
#endif
  return std::nullopt;
}

// An automated run may wait longer than the product's 10 s for the page's
// readiness answer: a loaded machine took longer to load the page, and a test
// of the page's events then met the native fallback instead.
std::optional<std::chrono::milliseconds> test_readiness_wait() {
  if (!automation_requested()) return std::nullopt;
  const auto text = platform::env_var("TVQ_TEST_READINESS_TIMEOUT_MS");
  if (!text || text->empty()) return std::nullopt;
  std::uint32_t milliseconds = 0;
  const char* end = text->data() + text->size();
  const auto [stop, error] = std::from_chars(text->data(), end, milliseconds);
  if (error != std::errc() || stop != end || milliseconds == 0 || milliseconds > 3'600'000) {
    fatal(fmt::format("test run: TVQ_TEST_READINESS_TIMEOUT_MS is not a number of milliseconds up to an hour: {}",
                      *text));
  }
  return std::chrono::milliseconds(milliseconds);
}

// An automated run may serve the routing component's services itself.
void install_test_service_addresses() {
#if TVQ_TEST_AUTOMATION
  if (!automation_requested()) return;
  if (auto addresses = app::install_service_addresses_from_environment()) {
    if (!*addresses) fatal(fmt::format("test service addresses: {}", addresses->error()));
    TVQ_WARN(log_target, "test run: component services come from {}", **addresses);
  }
#endif
}

#if TVQ_TEST_AUTOMATION
// An automated run may be a simulated Windows host (test code): its state,
// its dialogs answered from its settings file, and a page that sees Windows.
std::optional<test::SimulatedHostStart> test_windows_host() {
  if (!automation_requested()) return std::nullopt;
  auto start = test::simulated_host_start("TVQ_TEST_SIMULATED_WINDOWS", platform::env_var("TVQ_TEST_SIMULATED_WINDOWS"),
                                          app::Platform::Windows);
  if (!start) fatal(fmt::format("test run: {}", start.error()));
  return *start;
}
#endif

std::unique_ptr<platform::Autostart> make_autostart() {
  auto executable = platform::current_executable();
  if (!executable) TVQ_WARN(log_target, "start at login cannot name the program error={}", executable.error());
  return platform::system_autostart({std::string(app_config::executable_name), std::string(app_config::product_name),
                                     executable.value_or(std::filesystem::path())});
}


// The shell's services, alive as long as the process.
struct Shell {
  std::unique_ptr<state::ManagerState> manager;
  std::unique_ptr<platform::Opener> opener;
  std::unique_ptr<platform::Autostart> autostart;
  // Never destroyed: at exit a blocking task may still sit in a dialog.
  commands::AsyncRuntime* runtime = nullptr;
  std::unique_ptr<commands::CommandContext> commands;
  MainWindowSlot window;
  std::unique_ptr<platform::MessageDialogs> dialogs;
  std::unique_ptr<platform::FilePickers> pickers;
  // A test run's dialogs, in place of the toolkit's.
  std::unique_ptr<platform::FilePickers> test_pickers;
  // A test run's DevTools port for skins in place of the program's own.
  std::optional<std::uint16_t> test_skin_port;
  std::string user_agent;
  platform::ThreadTimer timer;
  std::unique_ptr<ShellContext> context;
  std::unique_ptr<PageBridge> bridge;
  std::unique_ptr<platform::InstanceChannel> instance;
  platform::InstanceMessage start;
  std::vector<std::string> start_urls;
};

Shell app_shell;

void deliver_deep_links(const std::vector<std::string>& args);

// The shell context, the commands and the page bridge, before any window:
// what reaches the window (a second start, an attention request) finds none
// until it is built.
void connect_shell() {
  app_shell.dialogs = platform::system_message_dialogs();
  app_shell.pickers = platform::main_window_file_pickers([] { return app_shell.window.get(); });
  app_shell.context.reset(new ShellContext{
      .state = app_shell.manager->shell,
      .flags = app_shell.manager->flags,
      .windows = app_shell.window,
      .scripts = app_shell.window,
      .events = app_shell.window,
      .dialogs = *app_shell.dialogs,
      .timer = app_shell.timer,
      .app_exit = platform::main_loop_exit(),
      .quit = manager_quit_hooks(*app_shell.manager),
      .ui_language = [](std::string_view tag) {
        return std::string(app::ui_language_label(app::ui_language(tag)));
      },
      .deep_links = deliver_deep_links,
  });
  if (const auto wait = test_readiness_wait()) {
    app_shell.context->readiness_wait = *wait;
    TVQ_WARN(log_target, "test run: the page's readiness is awaited {} ms", wait->count());
  }
  app_shell.commands.reset(new commands::CommandContext{
      .state = *app_shell.manager,
      .app = {.shell = *app_shell.context,
              .geometry = app_shell.window,
              .opener = *app_shell.opener,
              .autostart = *app_shell.autostart,
              .pickers = app_shell.test_pickers ? *app_shell.test_pickers : *app_shell.pickers},
      .runtime = *app_shell.runtime,
      .post_to_caller = [](std::function<void()> task) { platform::post_to_main(std::move(task)); },
      .manager_feed = test_manager_feed(),
  });
  if (app_shell.test_skin_port) app_shell.commands->skin_session.port = *app_shell.test_skin_port;
  const auto window = [] { return app_shell.window.get(); };
  app_shell.bridge.reset(new PageBridge{
      .commands = *app_shell.commands,
      .window = {.page_url = [window] { return window() ? window()->page_url() : std::string(); },
                 .close = [window] { if (auto w = window()) w->request_close(); },
                 .minimize = [window] { if (auto w = window()) (void)w->minimize(); },
                 .toggle_maximize = [window] { if (auto w = window()) w->toggle_maximize(); },
                 .start_dragging = [window] { if (auto w = window()) w->start_dragging(); },
                 .scale_factor = [window] { auto w = window(); return w ? w->scale_factor().value_or(1.0) : 1.0; },
                 .start_urls = [] { return app_shell.start_urls; },
                 .restart = restart_app},
  });
}

// What the safety gate and a window that cannot be built need of the shell.
shell::SafetyGate main_window_gate(std::string label) {
  return shell::SafetyGate{
      .flags = app_shell.manager->flags,
      .window_label = std::move(label),
      .harden = []() -> std::expected<void, std::string> {
        const auto window = app_shell.window.get();
        if (window == nullptr) return std::unexpected(std::string("window-missing"));
        return window->harden();
      },
      .frontend_ready_or_degraded =
          [] {
            const auto marks = app_shell.manager->shell.marks();
            return marks.frontend_ready || marks.degraded;
          },
      .restore_main_window = [](std::string_view reason) { restore_main_window(*app_shell.context, reason); },
      .show_startup_error_box =
          [](const std::string& text) { platform::show_error_box(std::string(shell::startup_error_title), text); },
      .request_exit = [](int code) { platform::request_exit(code); },
  };
}

// Builds the main window and its web view, loads the page and schedules
// the safety gate once the web view exists. Main thread.
std::expected<void, std::string> create_main_window() {
  const auto* config = app_config::find_window("main");
  if (config == nullptr) return std::unexpected(std::string("missing main window config"));
  auto data_folder = platform::app_data_folder();
  if (!data_folder) return std::unexpected(data_folder.error());

  const std::string scheme(app_config::app_scheme);
  platform::WebViewOptions options;
  options.scheme = scheme;
  options.origin = std::string(app_config::app_origin);
  options.application_name = std::string(app_config::executable_name);
  options.version_major = app_config::semantic_version.major;
  options.version_minor = app_config::semantic_version.minor;
  options.version_patch = app_config::semantic_version.patch;
  options.storage_dir = *data_folder / "webview";
  options.developer_extras = access::developer_tools_enabled(access::is_debug_build());
  options.automation = automation_requested();
  options.user_agent = app_shell.user_agent;
  options.serve = serve_app_scheme;
  options.allow_navigation = [scheme](std::string_view url) {
    return app::guard_top_level_navigation(url, scheme, app_config::app_host) == app::NavigationVerdict::Allow;
  };
  options.on_new_window = [](std::string_view url) { app::guard_new_window_request(url); };
  options.on_close_requested = [label = std::string(config->label)] {
    on_window_close_requested(*app_shell.context, label);
  };
  options.on_page_load = [](bool finished) {
    on_page_load(*app_shell.context, main_webview_label,
                 finished ? PageLoadEvent::Finished : PageLoadEvent::Started);
  };
  options.echo_handler = options.automation;
  options.on_files_dropped = [](std::vector<std::string> paths) {
    std::string payload;
    records::JsonWriter writer(payload);
    writer.begin_object();
    writer.key("paths");
    writer.begin_array();
    for (const auto& path : paths) {
      // JSON text carries only UTF-8; a name in another encoding is left out.
      if (records::is_valid_utf8(path)) writer.string_value(path);
    }
    writer.end_array();
    writer.end_object();
    (void)app_shell.window.emit("window://file-drop", payload);
  };
  options.on_focus_in = [] { (void)app_shell.window.emit("window://focus", "null"); };
  // Without its page the program falls back to native dialogs, as when the
  // page itself reports that it failed.
  options.on_page_process_failed = [] {
    if (const auto readiness = app_shell.manager->shell.current_readiness()) {
      (void)accept_frontend_failure(*app_shell.context, readiness->generation, readiness->token);
    }
  };
  options.on_resized = [](std::uint32_t width, std::uint32_t height) {
    (void)app_shell.window.emit("window://resize", fmt::format(R"({{"width":{},"height":{}}})", width, height));
  };
  options.on_message = [](std::string text, std::function<void(std::string)> answer) {
    handle_page_message(*app_shell.bridge, text, std::move(answer));
  };

  auto created = platform::create_main_window(*config, std::move(options));
  if (!created) return std::unexpected(created.error());
  const auto window = *created;
  app_shell.window.set(window);
  window->load(std::string(app_config::app_origin) + "/" + std::string(config->url));

  window->when_webview_ready([label = std::string(config->label)](std::expected<void, std::string> ready) {
    if (!ready) {
      shell::fail_main_window(main_window_gate(label), ready.error());
      return;
    }
    shell::webview_safety_gate(main_window_gate(label));
  });
  return {};
}

// Background work of the start-up runs on the command layer's blocking pool.
void spawn_blocking(std::function<void()> task) {
  boost::asio::post(app_shell.runtime->blocking(), std::move(task));
}

void run_setup() {
  const auto setup = setup_app(SetupContext{
      .create_main_window = create_main_window,
      .version = app_config::version,
      .os = app_config::build_os,
      .arch = app_config::build_arch,
      .smoke_run_id = []() -> std::optional<std::string> {
        auto run = app::packaged_smoke_run();
        if (run.kind != app::PackagedSmokeRun::Kind::SmokeRun) return std::nullopt;
        return run.id;
      },
      .log_folder = []() -> std::optional<std::filesystem::path> {
        auto folder = platform::app_log_folder();
        if (!folder) return std::nullopt;
        return *folder;
      },
      .spawn_blocking = spawn_blocking,
      .recovery_task =
          [] { startup_recovery_task(app_shell.manager->flags, program_startup_recoveries(*app_shell.manager)); },
      .config_health =
          [] {
            const auto health = app_shell.manager->config_health();
            return HealthReport{.healthy = records::config_health_ok(health),
                                .settings_status = health.settings_status,
                                .provenance_status = health.provenance_status,
                                .unknown_source = health.unknown_source,
                                .detail = health.detail,
                                .payload_json = records::write_config_health(health)};
          },
      .emit = [](std::string_view event, std::string_view payload) { (void)app_shell.window.emit(event, payload); },
  });
  // Nothing opens without the window: the user is told why, as when the
  // safety gate fails.
  if (!setup) shell::fail_main_window(main_window_gate(std::string(main_webview_label)), setup.error());
}

// Hands later starts' links to the page.
void deliver_deep_links(const std::vector<std::string>& args) {
  const auto urls = app::deep_link_urls(args, app_config::deep_link_scheme);
  if (urls.empty()) return;
  std::string payload;
  records::JsonWriter writer(payload);
  writer.begin_array();
  for (const auto& url : urls) writer.string_value(url);
  writer.end_array();
  (void)app_shell.window.emit("deep-link://new-url", payload);
}

void register_deep_link_scheme() {
  auto executable = platform::current_executable();
  if (!executable) {
    TVQ_WARN(log_target, "deep link registration skipped error={}", executable.error());
    return;
  }
  auto registered = platform::register_url_scheme(
      {std::string(app_config::deep_link_scheme), std::string(app_config::executable_name),
       std::string(app_config::product_name), *executable});
  if (!registered) TVQ_WARN(log_target, "deep link registration failed error={}", registered.error());
}

// The application context: configuration, permission table and embedded
// front end, checked once before the application is built.
bool build_app_context() {
  return app_config::find_window("main") != nullptr &&
         assets::find_file(assets::embedded_assets(), "/index.html") != nullptr;
}

}  // namespace

namespace {

std::expected<platform::InstanceRole, std::string> acquire_instance_channel() {
  return platform::acquire_single_instance(
      std::string(app_config::identifier), app_shell.start, [](platform::InstanceMessage message) {
        platform::post_to_main([message = std::move(message)] {
          if (app_shell.context) on_second_instance(*app_shell.context, message.args, message.cwd);
        });
      });
}

// Becomes the primary instance, or ends this process when another one
// runs: it took our arguments, or it could not and we still go no further.
void take_instance_channel() {
  auto role = acquire_instance_channel();
  if (!role) {
    TVQ_WARN(log_target, "single-instance channel unavailable error={}", role.error());
    return;
  }
  if (role->hand_over_error) {
    TVQ_ERROR(log_target, "another instance is running but did not take this start's arguments error={}; exiting",
              *role->hand_over_error);
    std::exit(1);
  }
  if (!role->is_primary()) std::exit(0);
  app_shell.instance = std::move(role->channel);
}

}  // namespace

void restart_app() {
  platform::post_to_main([] {
    auto executable = platform::current_executable();
    if (!executable) {
      TVQ_ERROR(log_target, "restart failed error={}", executable.error());
      return;
    }
    TVQ_INFO(log_target, "restarting {}", app::log_path(*executable));
    // The instance channel goes only once the program is known to be
    // runnable, right before it replaces this process, so that it becomes
    // the primary; every other descriptor of ours closes on exec.
    const auto failed =
        platform::exec_program(*executable, app_shell.start.args, [] { app_shell.instance.reset(); });
    if (!failed.released) {
      TVQ_ERROR(log_target, "restart failed error={}; this instance keeps running as the primary", failed.error);
      return;
    }
    TVQ_ERROR(log_target, "restart failed error={}; taking the single-instance channel back", failed.error);
    auto role = acquire_instance_channel();
    if (role && role->is_primary()) {
      app_shell.instance = std::move(role->channel);
    } else {
      TVQ_WARN(log_target, "single-instance channel not taken back error={}",
               role ? role->hand_over_error.value_or("another instance started meanwhile") : role.error());
    }
  });
}

namespace {

#if TVQ_TEST_AUTOMATION
std::optional<test::SimulatedHostStart> windows_host;
#endif

// Reads a test run's host before any thread starts: it sets process variables.
void read_test_host() {
#if TVQ_TEST_AUTOMATION
  windows_host = test_windows_host();
  if (!windows_host) return;
  test::enter_simulated_host(*windows_host);
  TVQ_WARN(log_target, "test run: a simulated Windows host kept in {}", app::log_path(windows_host->state_folder));
#endif
}

std::unique_ptr<state::ManagerState> build_manager_state() {
#if TVQ_TEST_AUTOMATION
  if (windows_host) {
    app_shell.test_pickers = std::make_unique<test::SettingsFileDialogs>(windows_host->settings_file);
    app_shell.test_skin_port = windows_host->skin_port;
    app_shell.user_agent =
        "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15";
    return test::simulated_host_state(*windows_host);
  }
  // The plain program's dialogs may be answered from a file as well, so that a
  // test imports a skin package with nobody at the file dialog.
  if (automation_requested()) {
    if (auto answers = platform::env_var("TVQ_TEST_DIALOG_ANSWERS"); answers && !answers->empty()) {
      app_shell.test_pickers = std::make_unique<test::SettingsFileDialogs>(platform::path_from_utf8(*answers));
      TVQ_WARN(log_target, "test run: dialogs answered from {}", *answers);
    }
  }
#endif
  return commands::build_program_state();
}

}  // namespace

void run_app() {
  // Before anything can replace the program file.
  (void)platform::running_program_path();
  app::init_logging();
  read_test_host();

  app_shell.start = platform::current_instance_message();
  take_instance_channel();
  register_deep_link_scheme();
  install_test_service_addresses();
  app_shell.manager = build_manager_state();
  app_shell.opener = make_opener();
  app_shell.autostart = make_autostart();
  app_shell.start_urls = app::deep_link_urls(app_shell.start.args, app_config::deep_link_scheme);

  bool context_built = false;
  auto context_thread = platform::run_on_thread_with_stack(
      8 * 1024 * 1024, [&context_built] { context_built = build_app_context(); });
  if (!context_thread) fatal("unable to create thread with 8MiB stack: " + context_thread.error());
  if (!context_built) {
    std::fprintf(stderr, "the generated application context failed while being created\n");
    std::exit(101);
  }

  if (auto loop = platform::init_main_loop(); !loop) fatal("failed to build Tessarin: " + loop.error());
  app_shell.runtime = new commands::AsyncRuntime(commands::default_worker_threads(),
                                                 commands::default_blocking_threads);
  connect_shell();
  platform::set_termination_handler(
      [](std::string_view name) { on_exit_signal(*app_shell.context, name); });
  // Exits started here (an approved quit, a failed safety gate) pass at
  // once, as they set quit_approved first; any other one is decided.
  platform::set_exit_request_handler([] { return on_exit_requested(*app_shell.context); });
  platform::post_to_main(run_setup);

  const int code = platform::run_main_loop();
  TVQ_INFO(log_target, "{} exiting code={}", app_config::product_name, code);
  std::exit(code);
}

}  // namespace tvq
