// Starting and restarting Codex on a simulated Windows host: the restart's
// order of steps with its close and pause recorded, and the commands with a
// real portable Codex (the test program) started from a sandbox folder.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "codex-win-engine/src/windows_process.h"
#include "src/app/windows/codex_install_access.h"
#include "src/app/core/provenance.h"
#include "src/app/routing/quorix_paths.h"
#include "src/app/routing/quorix_service.h"
#include "src/app/routing/quorix_store.h"
#include "src/commands/codex_running.h"
#include "src/commands/launch_guard.h"
#include "src/commands/update_context.h"
#include "platform/path_text.h"
#include "src/tests/quorix_component.h"
#include "src/tests/report_lines.h"
#include "src/tests/windows_command_world.h"
#include "src/app/core/settings_store.h"
#include "src/commands/operation_guards.h"
#include "testing/log_capture.h"
#include "testing/process.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tvq::errors::ManagerError;
using tvq::platform::path_to_utf8;
using tvq::test::err_record;
using tvq::test::ok;
using tvq::test::WindowsCommandWorld;
using tvq::win_engine::WinEngineError;

struct StepCase {
  std::string name;
  bool installed;
  std::expected<bool, WinEngineError> running;
  std::expected<void, WinEngineError> closed;
  std::vector<std::string> steps;
  std::optional<ManagerError> error;
};

