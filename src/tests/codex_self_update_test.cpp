/*
 * Checks how the user environment variable that turns off Codex's own updates is kept in step with
 * the stored setting, using a fake environment that records its writes and can be told to fail.
 * CodexSelfUpdateSwitch writes the variable and remembers the last value that went through, from
 * which it derives the changes for child processes. Changing the setting sets the switch first and
 * saves second, putting the switch back if the save fails. After a failed install the earlier
 * policy is restored, and the install error is returned, joined by the restore error if there is
 * one.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "src/app/windows/codex_self_update.h"
#include "src/app/core/json_store.h"
#include "src/app/core/settings_store.h"
#include "src/commands/self_update_policy.h"
#include "src/errors/manager_error.h"
#include "src/state/manager_state.h"
#include "src/tests/command_world.h"
#include "src/tests/user_environment_fake.h"
#include "testing/log_capture.h"
#include "testing/sandbox.h"

namespace {

namespace fs = std::filesystem;
using tvq::app::CodexSelfUpdateSwitch;
using tvq::app::EnvironmentChange;
using tvq::errors::ManagerError;
using tvq::test::FakeUserEnvironment;
using tvq::test::switch_off;
using tvq::test::switch_on;

const tvq::app::HostInfo windows_host = tvq::app::HostInfo::make(tvq::app::Platform::Windows, tvq::app::Arch::X64);

// atomic_write fails at its first step, as on a full disk.
tvq::app::FileOps failing_writes() {
  // Starts from the real operations and replaces only the creation of new files, so settings can
  // still be read while saves fail.
  auto ops = tvq::app::system_file_ops();
  ops.write_new_file = [](const fs::path&, std::string_view, tvq::platform::FileAccess) {
    return std::make_error_code(std::errc::no_space_on_device);
  };
  return ops;
}

bool stored_switch(const fs::path& data) {
  return tvq::app::load_settings(data, windows_host).settings.disable_codex_self_updates;
}

// Void because ASSERT_TRUE returns from the function it stands in; a failed save marks the test as
// failed, but the caller carries on.
void store_switch(const fs::path& data, bool disabled) {
  auto settings = tvq::app::default_settings(windows_host);
  settings.disable_codex_self_updates = disabled;
  ASSERT_TRUE(tvq::app::save_settings(settings, data));
}

TEST(CodexSelfUpdateSwitch, ChildEnvironmentFollowsOnlySuccessfulApplies) {
  auto environment = std::make_shared<FakeUserEnvironment>();
  const CodexSelfUpdateSwitch self_update(environment);
  EXPECT_EQ(self_update.applied(), std::nullopt);
  EXPECT_TRUE(self_update.child_environment().empty());

  // The meaning is inverted: true disables updates, so the variable becomes false and the fake
  // records switch_off().
  ASSERT_TRUE(self_update.apply(true));
  EXPECT_EQ(self_update.child_environment(),
            (std::vector<EnvironmentChange>{{"CODEX_SPARKLE_ENABLED", "false"}}));

  environment->fail_with("access denied");
  const auto failed = self_update.apply(false);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), ManagerError::engine("set user environment failed: access denied"));
  EXPECT_EQ(failed.error().display(), "update engine error: set user environment failed: access denied");
  // A failed apply leaves the last successful value in place, here true from the first call.
  EXPECT_EQ(self_update.applied(), std::optional(true));

  environment->fail_with(std::nullopt);
  ASSERT_TRUE(self_update.apply(false));
  // Removed, not just left out: the manager may have inherited the old value.
  EXPECT_EQ(self_update.child_environment(), (std::vector<EnvironmentChange>{{"CODEX_SPARKLE_ENABLED", std::nullopt}}));
  EXPECT_EQ(environment->writes(), (std::vector{switch_off(), switch_on()}));
}

TEST(CodexSelfUpdateSwitch, TheSystemEnvironmentIsUsedWhenNoneIsGiven) {
  const CodexSelfUpdateSwitch self_update;
  ASSERT_TRUE(self_update.apply(true));  // nothing persistent on this system
  EXPECT_EQ(self_update.applied(), std::optional(true));
}

TEST(CodexSelfUpdateSwitch, AMissedAnnouncementIsOnlyAWarning) {
  // Has to exist before apply, or the warning would be logged unseen.
  tvq::testing::LogCapture log;
  auto environment = std::make_shared<FakeUserEnvironment>();
  environment->miss_announcements();
  const CodexSelfUpdateSwitch self_update(environment);
  ASSERT_TRUE(self_update.apply(true));
  EXPECT_EQ(self_update.applied(), std::optional(true));
  std::size_t warnings = 0;
  for (const auto& entry : log.entries()) {
    if (entry.line.ends_with("broadcast Windows environment change failed")) {
      EXPECT_EQ(entry.level, tvq::log::Level::Warn);
      ++warnings;
    }
  }
  EXPECT_EQ(warnings, 1u);
}

struct ApplyCase {
  const char* name;
  bool stored;
  bool wanted;
  bool save_fails;
  std::vector<FakeUserEnvironment::Write> writes;
  bool stored_after;
  std::optional<std::string> error;
};

TEST(ApplyCodexSelfUpdateSetting, SetsTheSwitchAndKeepsTheSettingsInStep) {
  // The variable is written even when the stored value already agrees, since settings.json does
  // not show what the environment holds. When the save fails, the old value false is applied
  // again, hence switch_off() followed by switch_on().
  const std::vector<ApplyCase> cases = {
      {"change saved", false, true, false, {switch_off()}, true, std::nullopt},
      {"same value: switch set, nothing saved", true, true, false, {switch_off()}, true, std::nullopt},
      {"save fails: switch put back", false, true, true, {switch_off(), switch_on()}, false,
       "write settings: No space left on device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path data = tvq::testing::make_temp_dir("tvq-self-update");
    store_switch(data, c.stored);
    const std::string before = tvq::testing::read_file(data / "settings.json");
    auto environment = std::make_shared<FakeUserEnvironment>();
    const CodexSelfUpdateSwitch self_update(environment);

    std::optional<tvq::app::ScopedFileOps> failing;
    // Goes in after store_switch, whose own save must succeed, and comes out straight after the
    // call so that the checks use the real file operations.
    if (c.save_fails) failing.emplace(failing_writes());
    const auto applied = tvq::app::apply_codex_self_update_setting(self_update, c.wanted, data, windows_host);
    failing.reset();

    if (c.error) {
      ASSERT_FALSE(applied);
      EXPECT_EQ(applied.error(), ManagerError::internal(*c.error));
    } else {
      EXPECT_TRUE(applied);
    }
    EXPECT_EQ(environment->writes(), c.writes);
    EXPECT_EQ(stored_switch(data), c.stored_after);
    // Equal bytes alone would not rule out a save of the same content, so the missing backup is
    // checked too.
    if (c.stored == c.wanted) {
      EXPECT_EQ(tvq::testing::read_file(data / "settings.json"), before);
      EXPECT_FALSE(fs::exists(data / "settings.json.bak"));
    }
  }
}

TEST(ApplyCodexSelfUpdateSetting, AFailedSwitchSavesNothing) {
  const fs::path data = tvq::testing::make_temp_dir("tvq-self-update");
  auto environment = std::make_shared<FakeUserEnvironment>();
  environment->fail_with("denied");
  const CodexSelfUpdateSwitch self_update(environment);
  const auto applied = tvq::app::apply_codex_self_update_setting(self_update, true, data, windows_host);
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error(), ManagerError::engine("set user environment failed: denied"));
  EXPECT_FALSE(fs::exists(data / "settings.json"));
}

// Declaration order matters: the initializer of state reads environment, which must be built
// before it. Both then share one fake, so a test can steer and inspect what the command writes.
struct RestorePolicyWorld {
  std::shared_ptr<FakeUserEnvironment> environment = std::make_shared<FakeUserEnvironment>();
  fs::path data = tvq::testing::make_temp_dir("tvq-self-update");
  tvq::state::ManagerState state{[this] {
    auto sources = tvq::test::CommandWorld::sources(windows_host);
    sources.user_environment = environment;
    return sources;
  }()};
};

TEST(RestoreSelfUpdatePolicyAfterFailure, GivesBackTheInstallErrorWhenTheSwitchIsRestored) {
  RestorePolicyWorld world;
  store_switch(world.data, true);  // the failed install had turned it on
  const ManagerError install_error = ManagerError::engine("download failed");
  // The third argument is the policy from before the install. False allows updates again, so the
  // fake records switch_on() and the stored value goes from true to false.
  EXPECT_EQ(tvq::commands::restore_self_update_policy_after_failure(world.state, world.data, false, install_error),
            install_error);
  EXPECT_EQ(world.environment->writes(), std::vector{switch_on()});
  EXPECT_FALSE(stored_switch(world.data));
}

TEST(RestoreSelfUpdatePolicyAfterFailure, NamesBothFailuresWhenTheRestoreFails) {
  RestorePolicyWorld world;
  world.environment->fail_with("denied");
  const auto error = tvq::commands::restore_self_update_policy_after_failure(world.state, world.data, true,
                                                                            ManagerError::engine("download failed"));
  // The display texts of both engine errors are joined into one Internal error, install failure
  // first, so neither is lost.
  EXPECT_EQ(error, ManagerError::internal("update engine error: download failed"
                                          "；同时恢复安装前的 Codex 自更新策略失败：update engine error: set user "
                                          "environment failed: denied"));
}

}  // namespace
