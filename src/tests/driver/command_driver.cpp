// Drives the real command dispatcher without a window: one JSON object per
// line on standard input ({"cmd": name, "args": value}), one JSON line per
// answer on standard output ({"ok": result} or {"err": rejection}). A line
// without "id" is answered before the next line is read, so answers come in
// input order. A line with an "id" (any JSON value) is not waited for: its
// answer, {"id": id, "ok": ...} or {"id": id, "err": ...}, comes when the
// command completes, and the lines after it run meanwhile, as the page's
// calls do (a pause reaches a running install). At the end of the input
// every answer still owed is awaited. Log lines go to standard error. Built
// with the tests only.
//
// With TVQ_DRIVER_SIMULATED_WINDOWS (or TVQ_DRIVER_SIMULATED_MACOS) naming a
// JSON file, the driver runs as a simulated Windows (or macOS) host instead
// of this one; src/tests/simulated_host_start.h names the file's keys. The
// data folder and the user folders come from the environment, as ever.
//
// TVQ_TEST_SERVICE_ADDRESSES names a file of loopback service addresses and
// their test CA (src/app/core/service_addresses.h).
//
// TVQ_DRIVER_LOG_FILE names a file every log line is appended to as well.
//
// The routing component's runs and its service's start wait as long as the
// tests' safety nets, not the product's 10 and 30 s (src/tests/
// patient_routing.h): a loaded machine under Wine outlasted them.
//
// TVQ_TEST_MANAGER_FEED and TVQ_TEST_MANAGER_KEY, both or neither: the
// manager-update feed and its minisign key, as for the program's automated
// runs.
//
// Two more settings, from the environment, serve the crash tests:
//   TVQ_DRIVER_EVENTS_FILE  each event is also appended to this file as one
//                           line, "<event> <payload>"
//   TVQ_DRIVER_STOP_AT      the name of a stop point (platform/stop_points.h);
//                           the first time work reaches it the driver prints
//                           {"stopped": name} and holds there until killed
//   TVQ_DRIVER_STOP_TRACE   a file each reached stop point is appended to
//   TVQ_DRIVER_HOLD_AT_EACH "1": at every stop point the driver prints
//                           {"held": name} the first time work reaches a
//                           point and reads one line of standard
//                           input before it goes on, so that a test can
//                           copy what a kill there would leave, and try
//                           every point in one run

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <sstream>
#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include "logging/log.h"
#include "records/json_writer.h"
#include "src/app/shell/app_config.h"
#include "src/app/core/host.h"
#include "src/app/core/service_addresses.h"
#include "src/app/skins/theme_runtime.h"
#include "src/commands/async_runtime.h"
#include "src/commands/command_context.h"
#include "src/commands/dispatcher.h"
#include "src/commands/program_state.h"
#include "src/lib/quit_hooks.h"
#include "src/lib/shell_context.h"
#include "src/lib/startup.h"
#include "src/lib/startup_recoveries.h"
#include "platform/autostart.h"
#include "platform/environment.h"
#include "platform/opener.h"
#include "platform/path_text.h"
#include "platform/stop_points.h"
#include "platform/thread_timer.h"
#include "src/tests/patient_routing.h"
#include "src/tests/simulated_host_start.h"

namespace {

using namespace tvq;

class NoWindows final : public platform::WindowLookup {
 public:
  std::shared_ptr<platform::Window> main_window() override { return nullptr; }
};
class NoGeometry final : public platform::WindowGeometryLookup {
 public:
  std::shared_ptr<platform::WindowGeometry> main_window_geometry() override { return nullptr; }
};
class NoScripts final : public platform::ScriptEvaluator {
 public:
  std::expected<void, std::string> evaluate_in_main_webview(std::string_view) override { return {}; }
};
// Events have no page to reach; they are logged so a test can see them,
// and kept in a file when the test names one.
class LoggedEvents final : public platform::EventEmitter {
 public:
  std::expected<void, std::string> emit(std::string_view event, std::string_view payload) override {
    TVQ_INFO("tvq_command_driver", "event {} {}", event, payload);
    if (events_file_) {
      std::lock_guard lock(mutex_);
      std::ofstream out(*events_file_, std::ios::binary | std::ios::app);
      out << event << ' ' << payload << '\n';
    }
    return {};
  }

