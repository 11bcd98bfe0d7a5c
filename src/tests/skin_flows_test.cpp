// The skin flows against a scripted Codex page (a DevTools endpoint whose
// settings global answers what each test sets) and a portable Codex (the
// test program) on a simulated Windows host: the live change and its undo,
// the try-on stash, the refusals before anything is touched, the restart
// route when the port is shut, and the themed launch's answers. Runs under
// Wine too; the runs with a real page are in skin_flows_chromium_test.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "codex-theme-engine/src/native_settings_adapter.h"
#include "codex-theme-engine/src/renderer_discovery.h"
#include "codex-theme-engine/src/renderer_settings.h"
#include "codex-theme-engine/src/theme_tx.h"
#include "codex-theme-engine/tests/cdp_peers.h"
#include "codex-theme-engine/tests/devtools_fake.h"
#include "codex-theme-engine/tests/skin_folder.h"
#include "codex-win-engine/src/windows_process.h"
#include "src/app/windows/codex_install_access.h"
#include "src/app/skins/skin_flows.h"
#include "src/app/skins/skin_native_target.h"
#include "src/app/skins/try_on_stash.h"
#include "src/commands/async_runtime.h"
#include "src/commands/codex_running.h"
#include "platform/path_text.h"
#include "src/tests/report_lines.h"
#include "src/tests/simulated_windows_host.h"
#include "src/tests/skin_flow_fixtures.h"
#include "testing/deadlines.h"
#include "testing/file_system.h"
#include "testing/log_capture.h"

namespace skin_flows_test {

namespace fs = std::filesystem;
namespace asio = boost::asio;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using nlohmann::json;
using tvq::errors::ManagerError;
using tvq::theme::testing::evaluated;
using tvq::theme::testing::reply_to;
using tvq::theme::testing::ScriptedWsPeer;
using tvq::theme::testing::ws_text;
using tvq::theme::testing::WsAction;

// A loopback port nothing listens on right now.
std::uint16_t shut_port() {
  // Port 0 lets the system pick a free one. The acceptor closes on return, after its number was
  // read, so nothing holds the port from then on.
  asio::io_context context;
  asio::ip::tcp::acceptor acceptor(context, {asio::ip::address_v4::loopback(), 0});
  return acceptor.local_endpoint().port();
}

// Turns success into "ok" so that a failing comparison prints the error's text instead of a bare
// false.
std::string error_text(const std::expected<void, ManagerError>& result) {
  return result ? std::string("ok") : result.error().display();
}

// One Codex page on a DevTools endpoint: the marker probe says Codex, the
// settings global's selection, read and writes answer what the test sets
// (writes in turn, then ok), and every write expression is kept.
class ScriptedCodex {
 public:
  // The first callback answers DevTools commands on the WebSocket, the second the plain HTTP
  // requests by which the page is found.
  ScriptedCodex()
      : peer_([this](int, const json& command) { return answer(command); },
              [this](const std::string& target, int) { return http(target); }) {}

  std::uint16_t port() const { return peer_.port(); }
  // Zero here is how the tests prove that a flow stopped before it even looked for a page.
  int http_requests() const { return peer_.http_requests(); }
  // This answer and the one for reads stand until replaced, while a queued write answer is used up
  // by one write.
  void answer_select(json value) { set(select_, std::move(value)); }
  void answer_read(json value) { set(read_, std::move(value)); }
  void queue_write(json value) {
    std::lock_guard lock(mutex_);
    writes_.push_back(std::move(value));
  }
  // Returns a copy made under the lock, so the caller's list does not change while the page takes
  // more writes. It is cumulative: a test that writes several times must compare from its own
  // starting size.
  std::vector<std::string> written() {
    std::lock_guard lock(mutex_);
    return written_;
  }

