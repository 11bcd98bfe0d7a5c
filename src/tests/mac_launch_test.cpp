// mac_launch_codex on a simulated Mac: what the stand-in `open` is started
// with (arguments and the environment it alone receives), when the
// updater switch is applied, the failures the front end sees, and that the
// launch neither waits for `open` nor leaves it unreaped.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/app/core/settings_store.h"
#include "src/errors/command_error.h"
#include "platform/path_text.h"
#include "src/tests/log_capture.h"
#include "src/tests/mac_command_world.h"
#include "testing/process.h"

namespace mac_launch_test {

namespace fs = std::filesystem;
using nlohmann::json;
using tvq::errors::ManagerError;
using tvq::test::eventually;
using tvq::test::MacCommandWorld;

// Runs the mac_launch_codex command in a MacCommandWorld and compares its answer with what the
// launch left behind: the recorded tool calls, the record each started `open` writes about itself,
// and the user's persistent environment. A case first places a bundle, then sets the updater
// setting or a fault, and only then calls the command. Because the command answers while `open`
// may still be starting, launch records are polled with eventually and never read straight after
// the call.
constexpr const char* pac_address = "http://127.0.0.1:19443/proxy.pac";

// Loads the stored settings and changes one field, so the others are saved back as they were. A
// failed save ends only this helper: the test is marked failed, but its caller goes on.
void set_updater_off(bool off) {
  auto settings = tvq::app::load_settings().settings;
  settings.disable_codex_self_updates = off;
  ASSERT_TRUE(tvq::app::save_settings(settings).has_value());
}

// The expected answer goes through from_manager_error, so its code and message follow the
// product's own conversion instead of a copy kept here.
tvq::commands::Answer engine_failure(std::string text) {
  const auto record = tvq::errors::from_manager_error(ManagerError::engine(std::move(text)));
  return tvq::test::err_record(record.code, record.message);
}

// The first element of a recorded call is the tool's name; the rest are its arguments as passed.
std::vector<std::vector<std::string>> open_calls(const MacCommandWorld& w) {
  std::vector<std::vector<std::string>> calls;
  for (auto& call : w.host.tool_calls()) {
    if (call.front() == "open") calls.push_back(std::move(call));
  }
  return calls;
}

TEST(MacLaunch, OpenGetsTheBundleTheLanguageAndThePacAddressTheChildAloneTheUpdaterSwitch) {
  // In the third case the manager itself runs with "false" while the setting leaves the updater
  // on. The child must then see no variable at all, which shows that an inherited value is not
  // passed on.
  const struct {
    bool updater_off;
    std::string pac;
    std::optional<std::string> inherited;  // the manager's own CODEX_SPARKLE_ENABLED
  } cases[] = {
      {true, pac_address, std::nullopt},
      {true, "", std::nullopt},
      {false, pac_address, "false"},
      {false, "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "updater off " << c.updater_off << " pac " << c.pac);
    // A new world for each case keeps the later count of exactly one launch true.
    MacCommandWorld w([pac = c.pac] { return pac; });
    w.host.sandbox.set_env("CODEX_SPARKLE_ENABLED", c.inherited);
    w.host.place_codex(w.host.applications() / "Codex.app");
    set_updater_off(c.updater_off);

    EXPECT_EQ(w.call("mac_launch_codex").answer, tvq::test::ok("null"));
    ASSERT_TRUE(eventually([&] { return w.host.launches().size() == 1; }));
    // An empty PAC address does not drop the argument: `open` still gets "--proxy-pac-url=" with
    // nothing after the sign. What follows --args is handed to Codex, so the order matters.
    EXPECT_EQ(open_calls(w), (std::vector<std::vector<std::string>>{
                                 {"open", "-n", "-a", w.system_codex(), "--args", "--lang=zh-CN",
                                  "--proxy-pac-url=" + c.pac}}));
    const json launch = w.host.launches().front();
    EXPECT_EQ(launch["CODEX_SPARKLE_ENABLED"], c.updater_off ? json("false") : json(nullptr));
    // Persisted for Codex started elsewhere only when asked; the manager's
    // own environment is never changed.
    EXPECT_EQ(w.host.user_environment->value("CODEX_SPARKLE_ENABLED"),
              c.updater_off ? std::optional<std::string>("false") : std::nullopt);
    // An absent value alone could also mean a write that cleared it; this tells the two apart.
    EXPECT_EQ(w.host.user_environment->written(), c.updater_off);
    EXPECT_EQ(tvq::testing::process_env("CODEX_SPARKLE_ENABLED"), c.inherited);
  }
}

TEST(MacLaunch, FailuresStopBeforeOrAtOpen) {
  MacCommandWorld w;
  // No bundle has been placed yet, so the lookup itself fails.
  EXPECT_EQ(w.call("mac_launch_codex").answer, engine_failure("没有可打开的 Codex"));

  w.host.place_codex(w.host.applications() / "Codex.app");
  // The persistent environment is written only with the updater switched off, so the fault set
  // next needs this to be reached.
  set_updater_off(true);
  w.host.user_environment->fail_with("access denied");
  const auto refused = w.call("mac_launch_codex").answer;
  ASSERT_TRUE(refused.has_value());
  EXPECT_FALSE(refused->ok);
  EXPECT_EQ(json::parse(refused->json)["message"], "update engine error: set user environment failed: access denied");
  EXPECT_TRUE(open_calls(w).empty());

  w.host.user_environment->stop_failing();
  // With the environment working again the launch gets as far as starting `open`, whose program is
  // now gone.
  fs::remove(tvq::testing::stand_in_mac_tool_path(w.host.tools_folder(), tvq::mac_engine::MacTool::Open));
  tvq::testing::LogCapture logs;
  const auto missing = w.call("mac_launch_codex").answer;
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(missing->ok);
  const std::string message = json::parse(missing->json)["message"];
  EXPECT_TRUE(message.starts_with("update engine error: 打开 Codex 失败: ")) << message;
  bool warned = false;
  for (const auto& entry : logs.entries()) {
    warned = warned || (entry.level == tvq::log::Level::Warn && entry.line.contains("macOS launch Codex failed error="));
  }
  EXPECT_TRUE(warned);
}

TEST(MacLaunch, AnswersWithoutWaitingForOpenAndLeavesNoZombie) {
  MacCommandWorld w;
  w.host.place_codex(w.host.applications() / "Codex.app");
  tvq::testing::write_file(w.host.tools_folder() / "open.hold", "");

  EXPECT_EQ(w.call("mac_launch_codex").answer, tvq::test::ok("null"));
  ASSERT_TRUE(eventually([&] { return w.host.launches().size() == 1; }));
  const auto pid = w.host.launches().front()["pid"].get<unsigned long>();
  // Still held: the answer came while `open` ran.
  EXPECT_TRUE(tvq::testing::process_alive(pid));

  // Removed before the skip below, so that the held process can end on hosts without /proc too.
  fs::remove(w.host.tools_folder() / "open.hold");
  const fs::path entry = fs::path("/proc") / std::to_string(pid);
  if (tvq::testing::running_under_wine() || !fs::exists("/proc/self")) {
    GTEST_SKIP() << "no /proc to see a zombie in";
  }
  // Reaped, not merely ended: a zombie keeps its /proc entry.
  EXPECT_TRUE(eventually([&] { return !fs::exists(entry); }));
}

}  // namespace mac_launch_test