 private:
  const std::optional<std::string> events_file_ = platform::env_var("TVQ_DRIVER_EVENTS_FILE");
  std::mutex mutex_;
};

// The stop points of the crash tests: read once, before any work starts.
struct StopSettings {
  std::optional<std::string> stop_at;
  std::optional<std::string> trace_file;
  bool hold_at_each = false;
  std::set<std::string, std::less<>> held;  // a point is held the first time only
};
StopSettings& stop_settings() {
  static StopSettings settings;
  return settings;
}
std::mutex& stop_mutex() {
  static std::mutex mutex;
  return mutex;
}

void reached_stop_point(std::string_view point) {
  StopSettings& settings = stop_settings();
  {
    std::lock_guard lock(stop_mutex());
    if (settings.trace_file) {
      std::ofstream out(*settings.trace_file, std::ios::binary | std::ios::app);
      out << point << '\n';
    }
    if (settings.hold_at_each) {
      if (!settings.held.insert(std::string(point)).second) return;
      // The input reader waits for the answer of a command sent without an
      // id meanwhile and reads nothing: the line is this point's. (A held
      // run sends its commands without ids.)
      std::string line = "{\"held\":";
      records::append_json_string(line, point);
      line += "}\n";
      std::fwrite(line.data(), 1, line.size(), stdout);
      std::fflush(stdout);
      std::string go;
      std::getline(std::cin, go);
      return;
    }
    if (!settings.stop_at || *settings.stop_at != point) return;
    std::string line = "{\"stopped\":";
    records::append_json_string(line, point);
    line += "}\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  }
  // Held here, the lock released, until the test kills the driver.
  while (true) std::this_thread::sleep_for(std::chrono::hours(1));
}

void install_stop_points() {
  StopSettings& settings = stop_settings();
  settings.stop_at = platform::env_var("TVQ_DRIVER_STOP_AT");
  settings.trace_file = platform::env_var("TVQ_DRIVER_STOP_TRACE");
  settings.hold_at_each = platform::env_var("TVQ_DRIVER_HOLD_AT_EACH") == "1";
  if (settings.stop_at || settings.trace_file || settings.hold_at_each) {
    platform::set_stop_point_handler(&reached_stop_point);
  }
}
class NoDialogs final : public platform::MessageDialogs {
 public:
  void show(platform::MessageDialog, std::function<void(bool)> on_answer) override { on_answer(false); }
};
// The driver never reaches a real browser or file manager: without a
// stand-in program in TVQ_DRIVER_OPENER every opening is refused.
class NoOpener final : public platform::Opener {
 public:
  std::expected<void, std::string> open_url(std::string_view) override { return refused(); }
  std::expected<void, std::string> open_path(const std::filesystem::path&) override { return refused(); }

 private:
  static std::expected<void, std::string> refused() {
    return std::unexpected(std::string("the command driver has no opener (set TVQ_DRIVER_OPENER)"));
  }
};

std::unique_ptr<platform::Opener> driver_opener() {
  if (auto program = platform::env_var("TVQ_DRIVER_OPENER"); program && !program->empty()) {
    return platform::program_opener(platform::path_from_utf8(*program));
  }
  return std::make_unique<NoOpener>();
}

std::filesystem::path program_path(const char* argv0) {
  std::error_code ec;
  auto path = std::filesystem::absolute(platform::path_from_utf8(argv0 ? argv0 : ""), ec);
  return ec ? std::filesystem::path() : path;
}

// Ends the driver as the program would end: no later line is answered.
class LoggedExit final : public platform::AppExit {
 public:
  void exit(int code) override {
    TVQ_INFO("tvq_command_driver", "exit requested code={}", code);
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
  }
};

// The driver's main thread stands for the window's event loop.
class CallerQueue {
 public:
  void post(std::function<void()> task) {
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    ready_.notify_one();
  }
  void run_one() {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [&] { return !tasks_.empty(); });
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> tasks_;
};

// The simulated host the environment names, if any; a file that cannot be
// used ends the driver before any line is read.
std::optional<tvq::test::SimulatedHostStart> simulated_host_setting() {
  const struct {
    const char* variable;
    app::Platform platform;
  } hosts[] = {{"TVQ_DRIVER_SIMULATED_WINDOWS", app::Platform::Windows},
               {"TVQ_DRIVER_SIMULATED_MACOS", app::Platform::Macos}};
  for (const auto& host : hosts) {
    auto start = tvq::test::simulated_host_start(host.variable, platform::env_var(host.variable), host.platform);
    if (!start) {
      std::fprintf(stderr, "driver: %s\n", start.error().c_str());
      std::exit(2);
    }
    if (*start) return *start;
  }
  return std::nullopt;
}

boost::asio::awaitable<std::optional<records::DaemonStatus>> released_status(app::ThemeRuntime& theme) {
  co_await app::release_theme_daemon(theme);
  co_return co_await app::read_daemon_status(theme);
}

// A daemon a themed launch started ends after its round once its sender
// goes; the runtime goes down only after that.
void release_skin_daemon(commands::AsyncRuntime& runtime, app::ThemeRuntime& theme) {
  auto status = boost::asio::co_spawn(runtime.workers(), released_status(theme), boost::asio::use_future).get();
  const auto ended = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (status && status->running && std::chrono::steady_clock::now() < ended) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    status = boost::asio::co_spawn(runtime.workers(), app::read_daemon_status(theme), boost::asio::use_future).get();
  }
}

std::unique_ptr<state::ManagerState> build_state(const std::optional<tvq::test::SimulatedHostStart>& simulated) {
  if (!simulated) return commands::build_program_state();
  tvq::test::enter_simulated_host(*simulated);
  return tvq::test::simulated_host_state(*simulated);
}

// `id_json`: the request's id as JSON, or empty for a request without one.
void print_line(std::string_view key, std::string_view value_json, std::string_view id_json = {}) {
  std::string line = "{";
  if (!id_json.empty()) {
    line += "\"id\":";
    line += id_json;
    line += ",";
  }
  line += "\"";
  line += key;
  line += "\":";
  line += value_json;
  line += "}\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

void print_text_error(std::string_view text, std::string_view id_json = {}) {
  std::string value;
  records::append_json_string(value, text);
  print_line("err", value, id_json);
}

// Standard input, read on a thread of its own so that the main thread (the
// window's loop) goes on delivering answers while a line waits. A line
// without an id holds the reading until it is answered.
class InputLines {
 public:
  using Handle = std::function<void(std::string line, std::function<void()> answered)>;

  // `handle` runs on the main thread; `answered` may be called on any.
  InputLines(CallerQueue& caller, Handle handle)
      : reader_([this, &caller, handle = std::move(handle)] {
          std::string line;
          while (std::getline(std::cin, line)) {
            auto done = std::make_shared<std::promise<void>>();
            auto answered = done->get_future();
            caller.post([handle, line = std::move(line), done] {
              handle(line, [done] { done->set_value(); });
            });
            answered.wait();
          }
          caller.post([this] { ended_ = true; });
        }) {}
  ~InputLines() { reader_.join(); }

  bool ended() const { return ended_; }

 private:
  bool ended_ = false;  // main thread only
  std::thread reader_;
};

}  // namespace

int main(int, char** argv) {
  log::Options log_options;
  log_options.to_stdout = false;
  // The log also goes to TVQ_DRIVER_LOG_FILE when set, so a test can
  // search every line the session wrote.
  static std::FILE* log_file = nullptr;
  if (auto name = platform::env_var("TVQ_DRIVER_LOG_FILE"); name && !name->empty()) {
    log_file = std::fopen(name->c_str(), "ab");
  }
  log_options.sinks.push_back([](log::Level, std::string_view, std::string_view line) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
    if (log_file != nullptr) {
      std::fprintf(log_file, "%.*s\n", static_cast<int>(line.size()), line.data());
      std::fflush(log_file);
    }
  });
  log::init(std::move(log_options));

