// The blocking skin tasks against a portable Codex (the test program) on a
// simulated Windows host, with the close and the pause made small: which
// Codex runs afterwards and how it was started, what config.toml holds, and
// what journal, backup and stash are left. Runs under Wine too.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "codex-theme-engine/src/native_backup.h"
#include "codex-win-engine/src/windows_process.h"
#include "src/app/skins/native_theme_tx.h"
#include "src/app/core/paths.h"
#include "src/app/core/settings_store.h"
#include "src/app/skins/skin_tasks.h"
#include "src/app/skins/theme_status.h"
#include "src/app/skins/try_on_stash.h"
#include "src/commands/codex_running.h"
#include "platform/path_text.h"
#include "src/tests/report_lines.h"
#include "src/tests/simulated_windows_host.h"
#include "testing/file_system.h"

namespace skin_tasks_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using tvq::errors::ManagerError;
using tvq::platform::path_to_utf8;
using tvq::testing::read_file;
using tvq::testing::write_file;

// Each context carries this port, and started() looks for it among the arguments of the running
// program.
constexpr std::uint16_t test_port = 9461;
// One line that a skin leaves alone and one that it replaces, so a comparison of the whole text
// catches both a lost user key and a theme that was not put back.
const std::string user_config = "model = \"o3\"\nappearanceTheme = \"light\"\n";

tvq::theme::NativeThemeTarget dark_target() {
  tvq::theme::ChromeTheme chrome;
  chrome.accent = "#3366ff";
  chrome.contrast = 50;
  chrome.ink = "#eeeeee";
  chrome.surface = "#111111";
  tvq::theme::NativeThemeTarget target;
  target.dark = chrome;
  target.light = chrome;
  target.code_theme_ids = tvq::theme::CodeThemeIds{"night-owl", "day-owl"};
  target.appearance_theme = tvq::theme::AppearanceTheme::Dark;
  return target;
}

// Gives each test its own host, installed Codex and config.toml. The usual order is start_codex()
// if Codex should run beforehand, forget_start() so that the next start reports separately, the
// task with context(), and then started() to see what the task left running.
class SkinTasks : public ::testing::Test {
 protected:
  // The steps file goes into root, where the program has just been placed, and has to be there
  // before any launch because it tells the program what to do.
  SkinTasks() {
    host.place_portable_codex(root, "26.710.3.0");
    forget_start();
    write_file(paths.config, user_config);
  }
  // Runs before the members are destroyed, so the program is stopped while the host still exists.
  // The result is dropped, as a destructor cannot hand it on.
  ~SkinTasks() override { (void)tvq::win_engine::close_managed_install_processes(0s, root); }

  // Builds a fresh context on each call, so a test can spoil its own copy without touching the
  // next one. The pause only notes the wait, which lets a test check that it was asked for without
  // spending the time. That lambda holds this, so a context must not outlive the fixture.
  tvq::app::SkinTaskContext context() {
    tvq::app::SkinTaskContext made{.access = tvq::commands::codex_install_access(*host.state)};
    made.access.close_deadline = 1s;
    made.access.pause = [this](std::chrono::seconds wait) { pauses.push_back(wait); };
    made.access.launch.proxy_pac_url = [] { return std::string(); };
    made.port = test_port;
    return made;
  }
  // A query that fails counts as not running.
  bool running() const { return tvq::win_engine::managed_install_running(root).value_or(false); }
  // How the Codex now running was started: "cdp", "plain" or "none".
  std::string started() const {
    // Asked first because a report file outlives its program: an old report would say nothing
    // about now.
    if (!running()) return "none";
    // The variable's line comes after every argument's.
    std::vector<std::string> lines;
    // The program is running before its report is complete, so the file is read again until its
    // last line is the variable's. Once 20 s have passed, the lines at hand decide.
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < give_up) {
      lines = tvq::test::report_lines(report, 1);
      if (!lines.empty() && lines.back().starts_with("CODEX_SPARKLE_ENABLED")) break;
      std::this_thread::sleep_for(20ms);
    }
    // Arguments are reported in encoded form, so --remote-debugging-port=9461 goes through the
    // same encoding and is then compared as a whole line.
    const std::string port_line = tvq::test::hex_line(fmt::format("--remote-debugging-port={}", test_port));
    return std::find(lines.begin(), lines.end(), port_line) != lines.end() ? "cdp" : "plain";
  }
  // Starts Codex without the port, the state started() calls "plain". A failed ASSERT leaves this
  // helper only; the calling test goes on.
  void start_codex() {
    ASSERT_TRUE(tvq::app::launch_codex_plain(context().access));
    ASSERT_TRUE(running());
  }
  // The next start reports to a file of its own: a Codex still running
  // keeps the last one open, which Windows will not let go.
  void forget_start() {
    // The raised counter gives a new file name, and the steps are rewritten to match. Called
    // before start_codex() instead of after it, this would let that start fill the report meant
    // for the task's own.
    report = host.root() / fmt::format("started-{}.txt", ++starts);
    write_file(root / "Codex.steps",
               fmt::format("output\n{}\nargs\nenv\nCODEX_SPARKLE_ENABLED\nsleep\n60000\n", path_to_utf8(report)));
  }
  // No folder here is the tests' sign that a transaction was undone completely or never begun.
  bool any_tx_folder() const { return tvq::theme::any_tx_folder(host.sandbox.manager_data() / "codex-theme-native-tx"); }

  // Declared first, so it is built first and destroyed last. root is taken from it, and
  // native_theme_paths() gets no argument, so the simulated surroundings must be in place before
  // that call.
  tvq::test::SimulatedWindowsHost host;
  const fs::path root = host.default_install_root();
  fs::path report;
  int starts = 0;
  const tvq::theme::NativeThemePaths paths = tvq::app::native_theme_paths().value();
  // The waits asked for through context(), in order. All contexts of a test share it, so a loop
  // has to clear it for each pass.
  std::vector<std::chrono::seconds> pauses;
};

