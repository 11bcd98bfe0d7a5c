// Starting the detected Codex on a simulated Windows host: a real portable
// copy (the test program) started from a sandbox folder, the packaged one
// through the recorded activation, the self-update switch before either.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "codex-win-engine/src/windows_process.h"
#include "records/provenance_records.h"
#include "src/app/core/paths.h"
#include "src/app/core/provenance.h"
#include "src/app/core/settings_store.h"
#include "src/app/windows/win_update.h"
#include "src/commands/update_context.h"
#include "platform/path_text.h"
#include "src/tests/report_lines.h"
#include "testing/deadlines.h"
#include "src/tests/simulated_windows_host.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tvq::errors::ManagerError;
using tvq::platform::path_to_utf8;

class WindowsLaunch : public ::testing::Test {
 protected:
  ~WindowsLaunch() override { (void)tvq::win_engine::close_managed_install_processes(0s, root); }

  void keep_updater_off(bool off) {
    auto settings = tvq::app::default_settings(world.state->host);
    settings.disable_codex_self_updates = off;
    ASSERT_TRUE(tvq::app::save_settings(settings, tvq::app::manager_data_dir()).has_value());
  }

  // A portable Codex at the install root that follows `steps` when started.
  void place_codex(const std::vector<std::string>& steps) {
    world.place_portable_codex(root, "26.1.0.0");
    std::string lines;
    for (const auto& step : steps) lines += step + "\n";
    tvq::testing::write_file(root / "Codex.steps", lines);
  }
  std::vector<std::string> reporting_steps() const {
    return {"output", path_to_utf8(report), "args", "env", "CODEX_SPARKLE_ENABLED", "sleep", "60000"};
  }

  std::expected<void, ManagerError> launch(
      std::chrono::nanoseconds early_exit_window = tvq::win_engine::codex_early_exit_window) {
    return tvq::app::launch_windows_codex(tvq::commands::windows_update_context(*world.state),
                                          {world.state->codex_self_update, world.state->msix_activator,
                                           world.state->i18n_proxy_pac_url, early_exit_window});
  }

  std::vector<std::string> report_lines(std::size_t count) const { return tvq::test::report_lines(report, count); }

  static std::string hex(std::string_view text) {
    std::string out;
    for (const unsigned char c : text) out += fmt::format("{:02x}", c);
    return out;
  }

  tvq::test::SimulatedWindowsHost world;
  const fs::path root = world.default_install_root();
  const fs::path report = world.root() / "launched.txt";
};

TEST_F(WindowsLaunch, NothingDetectedLeavesTheSwitchAlone) {
  keep_updater_off(true);
  const auto launched = launch();
  ASSERT_FALSE(launched);
  EXPECT_EQ(launched.error(), ManagerError::engine("没有可打开的 Codex"));
  EXPECT_FALSE(world.user_environment->written());
  EXPECT_EQ(world.state->codex_self_update.applied(), std::nullopt);
}

TEST_F(WindowsLaunch, PortableCodexStartsFromItsFolderWithTheUpdaterOff) {
  keep_updater_off(true);
  place_codex(reporting_steps());
  const auto launched = launch();
  ASSERT_TRUE(launched) << launched.error().display();
  // The simulated host's proxy does not listen: the PAC address is passed empty.
  EXPECT_EQ(report_lines(3),
            (std::vector<std::string>{hex("--lang=zh-CN"), hex("--proxy-pac-url="), "CODEX_SPARKLE_ENABLED=false"}));
  EXPECT_EQ(world.user_environment->value("CODEX_SPARKLE_ENABLED"), "false");
  EXPECT_EQ(tvq::win_engine::managed_install_running(root), true);
}

TEST_F(WindowsLaunch, AnUnrecordedInstallStartsAndTheUpdaterSettingOffLeavesTheVariableAlone) {
  keep_updater_off(false);
  place_codex(reporting_steps());
  ASSERT_TRUE(launch());
  EXPECT_EQ(report_lines(3),
            (std::vector<std::string>{hex("--lang=zh-CN"), hex("--proxy-pac-url="), "CODEX_SPARKLE_ENABLED unset"}));
  EXPECT_FALSE(world.user_environment->written());
}

TEST_F(WindowsLaunch, AChildGetsTheSwitchAsLastApplied) {
  // The manager may have inherited the variable; once the switch was turned
  // on, Codex must not see the old value.
  world.sandbox.set_env("CODEX_SPARKLE_ENABLED", "false");
  ASSERT_TRUE(tvq::app::set_codex_self_update_env(world.state->codex_self_update, false));
  keep_updater_off(false);
  place_codex(reporting_steps());
  ASSERT_TRUE(launch());
  EXPECT_EQ(report_lines(3).back(), "CODEX_SPARKLE_ENABLED unset");
}

TEST_F(WindowsLaunch, AFailedSwitchStopsTheLaunch) {
  keep_updater_off(true);
  place_codex(reporting_steps());
  world.user_environment->fail_with("access denied");
  const auto launched = launch();
  ASSERT_FALSE(launched);
  EXPECT_EQ(launched.error(), ManagerError::engine("set user environment failed: access denied"));
  // The launch waits for a started Codex to settle, so one would be seen here.
  EXPECT_FALSE(fs::exists(report));
  EXPECT_EQ(tvq::win_engine::managed_install_running(root), false);
}

TEST_F(WindowsLaunch, ACodexThatExitsAtOnceFailsWithItsExitCode) {
  keep_updater_off(false);
  place_codex({"exit", "3"});
  // The launch's wait ends when the copy exits; the wide window keeps a slow
  // start under Wine from passing for a copy that lived.
  const auto launched = launch(tvq::testing::total_safety_net);
  ASSERT_FALSE(launched);
  EXPECT_EQ(launched.error(), ManagerError::engine("io error: Codex exited immediately after launch (exit=3)"));
}

TEST_F(WindowsLaunch, APackagedCodexIsActivated) {
  keep_updater_off(true);
  const fs::path package = world.root() / "WindowsApps" / "OpenAI.Codex_26.2";
  fs::create_directories(package);
  world.register_package(package, "26.2.0.0");
  ASSERT_TRUE(launch());
  EXPECT_EQ(world.activations(), (std::vector<std::vector<std::string>>{
                                     {std::string(tvq::test::simulated_family_name) + "!App",
                                      "--lang=zh-CN --proxy-pac-url="}}));
  EXPECT_EQ(world.user_environment->value("CODEX_SPARKLE_ENABLED"), "false");
}

}  // namespace