 private:
  tvq::theme::testing::HttpAnswer http(const std::string& target) {
    if (target == "/json/version") return {200, R"({"Browser":"Codex/26.715"})"};
    if (target == "/json/list") {
      // Lists a single page whose WebSocket address leads back to this same peer, so discovery and
      // commands meet in one object.
      return {200, json::array({tvq::theme::testing::target_entry("P", "app://codex/index.html", peer_.url("P"))})
                       .dump()};
    }
    return {404, "no"};
  }
  // The marker probe and the read are matched by their exact text, a write by a fragment because
  // its values differ. An evaluation that matches none of these gets the selection answer, so a
  // new kind of script needs its own branch above that fallback.
  std::vector<WsAction> answer(const json& command) {
    if (command.value("method", "") != "Runtime.evaluate") return {ws_text(reply_to(command, json::object()))};
    const std::string expression = command["params"]["expression"].get<std::string>();
    std::lock_guard lock(mutex_);
    if (expression == tvq::theme::MARKER_PROBE_SCRIPT) {
      return {ws_text(evaluated(command, tvq::theme::testing::probe_answer(true)))};
    }
    if (expression == tvq::theme::read_settings_expression()) return {ws_text(evaluated(command, read_))};
    if (expression.find("api.write(") != std::string::npos) {
      written_.push_back(expression);
      // Without a queued answer the write succeeds, so tests queue answers just for the writes
      // that should fail or that follow a failing one.
      json value = {{"ok", true}};
      if (!writes_.empty()) {
        value = std::move(writes_.front());
        writes_.pop_front();
      }
      return {ws_text(evaluated(command, value))};
    }
    return {ws_text(evaluated(command, select_))};
  }
  void set(json& slot, json value) {
    std::lock_guard lock(mutex_);
    slot = std::move(value);
  }

  // Guards the four fields below, which the peer's callbacks and the test both use.
  std::mutex mutex_;
  json select_ = {{"ok", true}, {"cached", true}, {"adapter", "26.715"}, {"url", "app://codex/assets/s.js"}};
  // The settings "from before" that a stash or an undo has to bring back: light, with nord as the
  // dark code theme.
  json read_ = {{"ok", true}, {"values", {{"appearanceTheme", "light"}, {"appearanceDarkCodeThemeId", "nord"}}}};
  std::deque<json> writes_;
  std::vector<std::string> written_;
  // Stays last: its callbacks use the fields above, so it must be built after them and destroyed
  // before them.
  ScriptedWsPeer peer_;
};

class SkinFlows : public ::testing::Test {
 protected:
  // "aurora" carries a native block that an apply accepts; "plain" has none and serves the
  // refusals.
  SkinFlows() {
    settings.codex_theme_store_dir = tvq::platform::path_to_utf8(store);
    tvq::theme::testing::loadable_skin(store / "aurora", "aurora", {{"codexTheme", tvq::test::applicable_native_block()}});
    tvq::theme::testing::loadable_skin(store / "plain", "plain");
    tvq::testing::write_file(paths.config, "model = \"o3\"\n");
  }
  // The body runs before any member is destroyed, so the runtime shuts down while the theme, the
  // page and the host its work refers to still exist. A Codex that a test started is closed after
  // that.
  ~SkinFlows() override {
    runtime.shutdown();
    (void)tvq::win_engine::close_managed_install_processes(0s, root);
  }