TEST_F(SkinTasks, ColdApplyClosesPausesWritesAndStartsWithThePort) {
  for (const bool was_running : {false, true}) {
    SCOPED_TRACE(was_running);
    write_file(paths.config, user_config);
    // A backup left by the first pass would hide whether the second one takes its own.
    fs::remove(paths.backup);
    if (was_running) start_codex();
    forget_start();
    pauses.clear();
    auto tx = tvq::app::cold_apply_task(context(), "aurora", dark_target(), std::string("classic"), false);
    ASSERT_TRUE(tx) << tx.error().display();
    EXPECT_EQ(pauses, std::vector<std::chrono::seconds>{2s}) << "the pause happens even when nothing was closed";
    EXPECT_EQ(started(), "cdp");
    EXPECT_EQ(tx->journal().phase, tvq::theme::TxPhase::CodexLaunched);
    // This has to be found out before the close; asked afterwards, the answer would be false in
    // both passes.
    EXPECT_EQ(tx->journal().was_codex_running, was_running);
    EXPECT_EQ(tx->journal().previous_active_theme, "classic");
    EXPECT_THAT(read_file(paths.config), HasSubstr("appearanceTheme = \"dark\""));
    // The backup keeps the old configuration as an escaped string, so in the file a backslash
    // stands before each quote.
    EXPECT_THAT(read_file(paths.backup), HasSubstr("appearanceTheme = \\\"light\\\""));
    ASSERT_TRUE(std::move(*tx).commit());
    // The apply leaves Codex running with the port, and the next pass must begin from a stopped
    // one.
    ASSERT_TRUE(tvq::win_engine::close_managed_install_processes(0s, root));
  }
}

// What the status answers at the config write of a running apply.
std::optional<bool> recovery_seen_mid_apply;
// Looks at one moment only: the replacement of the config is announced but not yet done. The
// transaction is then on disk and unfinished, which is also how one left by a crash would look. A
// free function cannot reach the fixture, so the answer goes to a variable outside it.
void look_at_status_mid_apply(std::string_view step, bool done) {
  if (step == "replace config" && !done) {
    recovery_seen_mid_apply = tvq::app::native_recovery_required(tvq::app::native_tx_root().value());
  }
}