// The running check, the close, the pause and the start recorded; the close
// gets the deadline it was given.
TEST(CodexRestart, ClosesAndPausesOnlyWhenCodexRunsAndStartsItAfterwards) {
  const WinEngineError scan_failed = WinEngineError::install("process table unreadable");
  // The expected error of the "close failed" row is built from this one's display(), so the list
  // of survivors has to reach the caller behind the Chinese prefix.
  const WinEngineError survivors = WinEngineError::install("processes still running: 4242");
  const std::vector<StepCase> cases = {
      {"nothing installed", false, false, {}, {}, ManagerError::engine("没有可用的 Codex 安装")},
      {"not running", true, false, {}, {"launch"}, std::nullopt},
      {"running", true, true, {}, {"close 30", "pause 2", "launch"}, std::nullopt},
      // A check that fails answers "not running".
      {"check failed", true, std::unexpected(scan_failed), {}, {"launch"}, std::nullopt},
      {"close failed", true, true, std::unexpected(survivors), {"close 30"},
       ManagerError::engine("退出 Codex 失败: " + survivors.display())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tvq::test::SimulatedWindowsHost host;
    const fs::path root = host.default_install_root();
    if (c.installed) host.place_portable_codex(root, "26.1.0.0");
    std::vector<std::string> steps;
    int checks = 0;
    // The access is the program's own for the simulated host, and four of its members are replaced
    // below. Whatever is not replaced keeps working on the host's folders, while nothing is really
    // closed, waited for or started.
    tvq::app::CodexInstallAccess access = tvq::commands::codex_install_access(*host.state);
    // Checks are counted apart from `steps`, because the test leaves open how often the restart
    // asks and wants to know only whether it asked.
    access.running = [&](const fs::path& folder) {
      EXPECT_EQ(folder, root);
      ++checks;
      return c.running;
    };
    access.close = [&](std::chrono::seconds timeout, const fs::path& folder) {
      EXPECT_EQ(folder, root);
      // The duration goes into the recorded text, so a 30-second deadline reads "close 30" and
      // another deadline fails the comparison just as a wrong order would.
      steps.push_back(fmt::format("close {}", timeout.count()));
      return c.closed;
    };
    access.pause = [&](std::chrono::seconds wait) { steps.push_back(fmt::format("pause {}", wait.count())); };
    access.launch_plain = [&](const tvq::app::WindowsUpdateContext& context) -> std::expected<void, ManagerError> {
      EXPECT_EQ(context.install_root, tvq::platform::path_to_utf8(root));
      steps.push_back("launch");
      return {};
    };
    const auto restarted = tvq::app::restart_codex_plain(access);
    EXPECT_EQ(steps, c.steps);
    // Without an install the running check must not be reached, so `checks` stays 0; every row
    // with an install needs at least one.
    EXPECT_EQ(checks > 0, c.installed);
    if (c.error) {
      ASSERT_FALSE(restarted.has_value());
      EXPECT_EQ(restarted.error(), *c.error);
    } else {
      EXPECT_TRUE(restarted.has_value());
    }
  }
}

// Holds a simulated host with its command world, a report file that started Codex processes write
// to, and the pauses a restart asked for. Tests count starts by the report's lines, since each
// process of place_codex() adds one.
class LaunchCommands : public ::testing::Test {
 protected:
  LaunchCommands() {
    // Recording the pause instead of sleeping keeps the tests quick and lets them check its
    // length.
    w.world().context.windows.restart_pause = [this](std::chrono::seconds wait) { pauses.push_back(wait); };
  }
  // A placed Codex sleeps for up to a minute and would outlive its test, so what still runs from
  // the root is closed here without a polite wait. The result is dropped because there may be
  // nothing to close.
  ~LaunchCommands() override { (void)tvq::win_engine::close_managed_install_processes(0s, root); }

  // A portable Codex at the install root that writes one line per start to
  // the report and then stays up until it is closed.
  void place_codex() {
    w.host.place_portable_codex(root, "26.1.0.0");
    // The steps are read by the test program standing in for Codex: the report as its output, one
    // "started" line, then a sleep of 60000 ms, long enough to be found running by the checks that
    // follow.
    tvq::testing::write_file(root / "Codex.steps",
                             fmt::format("output\n{}\necho\nstarted\nsleep\n60000\n", path_to_utf8(report)));
  }
  // The report's lines once it holds `count` of them, within 20 s.
  std::vector<std::string> started(std::size_t count) const { return tvq::test::report_lines(report, count); }
  // A check that fails counts as not running.
  bool running() const { return tvq::win_engine::managed_install_running(root).value_or(false); }

  // Declared first because `root` and `report` are initialised from its host.
  WindowsCommandWorld w;
  const fs::path root = w.host.default_install_root();
  const fs::path report = w.host.root() / "started.txt";
  std::vector<std::chrono::seconds> pauses;
};

TEST_F(LaunchCommands, LaunchStartsCodexAndRestartStartsItAgain) {
  TVQ_SKIP_UNDER_WINE("a window-less Codex is ended by force only after the 30-second polite wait");
  // Nothing is placed yet, so the launch has to fail; the same world then finds the Codex placed
  // next, which shows that the install is looked up for each call.
  EXPECT_EQ(w.call("win_launch_codex").answer, err_record("engine_error", "update engine error: 没有可打开的 Codex"));
  place_codex();
  EXPECT_EQ(w.call("win_launch_codex").answer, ok("null"));
  // The command's answer alone does not prove a running process, so the test waits for its line.
  // It stops here if none comes, as the restart below needs a Codex to close.
  ASSERT_EQ(started(1).size(), 1u);
  ASSERT_TRUE(running());
  EXPECT_TRUE(pauses.empty());

  EXPECT_EQ(w.call("win_restart_codex").answer, ok("null"));
  // The second line can come only from a new process, because each one writes its line once before
  // it sleeps.
  EXPECT_EQ(started(2), (std::vector<std::string>{"started", "started"}));
  // One entry of 2 s shows that the restart took the close-and-pause road exactly once.
  EXPECT_EQ(pauses, std::vector<std::chrono::seconds>{2s});
  EXPECT_TRUE(running());
}

TEST_F(LaunchCommands, RestartOfAStoppedCodexStartsItWithoutWaiting) {
  place_codex();
  EXPECT_EQ(w.call("win_restart_codex").answer, ok("null"));
  EXPECT_EQ(started(1), std::vector<std::string>{"started"});
  // An empty list shows that the restart skipped the pause, which belongs to closing a running
  // Codex.
  EXPECT_TRUE(pauses.empty());
}

// The configuration commands' snapshot reports whether Codex runs from the
// located install.
TEST_F(LaunchCommands, TheConfigurationSnapshotSeesTheStartedCodexRun) {
  // Asks for a new snapshot at each call. The answer is tested again in the return, so a missing
  // or failed one gives false instead of being parsed.
  const auto codex_running = [this] {
    const auto outcome = w.call("codex_config_get");
    EXPECT_TRUE(outcome.answer && outcome.answer->ok);
    return outcome.answer && outcome.answer->ok && nlohmann::json::parse(outcome.answer->json)["codexRunning"] == true;
  };
  EXPECT_FALSE(codex_running()) << "nothing installed";
  place_codex();
  // An install that is present but not started must still read as not running; the first check
  // covered the missing install.
  EXPECT_FALSE(codex_running());
  ASSERT_EQ(w.call("win_launch_codex").answer, ok("null"));
  ASSERT_EQ(started(1).size(), 1u);
  EXPECT_TRUE(codex_running());
}

TEST_F(LaunchCommands, ARefusingLaunchGuardStopsBothAndCodexKeepsRunning) {
  place_codex();
  ASSERT_EQ(w.call("win_launch_codex").answer, ok("null"));
  ASSERT_EQ(started(1).size(), 1u);
  // The guard is put in after the first launch, which has to succeed so that there is a running
  // Codex to protect.
  w.world().context.windows.launch_guard =
      [](const tvq::app::routing::ServiceOptions&) -> std::expected<void, ManagerError> {
        return std::unexpected(ManagerError::internal(std::string(tvq::app::routing::launch_refused_text)));
      };
  const auto refused = err_record("internal_error", std::string(tvq::app::routing::launch_refused_text));
  // The restart has to ask the guard before it closes anything; were the order reversed, Codex
  // would be gone by the running() check below.
  EXPECT_EQ(w.call("win_restart_codex").answer, refused);
  EXPECT_EQ(w.call("win_launch_codex").answer, refused);
  // A start that must not happen gives nothing to wait for, so a wrongly started process gets 200
  // ms to write its line.
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(running());
  EXPECT_EQ(started(1), std::vector<std::string>{"started"});
  EXPECT_TRUE(pauses.empty());
}

// The program's own guard: routing on, and a component whose service
// answers but routes no model. Neither command starts Codex.
TEST_F(LaunchCommands, TheRoutingGuardRefusesWhileRoutingIsOnWithoutModels) {
  place_codex();
  const fs::path bin = w.host.root() / "quorix-bin";
  const fs::path state = w.host.root() / "quorix-state";
  fs::create_directories(bin);
  tvq::test::QuorixComponent::place_shim_in(bin, w.host.root());
  const char separator = tvq::test::QuorixComponent::on_windows() ? ';' : ':';
  // The shim's folder goes in front of the inherited PATH, so it is found before a component
  // installed on the machine.
  w.host.sandbox.set_env("PATH", path_to_utf8(bin) + separator + tvq::testing::process_env("PATH").value_or(""));
  w.host.sandbox.set_env("TVQ_QUORIX_STATE", path_to_utf8(state));
  // The scripted service succeeds and its health check answers ok, so a refusal cannot come from a
  // service that is down.
  tvq::testing::write_file(state / "script.json",
                           R"({"service": {"exit": 0}, "health": {"stdout": "{\"ok\":true}", "exit": 0}})");
  const auto paths = tvq::app::routing::quorix_paths();
  ASSERT_TRUE(paths);
  // Routing counts as on through this saved state, which must be in place before the guard is
  // asked.
  ASSERT_TRUE(tvq::app::routing::save_managed_state(paths->managed_state, tvq::test::routing_on_state()));

  w.world().context.windows.launch_guard = tvq::commands::routing_launch_guard();
  const auto refused =
      err_record("engine_error", "update engine error: " + std::string(tvq::app::routing::launch_refused_text));
  EXPECT_EQ(w.call("win_launch_codex").answer, refused);
  EXPECT_EQ(w.call("win_restart_codex").answer, refused);
  std::this_thread::sleep_for(200ms);
  // Codex creates the report when it starts, so its absence shows that neither command got that
  // far.
  EXPECT_FALSE(fs::exists(report));
  EXPECT_FALSE(running());
}

