// The apply and the try-on by restart with the stand-in Codex (Chromium
// behind Codex's command line) as Codex.exe of an install on a simulated
// Windows host: a stopped Codex comes up with the port, a page that refuses
// the live change gets the cold apply, a page with the settings global gets
// the live one, and a skin without a native block is tried on by its
// payload alone. Linux only.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "codex-theme-engine/src/theme_daemon.h"
#include "codex-theme-engine/tests/skin_folder.h"
#include "codex-theme-engine/tests/stand_in_codex.h"
#include "codex-win-engine/src/windows_process.h"
#include "src/app/skins/native_theme_tx.h"
#include "src/app/skins/skin_flows.h"
#include "src/app/skins/try_on_stash.h"
#include "src/commands/async_runtime.h"
#include "src/commands/codex_running.h"
#include "platform/path_text.h"
#include "src/tests/simulated_windows_host.h"
#include "src/tests/stand_in_install.h"
#include "src/tests/skin_flow_fixtures.h"
#include "testing/chromium_page.h"
#include "testing/log_capture.h"
#include "testing/test_programs.h"

namespace skin_flows_chromium_test {

namespace fs = std::filesystem;
namespace asio = boost::asio;
using namespace std::chrono_literals;
using nlohmann::json;
using tvq::theme::testing::ClientPool;

TEST(SkinFlowsWithTheStandIn, AStoppedCodexGetsTheColdApplyThenTheLiveOneAndATryOnOfThePayloadAlone) {
  if (const auto reason = tvq::testing::HeadlessChromium::missing_reason()) GTEST_SKIP() << *reason;
  tvq::test::SimulatedWindowsHost host;
  const fs::path root = host.default_install_root();
  const std::uint16_t port = tvq::test::place_stand_in_install(host);

  const fs::path store = host.root() / "skins";
  tvq::theme::testing::loadable_skin(store / "aurora", "aurora",
                                     {{"codexTheme", tvq::test::applicable_native_block()}});
  tvq::theme::testing::loadable_skin(store / "plain", "plain");
  tvq::records::AppSettings settings;
  settings.codex_theme_store_dir = tvq::platform::path_to_utf8(store);
  const auto paths = tvq::app::native_theme_paths().value();
  tvq::testing::write_file(paths.config, "model = \"o3\"\n");

  // Codex goes last, after the daemon let go of its pages.
  const struct CloseCodex {
    fs::path root;
    ~CloseCodex() { (void)tvq::win_engine::close_managed_install_processes(20s, root); }
  } close_codex{root};
  tvq::commands::AsyncRuntime runtime(2, 2);
  tvq::app::ThemeRuntime theme;
  const tvq::test::DaemonShutdown daemon_shutdown(runtime, theme);
  tvq::app::SkinFlowContext flow{.runtime = runtime,
                                 .theme = theme,
                                 .tasks = {.access = tvq::commands::codex_install_access(*host.state)}};
  flow.tasks.access.pause = [](std::chrono::seconds) {};
  flow.tasks.access.launch.proxy_pac_url = [] { return std::string(); };
  flow.tasks.port = port;
  flow.limits.port = port;
  flow.limits.port_wait = 90s;  // Chromium starts slowly on a busy machine
  flow.limits.injection_wait = 60s;
  flow.discovery = 30s;

  // Not running: started with the port; the fixture page has neither the
  // global nor Codex's settings module, so the cold apply decides.
  tvq::testing::LogCapture log;
  const auto cold = tvq::test::run_on_workers(runtime, tvq::app::apply_theme(flow, settings, "aurora"));
  ASSERT_TRUE(cold) << cold.error().display();
  bool warned = false;
  for (const auto& entry : log.entries()) {
    if (entry.line.find("热应用失败，降级为停机写 config.toml: ") != std::string::npos &&
        entry.line.find("定位设置接口") != std::string::npos) {
      warned = entry.level == tvq::log::Level::Warn;
    }
  }
  EXPECT_TRUE(warned);
  EXPECT_THAT(tvq::testing::read_file(paths.config), ::testing::HasSubstr("appearanceTheme = \"dark\""));
  EXPECT_FALSE(tvq::theme::any_tx_folder(tvq::app::native_tx_root().value())) << "the journal committed";
  const auto status = tvq::test::run_on_workers(runtime, tvq::app::read_daemon_status(theme));
  ASSERT_TRUE(status && status->stamp);
  ClientPool client;
  const auto page = [&](const std::string& script) { return tvq::test::first_page_answer(client, port, script); };
  EXPECT_EQ(page(std::string(tvq::theme::STAMP_PROBE_SCRIPT)), *status->stamp);

  // Running with the port and the global in its page: the live change.
  ASSERT_EQ(page(std::string(tvq::test::install_settings_global)), json(true));
  ASSERT_TRUE(tvq::app::write_try_on_stash("plain", {}));
  const std::string config_before = tvq::testing::read_file(paths.config);
  const auto live = tvq::test::run_on_workers(runtime, tvq::app::apply_theme(flow, settings, "aurora"));
  ASSERT_TRUE(live) << live.error().display();
  EXPECT_EQ(page("window.__tvqStore.get('appearanceDarkCodeThemeId')"), json("one-dark"));
  EXPECT_EQ(page("window.__tvqStore.get('appearanceTheme')"), json("dark"));
  EXPECT_TRUE(fs::exists(paths.backup));
  EXPECT_FALSE(tvq::app::read_try_on_stash()) << "the apply settles the trial";
  EXPECT_EQ(tvq::testing::read_file(paths.config), config_before) << "the live path leaves config.toml alone";

  // A skin without a native block is tried on by restart, payload only.
  const auto tried = tvq::test::run_on_workers(runtime, tvq::app::apply_theme_with_restart(flow, settings, "plain", false));
  ASSERT_TRUE(tried) << tried.error().display();
  EXPECT_EQ(tvq::testing::read_file(paths.config), config_before);
  EXPECT_FALSE(tvq::app::read_try_on_stash());
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  bool shown = false;
  while (!shown && std::chrono::steady_clock::now() < deadline) {
    const auto now = tvq::test::run_on_workers(runtime, tvq::app::read_daemon_status(theme));
    shown = tvq::app::injection_confirmed(now, "plain");
    if (!shown) std::this_thread::sleep_for(200ms);
  }
  EXPECT_TRUE(shown);
}

}  // namespace skin_flows_chromium_test