TEST_F(SkinTasks, TheStatusSeesNoRecoveryInARunningApplyButInOneItLeftUnfinished) {
  tvq::theme::set_tx_step_observer(look_at_status_mid_apply);
  auto tx = tvq::app::cold_apply_task(context(), "aurora", dark_target(), std::nullopt, false);
  // The observer is not tied to this test's objects, so it is removed before a failing ASSERT can
  // leave the test.
  tvq::theme::set_tx_step_observer(nullptr);
  ASSERT_TRUE(tx) << tx.error().display();
  // If the step never came, the optional would still be empty and this would fail, where a plain
  // bool could pass by its initial value.
  EXPECT_EQ(recovery_seen_mid_apply, false);
  EXPECT_FALSE(tvq::app::native_recovery_required(tvq::app::native_tx_root().value())) << "open until confirmed";
  { const tvq::theme::ThemeTx dropped = std::move(*tx); }
  // Between this call and the one before, nothing changed but the life of the ThemeTx, which was
  // moved into the inner block and destroyed there without a commit or rollback. An unfinished
  // transaction therefore needs recovery only once its owner is gone.
  EXPECT_TRUE(tvq::app::native_recovery_required(tvq::app::native_tx_root().value()));
}

TEST_F(SkinTasks, AConfigFailureRollsBackAndRestartsOnlyACodexThatRan) {
  // A managed key twice: the merge refuses.
  const std::string twice = "appearanceTheme = \"light\"\nappearanceTheme = \"dark\"\n";
  for (const bool was_running : {false, true}) {
    SCOPED_TRACE(was_running);
    write_file(paths.config, twice);
    if (was_running) start_codex();
    forget_start();
    const auto tx = tvq::app::cold_apply_task(context(), "aurora", dark_target(), std::nullopt, false);
    ASSERT_FALSE(tx);
    EXPECT_THAT(tx.error().display(), StartsWith("update engine error: native theme: "));
    // Both duplicate lines are still there: the rollback gives back the user's bytes and repairs
    // nothing.
    EXPECT_EQ(read_file(paths.config), twice);
    EXPECT_FALSE(any_tx_folder());
    // A Codex that ran comes back without the port, matching the configuration that was put back.
    EXPECT_EQ(started(), was_running ? "plain" : "none");
    (void)tvq::win_engine::close_managed_install_processes(0s, root);
  }
}

TEST_F(SkinTasks, AFailedStartWithThePortLeavesTheChangeForRecovery) {
  // The user environment is written after config.toml and before the start, so this failure
  // strikes when the configuration has already changed.
  host.user_environment->fail_with("access denied");
  start_codex();
  const auto tx = tvq::app::cold_apply_task(context(), "aurora", dark_target(), std::nullopt, true);
  ASSERT_FALSE(tx);
  EXPECT_EQ(tx.error(), ManagerError::engine("set user environment failed: access denied"));
  EXPECT_FALSE(running()) << "Codex stays stopped";
  // Unlike a config failure, this one is not rolled back. The dark theme stays in the file and the
  // journal stays at ConfigCommitted, short of the CodexLaunched that a good apply reaches.
  EXPECT_THAT(read_file(paths.config), HasSubstr("appearanceTheme = \"dark\""));
  const auto refusal = tvq::app::unfinished_native_tx_error();
  ASSERT_FALSE(refusal);
  EXPECT_THAT(refusal.error().text, HasSubstr("phase=ConfigCommitted"));
}

TEST_F(SkinTasks, ACodexThatWillNotCloseStopsEveryTaskBeforeAnyChange) {
  auto failing = context();
  // No Codex is started in this test, so the errors also show that the tasks call close whether or
  // not anything is running.
  failing.access.close = [](std::chrono::seconds, const fs::path&) -> std::expected<void, tvq::win_engine::WinEngineError> {
    return std::unexpected(tvq::win_engine::WinEngineError::io("still running"));
  };
  const auto applied = tvq::app::cold_apply_task(failing, "aurora", dark_target(), std::nullopt, false);
  ASSERT_FALSE(applied);
  EXPECT_THAT(applied.error().text, StartsWith("退出 Codex 失败: "));
  EXPECT_THAT(tvq::app::full_restore_task(failing).error().text, StartsWith("退出 Codex 失败: "));
  EXPECT_THAT(tvq::app::restart_with_cdp_task(failing, false).error().text, StartsWith("退出 Codex 失败: "));
  EXPECT_EQ(read_file(paths.config), user_config);
  // The close comes before the transaction is opened; in the other order a refused close would
  // leave a folder here.
  EXPECT_FALSE(any_tx_folder());
}