// Both commands start Codex with the PAC address of the manager state (the
// program's: the localisation proxy's, started on the first ask), asked
// afresh for every start.
TEST_F(LaunchCommands, BothCommandsStartCodexWithTheStatesPacAddress) {
  auto sources = w.host.state_sources();
  // Shared, because the source is moved into the world while the test still reads the count at the
  // end.
  auto asked = std::make_shared<int>(0);
  sources.i18n_proxy_pac_url = [asked] {
    ++*asked;
    return std::string("http://127.0.0.1:19443/proxy.pac");
  };
  w.use_sources(std::move(sources));
  // The recording pause is set again now that the sources are swapped, so the empty `pauses` at
  // the end speaks for the world in use.
  w.world().context.windows.restart_pause = [this](std::chrono::seconds wait) { pauses.push_back(wait); };
  w.host.place_portable_codex(root, "26.1.0.0");
  // Codex writes its options and ends after the launch's early-exit check,
  // so the restart finds it stopped.
  tvq::testing::write_file(root / "Codex.steps",
                           fmt::format("output\n{}\nargs\nsleep\n4000\n", path_to_utf8(report)));
  // Builds the line expected in the report, where arguments stand as hex, two lower-case digits a
  // byte: "--p" becomes 2d2d70. Going through unsigned char keeps a byte above 7f at two digits
  // instead of a negative number.
  const auto options = [](std::string_view pac) {
    std::string line;
    for (const unsigned char c : "--proxy-pac-url=" + std::string(pac)) line += fmt::format("{:02x}", c);
    return line;
  };
  for (const std::string command : {"win_launch_codex", "win_restart_codex"}) {
    SCOPED_TRACE(command);
    // Asking for 0 lines returns what is there without waiting. Each start adds two lines, so the
    // first round waits for 2 and the second for 4, and the last line is the option under test.
    const std::size_t before = started(0).size();
    EXPECT_EQ(w.call(command).answer, ok("null"));
    const auto lines = started(before + 2);
    ASSERT_EQ(lines.size(), before + 2);
    EXPECT_EQ(lines.back(), options("http://127.0.0.1:19443/proxy.pac"));
    // The process ends by itself after its 4000 ms. The next round needs it gone, or the restart
    // would have to close it and pause.
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (running() && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(20ms);
    ASSERT_FALSE(running());
  }
  // Two starts and two asks: an address kept from the first start would leave the count at 1.
  EXPECT_EQ(*asked, 2);
  EXPECT_TRUE(pauses.empty());
}

// Stands in for the themed launch and counts its calls; `answer` tells the caller whether Codex
// was opened. The pointer is taken by value so that the coroutine holds the counter itself and
// does not depend on the lambda that made it.
boost::asio::awaitable<bool> counted_themed_launch(std::shared_ptr<std::atomic<int>> calls, bool answer) {
  ++*calls;
  co_return answer;
}

// The skin goes with the launch only when one is chosen and no operation
// holds the lock; a themed launch that opened Codex leaves the plain one out.
TEST_F(LaunchCommands, TheThemedRouteIsTakenOnlyForAChosenSkinWhileNoOperationRuns) {
  place_codex();
  auto calls = std::make_shared<std::atomic<int>>(0);
  w.world().context.codex_launch.themed_launch = [calls](tvq::commands::CommandContext&, tvq::records::AppSettings) {
    return counted_themed_launch(calls, true);
  };
  // Saves default settings that differ only in the skin; nullopt saves them with none chosen.
  const auto choose = [&](std::optional<std::string> skin) {
    auto settings = tvq::app::default_settings(w.world().manager.host);
    settings.codex_theme = std::move(skin);
    ASSERT_TRUE(tvq::app::save_settings(settings));
  };

  choose("aurora");
  EXPECT_EQ(w.call("win_launch_codex").answer, ok("null"));
  EXPECT_EQ(calls->load(), 1);
  // Gives a plain launch made by mistake time to create the report before its absence is checked.
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(fs::exists(report)) << "the themed launch opened Codex";

  {
    // The lock is held until the end of this block. The launch inside still succeeds, but plainly:
    // the themed count stays at 1 and the report gets its first line.
    auto held = tvq::commands::acquire_operation_guard(w.world().manager, tvq::app::OperationKind::Install);
    ASSERT_TRUE(held);
    EXPECT_EQ(w.call("win_launch_codex").answer, ok("null"));
  }
  EXPECT_EQ(calls->load(), 1);
  EXPECT_EQ(started(1), std::vector<std::string>{"started"});

  choose(std::nullopt);
  EXPECT_EQ(w.call("win_launch_codex").answer, ok("null"));
  EXPECT_EQ(calls->load(), 1);
  // The Codex of the previous step is still up, and a plain launch starts another one beside it,
  // hence the second line.
  EXPECT_EQ(started(2), (std::vector<std::string>{"started", "started"}));
}

// The program's themed launch: a skin that cannot be applied costs a
// warning, and Codex starts plainly, without the DevTools port.
TEST_F(LaunchCommands, ASkinThatCannotBeAppliedFallsBackToThePlainLaunch) {
  w.host.place_portable_codex(root, "26.1.0.0");
  // This Codex reports its arguments instead of a fixed word, so the test can see which options
  // the fallback passed.
  tvq::testing::write_file(root / "Codex.steps",
                           fmt::format("output\n{}\nargs\nsleep\n60000\n", path_to_utf8(report)));
  const fs::path store = w.host.root() / "skins";
  // The package has an id and a stylesheet but no codexTheme block, which is the reason the
  // warning below has to give.
  tvq::testing::write_file(store / "plain" / "theme.json", R"({"schemaVersion":2,"id":"plain"})");
  tvq::testing::write_file(store / "plain" / "theme.css", "body{}");
  auto settings = tvq::app::default_settings(w.world().manager.host);
  settings.codex_theme = "plain";
  settings.codex_theme_store_dir = path_to_utf8(store);
  ASSERT_TRUE(tvq::app::save_settings(settings));

  tvq::testing::LogCapture log;
  EXPECT_EQ(w.call("win_launch_codex").answer, ok("null"));
  const auto lines = started(1);
  // With no lines the loop below would pass without having looked at anything.
  ASSERT_FALSE(lines.empty());
  // The option's name is searched in hex, as the report holds it, and anywhere in the line, so it
  // is found with or without a port value behind it.
  for (const auto& line : lines) EXPECT_EQ(line.find(tvq::test::hex_line("--remote-debugging-port")), std::string::npos);
  bool warned = false;
  for (const auto& entry : log.entries()) {
    // Only the end of the line is compared, which leaves out whatever the log puts in front of the
    // message.
    warned = warned || (entry.level == tvq::log::Level::Warn &&
                        entry.line.ends_with("themed launch failed, falling back to plain launch: update engine error: "
                                             "该主题包没有 codexTheme 原生主题块，无法完整应用"));
  }
  EXPECT_TRUE(warned);
}

}  // namespace