  // The flows look at `port`: the scripted page's unless a test says else.
  tvq::app::SkinFlowContext flow(std::uint16_t port) {
    // Each call makes a fresh context, but runtime and theme are the fixture's own, so what a flow
    // leaves in theme can be checked afterwards.
    tvq::app::SkinFlowContext made{.runtime = runtime,
                                   .theme = theme,
                                   .tasks = {.access = tvq::commands::codex_install_access(*host.state)}};
    // Short deadlines and a pause that does not wait keep the failing routes quick.
    made.tasks.access.close_deadline = 1s;
    made.tasks.access.pause = [](std::chrono::seconds) {};
    made.tasks.access.launch.proxy_pac_url = [] { return std::string(); };
    made.tasks.port = port;
    // The port stands in the tasks and in the limits; both must name the same one, or a flow would
    // start Codex with one port and wait for another.
    made.limits.port = port;
    // Room for about 15 probes at 100 ms before the port counts as not opened.
    made.limits.port_wait = 1500ms;
    made.limits.port_probe_every = 100ms;
    made.limits.injection_wait = 1s;
    // Only the live change's successes look for the page: a safety net.
    made.discovery = tvq::testing::connect_safety_net;
    return made;
  }
  // value() throws if the skin does not load or its block is refused, so a broken fixture fails
  // loudly here instead of giving an empty target.
  tvq::theme::NativeThemeTarget target() {
    return tvq::app::codex_theme_validation_error(tvq::theme::load_theme(store / "aurora").value()).value();
  }
  // Calls the live change directly, without the checks and the restart route of apply_theme. The
  // temporary context lasts until run_on_workers has the result, so the coroutine can use it
  // throughout.
  std::expected<void, ManagerError> hot(bool stash) {
    return tvq::test::run_on_workers(runtime, tvq::app::apply_native_settings_hot(flow(codex.port()), "aurora", target(), stash));
  }
  // Builds the text with the engine's own function; a write is compared as the complete script and
  // not by fragments.
  std::string expected_write(const tvq::records::SettingsList& pairs) {
    return tvq::theme::write_settings_expression(pairs).value();
  }

