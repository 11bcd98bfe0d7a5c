// The cold apply end to end: the stand-in Codex (Chromium behind Codex's
// command line) as Codex.exe of an install on a simulated Windows host. It
// is stopped, config.toml gets the skin's units, it comes back with the
// DevTools port, the daemon shows the skin and the transaction commits.
// Also the port wait against an endpoint that answers late. Linux only.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "codex-theme-engine/src/theme.h"
#include "codex-theme-engine/src/theme_daemon.h"
#include "codex-theme-engine/tests/skin_folder.h"
#include "codex-theme-engine/tests/stand_in_codex.h"
#include "codex-win-engine/src/windows_process.h"
#include "src/app/skins/native_theme_tx.h"
#include "src/app/skins/themed_session.h"
#include "src/app/skins/try_on_stash.h"
#include "src/commands/async_runtime.h"
#include "src/commands/codex_running.h"
#include "platform/path_text.h"
#include "src/tests/simulated_windows_host.h"
#include "src/tests/stand_in_install.h"
#include "src/tests/skin_flow_fixtures.h"
#include "testing/chromium_page.h"
#include "testing/loopback_http_server.h"
#include "testing/test_programs.h"

namespace themed_session_chromium_test {

namespace fs = std::filesystem;
namespace asio = boost::asio;
using namespace std::chrono_literals;
using tvq::theme::testing::ClientPool;

TEST(PortWait, AnEndpointThatAnswersLateStillPasses) {
  std::atomic<int> asked{0};
  tvq::testing::LoopbackHttpServer endpoint([&](const tvq::testing::HttpRequest&) {
    if (++asked < 4) return tvq::testing::HttpReply{.status = 503, .body = "starting"};
    return tvq::testing::HttpReply{.status = 200, .body = R"({"Browser":"Codex/1"})"};
  });
  tvq::commands::AsyncRuntime runtime(2, 1);
  EXPECT_TRUE(tvq::test::run_on_workers(runtime, tvq::app::wait_debug_port(endpoint.port(), 5s, 50ms)));
  EXPECT_GE(asked.load(), 4);
  runtime.shutdown();
}

// A skin applied cold on the stand-in: the daemon's own limits are the
// shipped ones, only the waits for Chromium to come up are longer.
void expect_cold_apply_commits(const std::function<void(const tvq::theme::testing::SkinFolder&)>& dress) {
  tvq::test::SimulatedWindowsHost host;
  const fs::path root = host.default_install_root();
  const std::uint16_t port = tvq::test::place_stand_in_install(host);

  const tvq::theme::testing::SkinFolder skin(host.root() / "skins" / "aurora");
  dress(skin);
  const auto paths = tvq::app::native_theme_paths().value();
  tvq::testing::write_file(paths.config, "model = \"o3\"\n");
  ASSERT_TRUE(tvq::app::write_try_on_stash("aurora", {}));

  tvq::app::SkinTaskContext context{.access = tvq::commands::codex_install_access(*host.state)};
  context.access.pause = [](std::chrono::seconds) {};
  context.access.launch.proxy_pac_url = [] { return std::string(); };
  context.port = port;
  tvq::app::ThemeSessionLimits limits;
  limits.port = port;
  limits.port_wait = 90s;  // Chromium starts slowly on a busy machine
  limits.injection_wait = 60s;
  tvq::theme::NativeThemeTarget target;
  target.appearance_theme = tvq::theme::AppearanceTheme::Dark;

  tvq::commands::AsyncRuntime runtime(2, 2);
  tvq::app::ThemeRuntime theme;
  const auto applied = tvq::test::run_on_workers(runtime, tvq::app::run_themed_codex_session(runtime, theme, context, skin.dir(), "aurora",
                                                                       {}, target, limits));
  EXPECT_TRUE(applied) << applied.error().display();
  EXPECT_THAT(tvq::testing::read_file(paths.config), ::testing::HasSubstr("appearanceTheme = \"dark\""));
  EXPECT_FALSE(tvq::theme::any_tx_folder(tvq::app::native_tx_root().value()));
  EXPECT_TRUE(tvq::app::unfinished_native_tx_error());
  EXPECT_FALSE(tvq::app::read_try_on_stash());
  const auto status = tvq::test::run_on_workers(runtime, tvq::app::read_daemon_status(theme));
  ASSERT_TRUE(status && status->stamp);

  // The page shows the daemon's stamp.
  ClientPool client;
  const auto shown = tvq::test::first_page_answer(client, port, std::string(tvq::theme::STAMP_PROBE_SCRIPT));
  EXPECT_EQ(shown, *status->stamp);

  // The daemon ends after its round once the handle lets go; the runtime
  // goes down only after that.
  tvq::test::release_daemon_and_wait(runtime, theme);
  runtime.shutdown();
  (void)tvq::win_engine::close_managed_install_processes(20s, root);
}

TEST(ColdApplyWithTheStandIn, CodexComesBackWithThePortShowsTheSkinAndTheChangeCommits) {
  if (const auto reason = tvq::testing::HeadlessChromium::missing_reason()) GTEST_SKIP() << *reason;
  expect_cold_apply_commits([](const tvq::theme::testing::SkinFolder& skin) {
    tvq::theme::testing::SkinFolder(skin.dir()).manifest(tvq::theme::testing::minimal_manifest("aurora"))
        .text("theme.css", "body{color:red}");
  });
}

// Images up to the whole asset budget make a payload of some 33.6 MB,
// which the page takes longer to apply than the plain command limit on a
// loaded machine.
TEST(ColdApplyWithTheStandIn, ASkinAtItsWholeAssetBudgetIsConfirmed) {
  if (const auto reason = tvq::testing::HeadlessChromium::missing_reason()) GTEST_SKIP() << *reason;
  expect_cold_apply_commits([](const tvq::theme::testing::SkinFolder& skin) {
    tvq::theme::testing::SkinFolder folder(skin.dir());
    nlohmann::json assets = nlohmann::json::object();
    std::uint64_t total = 0;
    for (int n = 0; total + tvq::theme::max_asset_bytes <= tvq::theme::max_total_asset_bytes; ++n) {
      const std::string name = fmt::format("a{}", n);
      folder.sized("assets/" + name + ".png", tvq::theme::max_asset_bytes);
      assets[name] = "assets/" + name + ".png";
      total += tvq::theme::max_asset_bytes;
    }
    folder.sized("assets/intro.mp4", tvq::theme::max_total_asset_bytes - total);
    nlohmann::json manifest = tvq::theme::testing::minimal_manifest("aurora");
    manifest["assets"] = assets;
    manifest["motionAssets"] = {{"intro-video", "assets/intro.mp4"}};
    folder.manifest(manifest).text("theme.css", "body{color:red}");
  });
}

}  // namespace themed_session_chromium_test
