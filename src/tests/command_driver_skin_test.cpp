// The skin runtime's commands as the command driver runs them on a
// simulated Windows host: the status from a fresh start and with Codex
// running without its port, a cancel with Codex stopped, and with the
// stand-in Codex (Chromium) the try-on, its cancel through the page, the
// apply, the pause of the skin and the full restore. Linux only.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "codex-theme-engine/src/theme_daemon.h"
#include "codex-theme-engine/tests/stand_in_codex.h"
#include "src/app/windows/codex_install_access.h"
#include "src/commands/codex_running.h"
#include "src/app/core/settings_store.h"
#include "src/app/skins/try_on_stash.h"
#include "platform/path_text.h"
#include "src/tests/driver_session.h"
#include "src/tests/driver_skin_host.h"
#include "src/tests/stand_in_install.h"
#include "testing/chromium_page.h"
#include "testing/child_process.h"

namespace command_driver_skin_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using tvq::platform::path_to_utf8;

const std::string user_config = "model = \"o3\"\nappearanceTheme = \"light\"\n";
const json operation_running = {
    {"err", {{"code", "engine_error"}, {"message", "update engine error: 有正在进行的操作，请稍后再试"}}}};

class DriverSkins : public tvq::test::DriverSkinHost {
 protected:
  // The stand-in as the installed Codex, stopped, with the user's config.
  void place_stand_in() {
    port = tvq::test::place_stand_in_install(host);
    use_skin_port(port);
    choose(std::nullopt);
    tvq::testing::write_file(config(), user_config);
  }
  fs::path config() const { return tvq::app::native_theme_paths().value().config; }
  json page(const std::string& script) { return tvq::test::first_page_answer(client, port, script); }
  json stamp() { return page(std::string(tvq::theme::STAMP_PROBE_SCRIPT)); }
  // The status once the daemon shows `theme` in a page (or the last one).
  json status_showing(tvq::test::DriverSession& driver, const std::string& theme) {
    json status;
    for (int round = 0; round < 150; ++round) {
      status = driver.ok("codex_theme_status");
      const json& daemon = status["daemon"];
      if (daemon.is_object() && daemon["themeId"] == theme && daemon["connectedTargets"].get<int>() >= 1) break;
      std::this_thread::sleep_for(200ms);
    }
    return status;
  }
  // The page's stamp once it is gone (or what it is after the wait).
  json stamp_gone() {
    json now;
    for (int round = 0; round < 100; ++round) {
      now = stamp();
      if (!now.is_string()) break;
      std::this_thread::sleep_for(200ms);
    }
    return now;
  }
  std::optional<std::string> chosen() const { return tvq::app::load_settings().settings.codex_theme; }
  // The arguments of the stand-in's last start.
  json last_start_args() const {
    std::istringstream calls(tvq::testing::read_file(host.root() / "codex-state" / "calls.jsonl"));
    json last;
    for (std::string line; std::getline(calls, line);) last = json::parse(line, nullptr, false);
    return last.is_object() ? last["args"] : json();
  }
  // Another instance's install, until the returned holder goes.
  std::unique_ptr<tvq::testing::ChildProcess> hold_operation_lock() const {
    auto holder = std::make_unique<tvq::testing::ChildProcess>(
        std::vector<std::string>{TVQ_OPLOCK_HOLDER, path_to_utf8(host.sandbox.manager_data() / "operation.lock")});
    EXPECT_TRUE(holder->read_line().value_or("").starts_with("token "));
    return holder;
  }

  std::uint16_t port = 0;
  tvq::theme::testing::ClientPool client;
};

TEST_F(DriverSkins, StatusFromAFreshStartAndWithCodexRunningWithoutItsPort) {
  place_recording_codex();
  choose("aurora");
  // A trial an earlier run left open; the chosen skin keeps start-up from
  // settling it.
  ASSERT_TRUE(tvq::app::write_try_on_stash("plain", {}));
  {
    tvq::test::DriverSession driver;
    const json fresh = driver.ok("codex_theme_status", {{"version", 3}});
    EXPECT_EQ(fresh, json::parse(R"({"supported":true,"activeTheme":"aurora","daemon":null,"cdpReady":false,)"
                                 R"("codexRunning":false,"nativeBackupPresent":false,"storeDir":)" +
                                 json(path_to_utf8(store)).dump() + R"(,"tryOnStash":true,"recoveryRequired":false})"));
  }

  tvq::app::remove_try_on_stash();
  choose(std::nullopt);
  tvq::test::DriverSession driver;
  EXPECT_EQ(driver.ok("win_launch_codex"), json());
  EXPECT_FALSE(with_port(one_start()));
  const json running = driver.ok("codex_theme_status");
  EXPECT_EQ(running["codexRunning"], true);
  EXPECT_EQ(running["cdpReady"], false);
  EXPECT_GE(asked.load(), 1) << "the port was probed";
}

TEST_F(DriverSkins, ACancelWithCodexStoppedPutsTheStashIntoConfig) {
  place_recording_codex();
  choose("aurora");  // so that start-up leaves the trial to the cancel
  tvq::testing::write_file(config(), user_config);
  tvq::records::NativeSettingsSnapshot before;
  before.appearance_theme = "dark";
  ASSERT_TRUE(tvq::app::write_try_on_stash("aurora", before));
  tvq::test::DriverSession driver;
  const json cancelled = driver.ok("codex_theme_cancel");
  EXPECT_EQ(cancelled["tryOnStash"], false);
  EXPECT_EQ(cancelled["activeTheme"], "aurora");
  EXPECT_EQ(tvq::testing::read_file(config()), "model = \"o3\"\nappearanceTheme = \"dark\"\n");
  EXPECT_FALSE(tvq::app::read_try_on_stash());
  EXPECT_FALSE(fs::exists(report)) << "Codex was not started";
}