  // Comes first because root and store are computed from it during construction.
  tvq::test::SimulatedWindowsHost host;
  const fs::path root = host.default_install_root();
  const fs::path store = host.root() / "skins";
  const tvq::theme::NativeThemePaths paths = tvq::app::native_theme_paths().value();
  tvq::records::AppSettings settings;
  ScriptedCodex codex;
  tvq::commands::AsyncRuntime runtime{2, 2};
  tvq::app::ThemeRuntime theme;
};

TEST_F(SkinFlows, TheLiveChangeWritesTheSkinsSettingsAndKeepsTheFirstBackup) {
  ASSERT_FALSE(fs::exists(paths.backup));
  ASSERT_EQ(error_text(hot(false)), "ok");
  ASSERT_TRUE(fs::exists(paths.backup));
  const std::string backup = tvq::testing::read_file(paths.backup);
  // A vector of one: the change must reach the page in a single write that holds the skin's
  // settings.
  EXPECT_EQ(codex.written(), std::vector{expected_write(tvq::theme::codex_theme_native_settings(target()))});
  EXPECT_FALSE(tvq::app::read_try_on_stash()) << "an apply keeps no stash";

  // Changes the file between the two applies, so a second backup would differ from the first and
  // be noticed.
  tvq::testing::write_file(paths.config, "model = \"o3\"\nappearanceTheme = \"dark\"\n");
  ASSERT_EQ(error_text(hot(false)), "ok");
  EXPECT_EQ(tvq::testing::read_file(paths.backup), backup) << "the backup is made once";
}

TEST_F(SkinFlows, TryOnsStashTheSettingsFromBeforeTheFirstAndAStashThatCannotBeWrittenChangesNothing) {
  ASSERT_EQ(error_text(hot(true)), "ok");
  const auto stash = tvq::app::read_try_on_stash();
  ASSERT_TRUE(stash);
  EXPECT_EQ(stash->theme_id, "aurora");
  // Light and nord are the page's default read answer, not values of the skin.
  EXPECT_EQ(stash->settings.appearance_theme, "light");
  EXPECT_EQ(stash->settings.dark_code_id, "nord");
  const fs::path stash_file = tvq::app::try_on_stash_path().value();
  const std::string first = tvq::testing::read_file(stash_file);

  // The page now reports dark, as it would during a trial. If the second try-on stashed again, the
  // user's own settings would be lost.
  codex.answer_read({{"ok", true}, {"values", {{"appearanceTheme", "dark"}}}});
  ASSERT_EQ(error_text(hot(true)), "ok");
  EXPECT_EQ(tvq::testing::read_file(stash_file), first) << "the second try-on keeps the first stash";
  EXPECT_EQ(codex.written().size(), 2u);

  // A folder where the stash would go: its write fails before any write.
  fs::remove(stash_file);
  // The child folder keeps the path from being replaced by a file or removed as an empty folder.
  fs::create_directories(stash_file / "occupied");
  EXPECT_NE(error_text(hot(true)), "ok");
  // Still the two writes of the earlier try-ons: the stash has to be on disk before Codex is
  // changed.
  EXPECT_EQ(codex.written().size(), 2u) << "nothing was written into Codex";
}

TEST_F(SkinFlows, AFailedWriteIsUndoneWithTheSnapshotAndTheFirstErrorIsAnswered) {
  struct Case {
    json write_back;
    bool logged;
  };
  // The write back succeeds in the first case and fails in the second. The caller gets "denied"
  // both times; "storage gone" shows up in the log alone.
  const Case cases[] = {{json{{"ok", true}}, false}, {json{{"ok", false}, {"error", "storage gone"}}, true}};
  const auto skin_pairs = expected_write(tvq::theme::codex_theme_native_settings(target()));
  // Mirrors the page's default read answer, so the undo must write exactly these two settings'
  // snapshot.
  tvq::records::NativeSettingsSnapshot before;
  before.appearance_theme = "light";
  before.dark_code_id = "nord";
  for (const auto& c : cases) {
    tvq::testing::LogCapture log;
    // The list of writes runs on across the cases: 0 at the start of the first, 2 at the start of
    // the second.
    const auto already = codex.written().size();
    // Order matters: the first queued answer meets the skin's write, the second the undo.
    codex.queue_write({{"ok", false}, {"error", "appearanceLightChromeTheme: Error: denied"}});
    codex.queue_write(c.write_back);
    EXPECT_EQ(error_text(hot(false)),
              "update engine error: cdp: hot-import-unsupported: 写入外观设置: appearanceLightChromeTheme: Error: denied");
    const auto written = codex.written();
    ASSERT_EQ(written.size(), already + 2);
    EXPECT_EQ(written[already], skin_pairs);
    EXPECT_EQ(written[already + 1], expected_write(before.to_settings()));
    bool found = false;
    for (const auto& entry : log.entries()) {
      if (entry.line.find("原生设置写入失败且回写也失败: cdp: hot-import-unsupported: 写入外观设置: storage gone") !=
          std::string::npos) {
        found = entry.level == tvq::log::Level::Error && entry.target == "zorv_tessarin_lib::app::codex_theme";
      }
    }
    EXPECT_EQ(found, c.logged);
  }
}

TEST_F(SkinFlows, RefusalsComeBeforeCodexIsTouched) {
  const fs::path tx_root = host.sandbox.manager_data() / "codex-theme-native-tx";
  auto open_tx = [&] {
    return tvq::theme::ThemeTx::begin(tx_root, paths.config, "apply", std::string("aurora"), std::nullopt, true);
  };
  {
    // The handle goes at the end of this scope with its phase at ConfigCommitted, and the folder
    // it leaves makes the flows below refuse.
    auto tx = open_tx();
    ASSERT_TRUE(tx);
    ASSERT_TRUE(tx->set_phase(tvq::theme::TxPhase::ConfigCommitted));
  }
  // Apply and try-on must both refuse, since either could change a config that the open
  // transaction still has to settle.
  for (const bool apply_mode : {true, false}) {
    EXPECT_THAT(error_text(tvq::test::run_on_workers(runtime, tvq::app::apply_theme_with_restart(flow(codex.port()), settings, "aurora",
                                                                           apply_mode))),
                HasSubstr("存在未完结的原生主题事务"));
  }
  EXPECT_THAT(error_text(tvq::test::run_on_workers(runtime, tvq::app::apply_theme(flow(codex.port()), settings, "aurora"))),
              HasSubstr("存在未完结的原生主题事务"));
  // Otherwise the open transaction would be the answer to the next calls too and hide the refusals
  // they check.
  fs::remove_all(tx_root);

  const std::pair<std::string, std::string> cases[] = {
      {"plain", "update engine error: 该主题包没有 codexTheme 原生主题块，无法完整应用"},
      {"nowhere", "update engine error: 未找到主题: nowhere"},
  };
  for (const auto& [reference, refusal] : cases) {
    EXPECT_EQ(error_text(tvq::test::run_on_workers(runtime, tvq::app::apply_theme(flow(codex.port()), settings, reference))), refusal);
    EXPECT_EQ(error_text(tvq::test::run_on_workers(runtime, tvq::app::apply_theme_with_restart(flow(codex.port()), settings, reference,
                                                                         true))),
              refusal);
  }
  // Covers all the calls above: no request to the page, no backup and no started process.
  EXPECT_EQ(codex.http_requests(), 0);
  EXPECT_FALSE(fs::exists(paths.backup));
  EXPECT_FALSE(tvq::win_engine::managed_install_running(root).value_or(false));
}

TEST_F(SkinFlows, ACodexWithoutThePortIsStartedWithItAndAPortThatNeverOpensIsReported) {
  host.place_portable_codex(root, "26.715.0.0");
  const fs::path report = host.root() / "started.txt";
  tvq::testing::write_file(root / "Codex.steps",
                           fmt::format("output\n{}\nargs\nsleep\n60000\n", tvq::platform::path_to_utf8(report)));
  const std::uint16_t shut = shut_port();
  EXPECT_EQ(error_text(tvq::test::run_on_workers(runtime, tvq::app::apply_theme(flow(shut), settings, "aurora"))),
            "update engine error: Codex 已启动但调试端口未就绪");
  // A query that fails counts as not running and fails the expectation.
  EXPECT_TRUE(tvq::win_engine::managed_install_running(root).value_or(false));
  const auto lines = tvq::test::report_lines(report, 1);
  // The report holds arguments in encoded form, so the expected one is encoded the same way before
  // the search.
  EXPECT_NE(std::find(lines.begin(), lines.end(), tvq::test::hex_line(fmt::format("--remote-debugging-port={}", shut))),
            lines.end());
  EXPECT_FALSE(theme.skin) << "no daemon without the port";
}

TEST_F(SkinFlows, TheThemedLaunchAnswersFalseWithoutASkinOrAfterAWarnedFailure) {
  tvq::testing::LogCapture log;
  // No skin is chosen in the settings yet: the answer is false with no request, no daemon state
  // and not a single log line.
  EXPECT_FALSE(tvq::test::run_on_workers(runtime, tvq::app::launch_codex_themed(flow(codex.port()), settings)));
  EXPECT_FALSE(theme.skin);
  EXPECT_FALSE(theme.status);
  EXPECT_EQ(codex.http_requests(), 0);
  EXPECT_TRUE(log.entries().empty());

  settings.codex_theme = "plain";
  EXPECT_FALSE(tvq::test::run_on_workers(runtime, tvq::app::launch_codex_themed(flow(codex.port()), settings)));
  // The capture spans both launches, so one entry means that the first was silent and the second
  // warned once.
  const auto entries = log.entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].level, tvq::log::Level::Warn);
  EXPECT_EQ(entries[0].target, "zorv_tessarin_lib::app::codex_theme");
  // Compares the end of the line and leaves out whatever the log puts in front of the message.
  EXPECT_TRUE(entries[0].line.ends_with(
      "themed launch failed, falling back to plain launch: update engine error: 该主题包没有 codexTheme "
      "原生主题块，无法完整应用"))
      << entries[0].line;
}

}  // namespace skin_flows_test