TEST_F(SkinTasks, RollbackRestoresStopsAndRestartsOnlyWhenAsked) {
  for (const bool restart : {false, true}) {
    SCOPED_TRACE(restart);
    write_file(paths.config, user_config);
    auto tx = tvq::app::cold_apply_task(context(), "aurora", dark_target(), std::nullopt, false);
    ASSERT_TRUE(tx) << tx.error().display();
    // The apply has already filled a report that names the port, so a new one is needed to see how
    // the rollback starts Codex.
    forget_start();
    tvq::app::rollback_task(context(), std::move(*tx), "update engine error: 注入确认超时", restart);
    EXPECT_EQ(read_file(paths.config), user_config);
    EXPECT_FALSE(any_tx_folder());
    // Codex was running with the port after the apply in both passes, so the flag alone decides
    // whether one runs now.
    EXPECT_EQ(started(), restart ? "plain" : "none");
    (void)tvq::win_engine::close_managed_install_processes(0s, root);
  }

  // Without the paths nothing can be restored: the journal says why.
  auto tx = tvq::app::cold_apply_task(context(), "aurora", dark_target(), std::nullopt, false);
  ASSERT_TRUE(tx) << tx.error().display();
  auto lost = context();
  // Only the lookup of the paths fails. The transaction itself is intact, so the rollback gets as
  // far as its own failure branch.
  lost.paths = [] { return std::expected<tvq::theme::NativeThemePaths, ManagerError>(
                        std::unexpected(ManagerError::internal("无法定位 ~/.codex"))); };
  tvq::app::rollback_task(lost, std::move(*tx), "why", false);
  const auto left = tvq::theme::peek_unfinished_transaction(host.sandbox.manager_data() / "codex-theme-native-tx");
  // left says that the look itself worked, *left that it found a transaction. Both must hold
  // before the journal below may be read.
  ASSERT_TRUE(left && *left);
  EXPECT_EQ((*left)->journal.phase, tvq::theme::TxPhase::RecoveryRequired);
  // The caller's reason is kept in front and the rollback's own failure is added behind it, so
  // neither hides the other.
  EXPECT_EQ((*left)->journal.last_error, "why; 回滚失败: 无法定位 ~/.codex");
}

TEST_F(SkinTasks, FullRestoreEndsRunningExactlyWhenCodexRanAndDropsTheStash) {
  // backup says whether there is an earlier configuration to put back, and was_running whether a
  // Codex has to be closed and started again. The four combinations show that neither affects the
  // other.
  struct Case {
    bool backup;
    bool was_running;
  };
  for (const auto& c : {Case{true, false}, Case{true, true}, Case{false, false}, Case{false, true}}) {
    SCOPED_TRACE(fmt::format("backup={} running={}", c.backup, c.was_running));
    write_file(paths.config, user_config);
    fs::remove(paths.backup);
    if (c.backup) {
      // The backup has to be taken while config.toml still says light. After the next write it
      // would keep dark as the user's own choice.
      ASSERT_TRUE(tvq::theme::ensure_native_backup(paths));
      write_file(paths.config, "model = \"o3\"\nappearanceTheme = \"dark\"\n");
    }
    // Written in all four cases, which shows that the stash goes even when there is no backup to
    // restore.
    ASSERT_TRUE(tvq::app::write_try_on_stash("aurora", {}));
    if (c.was_running) start_codex();
    forget_start();
    const auto restored = tvq::app::full_restore_task(context());
    ASSERT_TRUE(restored) << restored.error().display();
    EXPECT_EQ(started(), c.was_running ? "plain" : "none");
    // The same text is expected for two reasons: with a backup the light line is put back, and
    // without one the file was never changed.
    EXPECT_EQ(read_file(paths.config), user_config);
    EXPECT_FALSE(fs::exists(paths.backup));
    EXPECT_FALSE(tvq::app::read_try_on_stash());
    EXPECT_FALSE(any_tx_folder());
    (void)tvq::win_engine::close_managed_install_processes(0s, root);
  }
}