  install_stop_points();
  if (auto addresses = app::install_service_addresses_from_environment(); addresses && !*addresses) {
    std::fprintf(stderr, "service addresses: %s\n", addresses->error().c_str());
    return 2;
  }
  const auto simulated = simulated_host_setting();
  auto manager = build_state(simulated);
  {
    // What an earlier run left half done is settled before the first
    // command, as the program does once its page is up; without a page
    // there is no safety gate to wait for.
    app::ShellFlags gate_passed;
    gate_passed.safety_gate_done = true;
    startup_recovery_task(gate_passed, program_startup_recoveries(*manager));
  }
  NoWindows windows;
  NoGeometry geometry;
  NoScripts scripts;
  LoggedEvents events;
  NoDialogs dialogs;
  platform::ThreadTimer timer;
  LoggedExit app_exit;
  const auto opener = driver_opener();
  std::unique_ptr<platform::FilePickers> dialogs_of_files;
  if (simulated) dialogs_of_files = std::make_unique<tvq::test::SettingsFileDialogs>(simulated->settings_file);
  // Start at login is the real one; the tests run the driver in a sandbox.
  const auto autostart = platform::system_autostart(
      {std::string(app_config::executable_name), std::string(app_config::product_name),
       program_path(argv[0])});
  ShellContext shell{
      .state = manager->shell,
      .flags = manager->flags,
      .windows = windows,
      .scripts = scripts,
      .events = events,
      .dialogs = dialogs,
      .timer = timer,
      .app_exit = app_exit,
      .quit = manager_quit_hooks(*manager),
      .ui_language = [](std::string_view tag) { return std::string(app::ui_language_label(app::ui_language(tag))); },
      .deep_links = {},
  };
  commands::AsyncRuntime runtime(commands::default_worker_threads(), commands::default_blocking_threads);
  CallerQueue caller;
  commands::CommandContext context{
      .state = *manager,
      .app = {.shell = shell,
              .geometry = geometry,
              .opener = *opener,
              .autostart = *autostart,
              .pickers = dialogs_of_files ? *dialogs_of_files : platform::no_file_pickers()},
      .runtime = runtime,
      .post_to_caller = [&caller](std::function<void()> task) { caller.post(std::move(task)); },
      .manager_feed = app::manager_feed_override(platform::env_var("TVQ_TEST_MANAGER_FEED"),
                                                 platform::env_var("TVQ_TEST_MANAGER_KEY")),
      .routing = tvq::test::patient_service_options(),
  };
  if (simulated && simulated->skin_port) context.skin_session.port = *simulated->skin_port;

