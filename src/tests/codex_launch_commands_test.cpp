// The Mac launch and restart commands over recording steps (the Mac
// flavour's Codex is not reachable from here): which of the themed and the
// plain step runs, in which order, and what the front end is answered.
// The Windows launch's routes are in launch_commands_test.

#include <gtest/gtest.h>

#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "src/app/core/settings_store.h"
#include "src/tests/command_world.h"
#include "testing/log_capture.h"
#include "testing/sandbox.h"

namespace codex_launch_commands_test {

using tvq::app::Arch;
using tvq::app::HostInfo;
using tvq::app::Platform;
using tvq::errors::ManagerError;
using tvq::records::AppSettings;
using tvq::test::CommandWorld;
using tvq::test::err_record;
using tvq::test::ok;
using Outcome = std::expected<void, ManagerError>;

// Links the fixture's replaced steps with the tests: a test sets the results before a call, and
// the steps add their names to the list in the order they ran. The lock guards only that list.
struct Steps {
  std::mutex mutex;
  std::vector<std::string> taken;
  bool themed_launch = false;
  // A default-constructed result is a success, so a test sets only the failures it needs.
  Outcome themed_restart;
  // Shared by the plain launch and the plain restart; the recorded name tells which of them ran.
  Outcome plain;
  void take(std::string step) {
    std::lock_guard lock(mutex);
    taken.push_back(std::move(step));
  }
};

// The settings are taken by value because a coroutine may run after its caller's copy is gone. The
// steps are a reference and must outlive the call, which the fixture ensures. A missing skin is
// recorded as "-".
boost::asio::awaitable<bool> recorded_launch(Steps& steps, AppSettings settings) {
  steps.take("themed launch " + settings.codex_theme.value_or("-"));
  co_return steps.themed_launch;
}

boost::asio::awaitable<Outcome> recorded_restart(Steps& steps, std::string reference) {
  steps.take("themed restart " + reference);
  co_return steps.themed_restart;
}

class MacLaunchCommands : public ::testing::Test {
 protected:
  MacLaunchCommands() {
    auto& seams = world.context.codex_launch;
    // The lambda is not a coroutine itself; it calls one and passes what that needs as parameters.
    // A coroutine lambda would reach its captures through the lambda object, which would then have
    // to live until the coroutine ends.
    seams.themed_launch = [this](tvq::commands::CommandContext&, AppSettings settings) {
      return recorded_launch(steps, std::move(settings));
    };
    seams.themed_restart = [this](tvq::commands::CommandContext&, AppSettings, std::string reference) {
      return recorded_restart(steps, std::move(reference));
    };
    seams.mac_plain_launch = [this](const tvq::state::ManagerState&) {
      steps.take("plain launch");
      return steps.plain;
    };
    seams.mac_plain_restart = [this](const tvq::state::ManagerState&) {
      steps.take("plain restart");
      return steps.plain;
    };
  }
  // Writes the choice to the settings on disk, where the commands pick it up on their next call.
  void choose(std::optional<std::string> skin) {
    AppSettings settings = tvq::app::default_settings(world.manager.host);
    settings.codex_theme = std::move(skin);
    ASSERT_TRUE(tvq::app::save_settings(settings));
  }

  // Declared before the world, so the world is built and destroyed while the sandbox is in place.
  tvq::testing::Sandbox sandbox;
  CommandWorld world{HostInfo::make(Platform::Macos, Arch::Arm64)};
  Steps steps;
};

TEST_F(MacLaunchCommands, TheLaunchTriesTheSkinFirstAndStartsPlainlyWhenItDidNotOpenCodex) {
  struct Case {
    std::optional<std::string> skin;
    bool themed;
    Outcome plain;
    std::vector<std::string> taken;
    tvq::commands::Answer answer;
  };
  // Without a skin the themed step is still asked, and its false leads to the plain launch. A
  // plain failure becomes the answer, as the last row shows.
  const Case cases[] = {
      {"aurora", true, {}, {"themed launch aurora"}, ok("null")},
      {"aurora", false, {}, {"themed launch aurora", "plain launch"}, ok("null")},
      {std::nullopt, false, {}, {"themed launch -", "plain launch"}, ok("null")},
      {std::nullopt, false, std::unexpected(ManagerError::engine("打开 Codex 失败: gone")),
       {"themed launch -", "plain launch"}, err_record("engine_error", "update engine error: 打开 Codex 失败: gone")},
  };
  for (const auto& c : cases) {
    choose(c.skin);
    steps.taken.clear();
    steps.themed_launch = c.themed;
    steps.plain = c.plain;
    EXPECT_EQ(world.call("mac_launch_codex").answer, c.answer);
    EXPECT_EQ(steps.taken, c.taken);
  }
}

TEST_F(MacLaunchCommands, AFailedThemedRestartIsWarnedAndFollowedByExactlyOnePlainRestart) {
  struct Case {
    std::optional<std::string> skin;
    Outcome themed;
    Outcome plain;
    std::vector<std::string> taken;
    tvq::commands::Answer answer;
    bool warned;
  };
  const auto refused = std::unexpected(ManagerError::engine("Codex 已启动但调试端口未就绪"));
  // Unlike the launch, a restart without a skin skips the themed step. When both steps fail, the
  // answer carries the plain restart's error, and the themed one appears only in the log.
  const Case cases[] = {
      {"aurora", {}, {}, {"themed restart aurora"}, ok("null"), false},
      {"aurora", refused, {}, {"themed restart aurora", "plain restart"}, ok("null"), true},
      {"aurora", refused, std::unexpected(ManagerError::internal("join: lost")),
       {"themed restart aurora", "plain restart"}, err_record("internal_error", "join: lost"), true},
      {std::nullopt, {}, {}, {"plain restart"}, ok("null"), false},
  };
  for (const auto& c : cases) {
    choose(c.skin);
    steps.taken.clear();
    steps.themed_restart = c.themed;
    steps.plain = c.plain;
    // A new capture per round keeps a warning from an earlier row out of this one.
    tvq::testing::LogCapture log;
    EXPECT_EQ(world.call("mac_restart_codex").answer, c.answer);
    EXPECT_EQ(steps.taken, c.taken);
    bool warned = false;
    for (const auto& entry : log.entries()) {
      // Level, target and the end of the text must match in one and the same entry. Rows without a
      // themed failure expect no such entry.
      warned = warned || (entry.level == tvq::log::Level::Warn &&
                          entry.target == "zorv_tessarin_lib::app::codex_theme" &&
                          entry.line.ends_with("themed restart failed, falling back to plain restart: update engine "
                                               "error: Codex 已启动但调试端口未就绪"));
    }
    EXPECT_EQ(warned, c.warned);
  }
}

TEST_F(MacLaunchCommands, EveryOtherHostIsRefusedBeforeAnyStep) {
  choose("aurora");
  for (const auto platform : {Platform::Windows, Platform::Linux, Platform::Unknown}) {
    CommandWorld other(HostInfo::make(platform, Arch::X64));
    // The other host gets the same recording steps, so a step that ran in spite of the refusal
    // would show up in the list checked at the end.
    other.context.codex_launch = world.context.codex_launch;
    for (const char* command : {"mac_launch_codex", "mac_restart_codex"}) {
      EXPECT_EQ(other.call(command).answer,
                err_record("unsupported_platform", "the current platform is not supported yet"));
    }
  }
  EXPECT_TRUE(steps.taken.empty());
}

}  // namespace codex_launch_commands_test