// A Windows user's config.toml with tables only: a skin put on and taken
// off again gives back the same bytes.
TEST_F(SkinTasks, ACrLfConfigComesBackByteForByteFromAFullRestore) {
  // In TOML a key after a table header belongs to that table, so appearanceTheme added at the end
  // would land in mcp_servers.docs. It has to go in front of the first header, and with the file's
  // own CRLF ending.
  const std::string crlf = "[model_providers.local]\r\nname = \"local\"\r\n\r\n[mcp_servers.docs]\r\ncommand = \"d\"\r\n";
  write_file(paths.config, crlf);
  auto tx = tvq::app::cold_apply_task(context(), "aurora", dark_target(), std::nullopt, false);
  ASSERT_TRUE(tx) << tx.error().display();
  ASSERT_TRUE(std::move(*tx).commit());
  EXPECT_THAT(read_file(paths.config), StartsWith("appearanceTheme = \"dark\"\r\n"));
  const auto restored = tvq::app::full_restore_task(context());
  ASSERT_TRUE(restored) << restored.error().display();
  EXPECT_EQ(read_file(paths.config), crlf);
  EXPECT_FALSE(fs::exists(paths.backup));
  EXPECT_FALSE(any_tx_folder());
}

// A config.toml linked to a file elsewhere is refused as the configuration
// editor refuses it, before Codex is closed and before any transaction.
TEST_F(SkinTasks, ALinkedConfigIsRefusedBeforeAnythingChanges) {
  const fs::path elsewhere = host.root() / "dotfiles" / "config.toml";
  write_file(elsewhere, user_config);
  // The fixture has written a real file at this path, and a link cannot be made while it is there.
  fs::remove(paths.config);
  if (!tvq::testing::make_symlink(elsewhere, paths.config, false)) GTEST_SKIP() << "no symbolic links here";
  // Taken by a hot apply, which writes through Codex itself.
  ASSERT_TRUE(tvq::theme::ensure_native_backup(paths));
  const std::string refusal = "update engine error: config.toml 是符号链接，为避免改写错误目标，管理器拒绝保存";
  start_codex();
  const auto applied = tvq::app::cold_apply_task(context(), "aurora", dark_target(), std::nullopt, false);
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error().display(), refusal);
  // With the backup in place the restore has something to write, and must still stop at the link.
  const auto restored = tvq::app::full_restore_task(context());
  ASSERT_FALSE(restored);
  EXPECT_EQ(restored.error().display(), refusal);
  EXPECT_TRUE(running()) << "Codex is not closed for a change that cannot be made";
  tvq::records::NativeSettingsSnapshot snapshot;
  snapshot.appearance_theme = nlohmann::json("system");
  // This task gets no context, so a link check made only where Codex is closed would not cover it.
  const auto snapshot_restored = tvq::app::snapshot_restore_task(snapshot);
  ASSERT_FALSE(snapshot_restored);
  EXPECT_EQ(snapshot_restored.error().display(), refusal);
  EXPECT_TRUE(fs::is_symlink(paths.config));
  EXPECT_EQ(read_file(elsewhere), user_config);
  EXPECT_TRUE(fs::exists(paths.backup));
  // Stricter than any_tx_folder(): not even the parent folder of the transactions has been made.
  EXPECT_FALSE(fs::exists(host.sandbox.manager_data() / "codex-theme-native-tx"));
}

TEST_F(SkinTasks, RestartWithThePortRefusesAnInstallThatMovedMeanwhile) {
  const fs::path other = host.root() / "Moved" / "Codex";
  auto moving = context();
  // Closes Codex for real, then places an install elsewhere and saves its path, which puts the
  // move exactly between the task's close and its start. other and host are captured by reference,
  // so the context is good only within this test.
  moving.access.close = [&](std::chrono::seconds deadline, const fs::path& folder) {
    auto closed = tvq::win_engine::close_managed_install_processes(deadline, folder);
    host.place_portable_codex(other, "26.710.3.0");
    auto settings = tvq::app::default_settings(host.state->host);
    settings.install_root = path_to_utf8(other);
    (void)tvq::app::save_settings(settings, tvq::app::manager_data_dir());
    return closed;
  };
  start_codex();
  const auto restarted = tvq::app::restart_with_cdp_task(moving, false);
  ASSERT_FALSE(restarted);
  EXPECT_EQ(restarted.error(), ManagerError::engine(fmt::format("Codex 安装位置在重启前发生变化：{} -> {}",
                                                                path_to_utf8(root), path_to_utf8(other))));
  // Neither place is started: the settings no longer name the old one, and the new one is not what
  // the task closed.
  EXPECT_FALSE(running());
  EXPECT_FALSE(tvq::win_engine::managed_install_running(other).value_or(false));
}

}  // namespace skin_tasks_test