  // Answers are handed over on the main thread (posted through the caller),
  // so printing needs no lock against other answers.
  std::size_t owed = 0;
  const auto handle = [&](const std::string& line, const std::function<void()>& answered) {
    const auto request = nlohmann::json::parse(line, nullptr, false);
    const nlohmann::json* cmd = nullptr;
    std::string id;
    if (!request.is_discarded() && request.is_object()) {
      const auto it = request.find("cmd");
      if (it != request.end() && it->is_string()) cmd = &*it;
      if (const auto given = request.find("id"); given != request.end()) id = given->dump();
    }
    // A line with an id is read on at once; one without, once answered.
    if (!id.empty()) answered();
    const std::function<void()> reply = id.empty() ? answered : std::function<void()>([] {});
    if (cmd == nullptr) {
      print_text_error("driver: a line must be a JSON object with a text \"cmd\"", id);
      return reply();
    }
    const std::string name = cmd->get<std::string>();
    const auto args = request.find("args");
    ++owed;
    commands::CommandCall call{
        .name = name,
        .payload = args != request.end() ? *args : nlohmann::json::object(),
        .response = commands::ResponseChannel([&owed, id, reply](commands::Answer given) {
          print_line(given.ok ? "ok" : "err", given.json, id);
          --owed;
          reply();
        }),
    };
    if (!commands::invoke_handler(context, std::move(call))) {
      --owed;
      print_text_error(commands::command_not_found_text(name), id);
      reply();
    }
  };
  {
    InputLines input(caller, handle);
    while (!input.ended() || owed > 0) caller.run_one();
  }
  release_skin_daemon(runtime, *manager->theme_runtime);
  runtime.shutdown();
  return 0;
}