TEST_F(DriverSkins, ATryOnOnTheRunningStandInAndItsCancelThroughThePage) {
  if (const auto reason = tvq::testing::HeadlessChromium::missing_reason()) GTEST_SKIP() << *reason;
  place_stand_in();
  tvq::test::DriverSession driver;

  // By restart, the payload alone: Codex comes up with its port, no stash.
  const json restarted = driver.ok("codex_theme_try_on_restart", {{"themeRef", "plain"}});
  EXPECT_EQ(restarted["tryOnStash"], false);
  EXPECT_TRUE(restarted["activeTheme"].is_null());
  ASSERT_EQ(page(std::string(tvq::test::install_settings_global)), json(true));

  // An install holds the lock in another instance: the live try-on goes
  // ahead, the one that restarts Codex does not.
  {
    const auto holder = hold_operation_lock();
    EXPECT_EQ(driver.send("codex_theme_try_on_restart", {{"themeRef", "aurora"}}), operation_running);
    const json tried = driver.ok("codex_theme_try_on", {{"themeRef", "aurora"}});
    EXPECT_EQ(tried["tryOnStash"], true);
    EXPECT_TRUE(tried["activeTheme"].is_null());
  }
  const auto stash = tvq::app::read_try_on_stash();
  ASSERT_TRUE(stash);
  EXPECT_EQ(stash->theme_id, "aurora");
  EXPECT_EQ(stash->settings.appearance_theme, "light");
  EXPECT_EQ(page("window.__tvqStore.get('appearanceTheme')"), json("dark"));
  EXPECT_EQ(chosen(), std::nullopt);
  const json shown = status_showing(driver, "aurora");
  ASSERT_EQ(shown["daemon"]["themeId"], "aurora") << shown.dump();
  EXPECT_EQ(stamp(), shown["daemon"]["stamp"]);

  // The cancel writes the stashed values back through the page.
  const json cancelled = driver.ok("codex_theme_cancel");
  EXPECT_EQ(cancelled["tryOnStash"], false);
  EXPECT_EQ(page("window.__tvqStore.get('appearanceTheme')"), json("light"));
  EXPECT_FALSE(tvq::app::read_try_on_stash());
  EXPECT_FALSE(stamp_gone().is_string());

  // A skin without a native block is tried on visually only.
  const json visual = driver.ok("codex_theme_try_on", {{"themeRef", "plain"}});
  EXPECT_EQ(visual["tryOnStash"], false);
  EXPECT_FALSE(tvq::app::read_try_on_stash());
  EXPECT_EQ(tvq::testing::read_file(config()), user_config);
}

TEST_F(DriverSkins, AnApplyIsRecordedThePauseKeepsItAndTheFullRestoreUndoesIt) {
  if (const auto reason = tvq::testing::HeadlessChromium::missing_reason()) GTEST_SKIP() << *reason;
  place_stand_in();
  // A user who never started Codex: no Codex home until the skin.
  const fs::path home = config().parent_path();
  fs::remove_all(home);
  tvq::test::DriverSession driver;

  // Named by its folder; the settings keep the id the store gives.
  const json applied = driver.ok("codex_theme_apply", {{"themeRef", path_to_utf8(store / "aurora")}});
  EXPECT_EQ(applied["activeTheme"], "aurora");
  EXPECT_EQ(applied["nativeBackupPresent"], true);
  EXPECT_EQ(chosen(), "aurora");
  EXPECT_NE(tvq::testing::read_file(config()).find("appearanceTheme = \"dark\""), std::string::npos);
  EXPECT_TRUE(stamp().is_string());

  const json paused = driver.ok("codex_theme_off", {{"full", false}});
  EXPECT_EQ(paused["activeTheme"], "aurora");
  EXPECT_TRUE(paused["daemon"].is_object());
  EXPECT_FALSE(stamp_gone().is_string()) << "the skin left the page";
  EXPECT_EQ(chosen(), "aurora");

  // The next launch brings the chosen skin back, here live through the page.
  ASSERT_EQ(page(std::string(tvq::test::install_settings_global)), json(true));
  EXPECT_EQ(driver.ok("win_launch_codex"), json());
  EXPECT_TRUE(stamp().is_string());

  {
    const auto holder = hold_operation_lock();
    EXPECT_EQ(driver.send("codex_theme_off", {{"full", true}}), operation_running);
  }
  const json off = driver.ok("codex_theme_off", {{"full", true}});
  EXPECT_TRUE(off["activeTheme"].is_null());
  EXPECT_EQ(off["nativeBackupPresent"], false);
  EXPECT_EQ(off["tryOnStash"], false);
  EXPECT_EQ(chosen(), std::nullopt);
  EXPECT_FALSE(fs::exists(config())) << "the file the skin made went with it";
  EXPECT_TRUE(fs::is_directory(home)) << "the home stays as Codex would keep it";
  EXPECT_TRUE(tvq::app::is_codex_running(tvq::commands::codex_install_access(*host.state)));
  const json args = last_start_args();
  ASSERT_TRUE(args.is_array()) << args.dump();
  for (const auto& arg : args) EXPECT_FALSE(arg.get<std::string>().starts_with("--remote-debugging-port")) << arg;
}

}  // namespace command_driver_skin_test