namespace skin_tasks_test {

// Most users never changed a setting and have no config.toml: that is the
// state a skin starts from and a full restore or a rollback goes back to.
TEST_F(SkinTasks, WithoutAConfigTheApplyCreatesItAndTheRestoresTakeItAway) {
  fs::remove(paths.config);
  auto tx = tvq::app::cold_apply_task(context(), "aurora", dark_target(), std::nullopt, false);
  ASSERT_TRUE(tx) << tx.error().display();
  ASSERT_TRUE(std::move(*tx).commit());
  EXPECT_THAT(read_file(paths.config), HasSubstr("appearanceTheme = \"dark\""));
  // The backup records that there was no file, which is not the same as an empty one: it lets the
  // restore delete config.toml instead of leaving an empty file behind.
  EXPECT_TRUE(tvq::theme::native_backup_config_absent(paths));

  const auto restored = tvq::app::full_restore_task(context());
  ASSERT_TRUE(restored) << restored.error().display();
  EXPECT_FALSE(fs::exists(paths.config));
  EXPECT_FALSE(fs::exists(paths.backup));
  EXPECT_FALSE(any_tx_folder());

  // A rollback puts the missing file back as missing.
  auto again = tvq::app::cold_apply_task(context(), "aurora", dark_target(), std::nullopt, false);
  ASSERT_TRUE(again) << again.error().display();
  // Makes the check after the rollback meaningful: if the apply had written no file, finding none
  // later would prove nothing.
  ASSERT_TRUE(fs::exists(paths.config));
  tvq::app::rollback_task(context(), std::move(*again), "injection failed", false);
  EXPECT_FALSE(fs::exists(paths.config));
  EXPECT_FALSE(any_tx_folder());

  // What the user wrote after the apply stays; only the skin's units go.
  auto kept = tvq::app::cold_apply_task(context(), "aurora", dark_target(), std::nullopt, false);
  ASSERT_TRUE(kept) << kept.error().display();
  ASSERT_TRUE(std::move(*kept).commit());
  // The user's line goes in front, where a top-level key is valid whatever follows it.
  write_file(paths.config, "model = \"o3\"\n" + read_file(paths.config));
  ASSERT_TRUE(tvq::app::full_restore_task(context()));
  // The backup still says that there was no file, yet config.toml is not deleted, because it now
  // holds a line of the user's. It goes only when nothing but the skin's entries was in it.
  EXPECT_EQ(read_file(paths.config), "model = \"o3\"\n");
}

// A user who never started Codex has no Codex home at all: the apply makes
// it, and what undoes the apply takes only the file back.
TEST_F(SkinTasks, WithoutACodexHomeTheApplyMakesItAndTheRestoresLeaveIt) {
  const fs::path home = paths.config.parent_path();
  // Takes away the folder together with the config.toml that the fixture wrote.
  fs::remove_all(home);
  auto tx = tvq::app::cold_apply_task(context(), "aurora", dark_target(), std::nullopt, false);
  ASSERT_TRUE(tx) << tx.error().display();
  ASSERT_TRUE(std::move(*tx).commit());
  EXPECT_THAT(read_file(paths.config), HasSubstr("appearanceTheme = \"dark\""));
  EXPECT_TRUE(tvq::theme::native_backup_config_absent(paths));
#ifndef _WIN32
  // A home made by the apply must be closed to other users from the start. This is checked only
  // outside Windows.
  EXPECT_TRUE(tvq::testing::only_owner_can_access(home));
#endif

  const auto restored = tvq::app::full_restore_task(context());
  ASSERT_TRUE(restored) << restored.error().display();
  EXPECT_FALSE(fs::exists(paths.config));
  // The folder stays although the apply made it: Codex has been started in the meantime and may
  // keep files of its own there.
  EXPECT_TRUE(fs::is_directory(home));
  EXPECT_FALSE(any_tx_folder());

  // The restore left the folder in place, so it is removed again to let the rollback begin from
  // the same missing home.
  fs::remove_all(home);
  auto again = tvq::app::cold_apply_task(context(), "aurora", dark_target(), std::nullopt, false);
  ASSERT_TRUE(again) << again.error().display();
  tvq::app::rollback_task(context(), std::move(*again), "injection failed", false);
  EXPECT_FALSE(fs::exists(paths.config));
  EXPECT_TRUE(fs::is_directory(home));
  EXPECT_FALSE(any_tx_folder());
}

}  // namespace skin_tasks_test
