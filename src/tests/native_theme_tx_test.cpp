// Native appearance changes under a transaction: the refusal while one is
// unfinished, the snapshot and backup restores, the rollback's outcomes, the
// config.toml lock against the editor, and what the program's own start-up
// does with an interrupted change and a trial left open.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "codex-theme-engine/src/native_backup.h"
#include "codex-theme-engine/src/native_config_file.h"
#include "codex-theme-engine/src/theme_tx.h"
#include "src/app/windows/codex_install_access.h"
#include "src/app/codex_config/config_health.h"
#include "src/app/codex_config/config_toml_lock.h"
#include "src/app/skins/native_theme_tx.h"
#include "src/app/core/paths.h"
#include "src/app/core/settings_store.h"
#include "src/app/skins/try_on_stash.h"
#include "src/commands/codex_running.h"
#include "src/lib/startup.h"
#include "src/lib/startup_recoveries.h"
#include "platform/path_text.h"
#include "src/state/manager_state.h"
#include "testing/log_capture.h"
#include "testing/sandbox.h"

namespace native_theme_tx_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using tvq::theme::ThemeTx;
using tvq::theme::TxPhase;
using tvq::testing::read_file;
using tvq::testing::write_file;

// Mixes one managed value, the light theme, with content the program must carry through unchanged:
// the model line and the server table.
const std::string plain_config = "model = \"o3\"\nappearanceTheme = \"light\"\n\n[mcp_servers.docs]\ncommand = \"docs\"\n";

tvq::records::NativeSettingsSnapshot dark_snapshot() {
  tvq::records::NativeSettingsSnapshot snapshot;
  snapshot.appearance_theme = "dark";
  snapshot.dark_code_id = "night-owl";
  return snapshot;
}

// Reduces a result to "ok" or its displayed error, so one comparison covers success and the exact
// message.
template <class T>
std::string error_text(const std::expected<T, tvq::errors::ManagerError>& result) {
  return result ? std::string("ok") : result.error().display();
}

class NativeThemeTx : public ::testing::Test {
 protected:
  NativeThemeTx() { write_file(paths.config, plain_config); }

  // Opens a transaction directly, without the program's wrappers, so a test can stop it at a
  // chosen phase.
  std::expected<ThemeTx, tvq::theme::ThemeEngineError> begin(std::string operation = "apply") {
    return ThemeTx::begin(root, paths.config, std::move(operation), std::string("aurora"), std::nullopt, true);
  }
  // Gives nothing both when no transaction is unfinished and when the look itself fails, so a test
  // that expects a journal asserts on the result first.
  std::optional<tvq::theme::Journal> only_journal() const {
    auto found = tvq::theme::peek_unfinished_transaction(root);
    if (!found || !*found) return std::nullopt;
    return (*found)->journal;
  }
  bool any_tx_folder() const { return tvq::theme::any_tx_folder(root); }

  // Must stay the first member: root and paths are built from it in declaration order, and the
  // constructor then writes the config file at the finished path.
  tvq::testing::Sandbox sandbox;
  // The folder and file names are spelled out here instead of asked from the program, so the test
  // of the program's own paths compares two independent sources.
  const fs::path root = sandbox.manager_data() / "codex-theme-native-tx";
  const tvq::theme::NativeThemePaths paths{sandbox.codex_home() / "config.toml",
                                           sandbox.manager_data() / "codex-theme-native-backup.json"};
};

TEST_F(NativeThemeTx, RootAndPathsComeFromTheDataFolder) {
  EXPECT_EQ(tvq::app::native_tx_root(), root);
  EXPECT_EQ(error_text(tvq::app::native_tx_root_in(std::nullopt)), "无法定位数据目录");
  const auto found = tvq::app::native_theme_paths();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->config, paths.config);
  EXPECT_EQ(found->backup, paths.backup);
}

TEST_F(NativeThemeTx, RefusalNamesTheUnfinishedTransactionAndOnlyLooks) {
  EXPECT_EQ(error_text(tvq::app::unfinished_native_tx_error()), "ok") << "no root at all";
  fs::create_directories(root);
  EXPECT_EQ(error_text(tvq::app::unfinished_native_tx_error()), "ok") << "an empty root";

  fs::path folder;
  std::string id;
  {
    // The transaction goes out of scope with neither a commit nor a rollback. Its folder and
    // journal stay on disk, which is how an interrupted change looks to the next caller. Folder
    // and id are copied out first because the message has to name them.
    auto tx = begin();
    ASSERT_TRUE(tx);
    ASSERT_TRUE(tx->set_phase(TxPhase::ConfigCommitted));
    folder = tx->folder();
    id = tx->journal().tx_id;
  }
  // A folder without a journal may be a begin under way elsewhere.
  fs::create_directories(root / "tx-in-progress");
  EXPECT_EQ(error_text(tvq::app::unfinished_native_tx_error()),
            "update engine error: 存在未完结的原生主题事务（txId=" + id +
                "，phase=ConfigCommitted）——重启 Manager 可触发自动恢复，或手动检查 " +
                tvq::platform::path_to_utf8(folder));
  EXPECT_TRUE(fs::exists(root / "tx-in-progress")) << "the check removes nothing";
}

TEST_F(NativeThemeTx, SnapshotRestoreWritesTheUnitsAndLeavesNoTransaction) {
  ASSERT_TRUE(tvq::app::restore_snapshot_to_config(dark_snapshot(), "snapshot_restore"));
  // The existing theme key is changed in place and the new key goes above the table header. Below
  // the header, TOML would read it as part of mcp_servers.docs.
  EXPECT_EQ(read_file(paths.config),
            "model = \"o3\"\nappearanceTheme = \"dark\"\nappearanceDarkCodeThemeId = \"night-owl\"\n\n"
            "[mcp_servers.docs]\ncommand = \"docs\"\n");
  EXPECT_FALSE(any_tx_folder());
  EXPECT_FALSE(fs::exists(root / "lock"));
}

TEST_F(NativeThemeTx, FailuresBeforeOrInsideTheWriteLeaveTheFileAndNoFolder) {
  // A managed key twice: no merge can tell which one Codex reads.
  const std::string twice = "appearanceTheme = \"light\"\nappearanceTheme = \"dark\"\n";
  // TOML does not allow a key to be defined twice, so the merge has to refuse, and the file must
  // keep exactly this text.
  write_file(paths.config, twice);
  const auto refused = tvq::app::restore_snapshot_to_config(dark_snapshot(), "snapshot_restore");
  EXPECT_THAT(error_text(refused), StartsWith("update engine error: native theme: "));
  EXPECT_EQ(read_file(paths.config), twice);
  EXPECT_FALSE(any_tx_folder()) << "rolled back and cleaned up";

  // No Codex home: nothing is written, and no file is left behind.
  fs::remove_all(paths.config.parent_path());
  EXPECT_THAT(error_text(tvq::app::restore_snapshot_to_config(dark_snapshot(), "snapshot_restore")),
              StartsWith("update engine error: native theme: "));
  // The failed restore must not create the file, since one holding only the theme values would
  // look like a real configuration.
  EXPECT_FALSE(fs::exists(paths.config));
  EXPECT_FALSE(any_tx_folder());

  // A home without config.toml is a user who changed nothing: the values
  // make the file.
  fs::create_directories(paths.config.parent_path());
  ASSERT_EQ(error_text(tvq::app::restore_snapshot_to_config(dark_snapshot(), "snapshot_restore")), "ok");
  EXPECT_THAT(read_file(paths.config), HasSubstr("appearanceTheme = \"dark\""));
  EXPECT_FALSE(any_tx_folder());
}

TEST_F(NativeThemeTx, BackupRestoreBringsTheSavedUnitsBackOrRefusesWithoutOne) {
  auto tx = begin("off_full");
  ASSERT_TRUE(tx);
  EXPECT_EQ(error_text(tvq::app::restore_native_theme_in_tx(*tx, paths)), "update engine error: 原生备份缺失");
  // The phase had already moved on when the missing backup was noticed, so the caller still holds
  // an open transaction and has to roll it back.
  EXPECT_EQ(tx->journal().phase, TxPhase::CodexStopped);
  tvq::app::rollback_native_tx(std::move(*tx), paths, "gone");
  EXPECT_FALSE(any_tx_folder());

  // Saves the current light theme as the backup. The next line then changes the theme to dark and
  // drops the server table.
  ASSERT_TRUE(tvq::theme::ensure_native_backup(paths));
  write_file(paths.config, "model = \"o3\"\nappearanceTheme = \"dark\"\n");
  auto again = begin("off_full");
  ASSERT_TRUE(again);
  ASSERT_EQ(error_text(tvq::app::restore_native_theme_in_tx(*again, paths)), "ok");
  EXPECT_EQ(again->journal().phase, TxPhase::ConfigCommitted);
  // Only the managed value comes back. The dropped server table does not return, which shows that
  // the backup restores its own values and not the whole file.
  EXPECT_EQ(read_file(paths.config), "model = \"o3\"\nappearanceTheme = \"light\"\n");
  // The restore stops at ConfigCommitted and leaves the final commit to its caller. Committing
  // uses the transaction up, hence the move.
  ASSERT_TRUE(std::move(*again).commit());
}

TEST_F(NativeThemeTx, RollbackPutsThePreimageBackOrKeepsTheTransactionForRecovery) {
  struct Case {
    const char* name;
    // Damages something after the write and before the rollback, so the rollback meets the problem
    // while it is working.
    std::function<void(ThemeTx&)> spoil;
    std::string last_error;  // empty: rolled back
  };
  const Case cases[] = {
      {"whole", [](ThemeTx&) {}, ""},
      {"preimage gone", [](ThemeTx& tx) { fs::remove(tx.preimage_path()); }, "why; 读取 preimage 失败: "},
      {"preimage changed", [](ThemeTx& tx) { write_file(tx.preimage_path(), "other"); }, "why; preimage 校验失败"},
      {"config is a folder now",
       [this](ThemeTx&) {
         // A folder with something in it now stands at the file's path, so the saved text cannot
         // be moved over it.
         fs::remove(paths.config);
         fs::create_directories(paths.config / "inside");
       },
       "why; 回滚写入失败: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The last case leaves a folder at this path and the failed cases leave transactions behind.
    // Both have to go, or the next begin would not start from a clean state.
    fs::remove_all(paths.config);
    fs::remove_all(root);
    write_file(paths.config, plain_config);
    auto tx = begin();
    ASSERT_TRUE(tx);
    // The file is replaced before its check refuses it.
    const auto written = tvq::app::write_config_in_tx(*tx, paths, [](std::string_view) {
      return std::expected<std::string, tvq::errors::ManagerError>("appearanceTheme = \"dark\"\n");
    });
    EXPECT_THAT(error_text(written), HasSubstr("提交校验失败：非受管内容发生了变化"));
    EXPECT_EQ(read_file(paths.config), "appearanceTheme = \"dark\"\n");
    c.spoil(*tx);
    tvq::app::rollback_native_tx(std::move(*tx), paths, "why");
    // The lock is released in both outcomes. If it stayed behind after a failed rollback, it could
    // stand in the way of the recovery that the kept transaction is meant for.
    EXPECT_FALSE(fs::exists(root / "lock"));
    const auto left = only_journal();
    if (c.last_error.empty()) {
      EXPECT_EQ(read_file(paths.config), plain_config);
      EXPECT_FALSE(any_tx_folder());
      continue;
    }
    ASSERT_TRUE(left);
    EXPECT_EQ(left->phase, TxPhase::RecoveryRequired);
    // The caller's reason comes first and the rollback's own failure follows after "; ", so the
    // journal keeps both.
    EXPECT_THAT(*left->last_error, StartsWith(c.last_error));
    EXPECT_THAT(error_text(tvq::app::unfinished_native_tx_error()), HasSubstr("phase=RecoveryRequired"));
  }
}

TEST_F(NativeThemeTx, TheWriteWaitsForAnEditorSaveInsteadOfLosingIt) {
  std::atomic<bool> holding{false};
  std::thread editor([&] {
    const tvq::app::ConfigTomlLock lock;
    // Set only after the lock is taken, so the main thread cannot start its restore before the
    // editor owns the file.
    holding = true;
    std::this_thread::sleep_for(150ms);
    // The save lands at the end of the hold. A restore that read the file before waiting for the
    // lock would write back the old text and lose the added server.
    write_file(paths.config, plain_config + "\n[mcp_servers.added]\ncommand = \"new\"\n");
  });
  while (!holding) std::this_thread::yield();
  ASSERT_TRUE(tvq::app::restore_snapshot_to_config(dark_snapshot(), "snapshot_restore"));
  editor.join();
  const std::string text = read_file(paths.config);
  EXPECT_THAT(text, HasSubstr("[mcp_servers.added]"));
  EXPECT_THAT(text, HasSubstr("appearanceTheme = \"dark\""));
}

// -- start-up, as the program wires it

tvq::state::ManagerState program_state() {
  return tvq::state::ManagerState(tvq::state::current_sources([] { return tvq::app::compute_config_health(); }));
}

// Runs the recoveries as the program itself lists them, so a recovery that is missing from that
// list fails these tests too.
void run_startup(const tvq::state::ManagerState& state) {
  tvq::app::ShellFlags flags;
  flags.safety_gate_done = true;
  tvq::startup_recovery_task(flags, tvq::program_startup_recoveries(state));
}

TEST_F(NativeThemeTx, StartUpPutsBackAChangeACrashInterrupted) {
  const std::string staged = "model = \"o3\"\nappearanceTheme = \"dark\"\n\n[mcp_servers.docs]\ncommand = \"docs\"\n";
  {
    auto tx = begin();
    ASSERT_TRUE(tx);
    // Follows the steps of a real change in order: stage the new text, replace the file, then
    // record ConfigCommitted. The block ends without a commit, so the dark theme is on disk while
    // the journal still calls the change unfinished.
    ASSERT_TRUE(tx->set_phase(TxPhase::CodexStopped));
    ASSERT_TRUE(tx->stage_config(staged));
    ASSERT_TRUE(tvq::theme::replace_config_atomically(paths, staged));
    ASSERT_TRUE(tx->set_phase(TxPhase::ConfigCommitted));
  }
  EXPECT_FALSE(tvq::app::unfinished_native_tx_error());
  const auto state = program_state();
  tvq::testing::LogCapture logs;
  run_startup(state);
  // Although the new file was completely written, the change was never committed, so start-up goes
  // back to the text from before it.
  EXPECT_EQ(read_file(paths.config), plain_config);
  EXPECT_FALSE(any_tx_folder());
  EXPECT_TRUE(tvq::app::unfinished_native_tx_error());
  EXPECT_EQ(logs.count("native theme transaction recovery: RestorePreimage"), 1u);

  // Nothing left: no line at all.
  tvq::testing::LogCapture quiet;
  // The first run removed the transaction, so a second one finds nothing to recover and must not
  // log the action again.
  run_startup(state);
  EXPECT_EQ(quiet.count("native theme transaction recovery: RestorePreimage"), 0u);
}

TEST_F(NativeThemeTx, StartUpRestoresAnOpenTrialOnlyWithoutSkinAndWhileCodexIsStopped) {
  // The stash may be put back in one combination only: no skin chosen and Codex not running. The
  // other two cases each break one of these conditions.
  struct Case {
    const char* name;
    bool chosen;
    bool running;
    bool restored;
  };
  for (const auto& c : {Case{"nothing chosen, stopped", false, false, true}, Case{"a skin chosen", true, false, false},
                        Case{"Codex running", false, true, false}}) {
    SCOPED_TRACE(c.name);
    write_file(paths.config, plain_config);
    // The stash holds the dark values while the file says light, so the file's content shows
    // whether the restore ran.
    ASSERT_TRUE(tvq::app::write_try_on_stash("aurora", dark_snapshot()));
    const auto state = program_state();
    auto settings = tvq::app::default_settings(state.host);
    if (c.chosen) settings.codex_theme = "aurora";
    ASSERT_TRUE(tvq::app::save_settings(settings, tvq::app::manager_data_dir()).has_value());
    tvq::commands::set_codex_running_for_tests(c.running);
    tvq::testing::LogCapture logs;
    run_startup(state);
    // The override is shared by the whole process; clearing it keeps a pretended running state
    // from reaching later cases and tests.
    tvq::commands::set_codex_running_for_tests(std::nullopt);

    // The stash is used up only by a restore. When start-up holds back, it must remain, or the
    // settings from before the trial would be lost.
    EXPECT_EQ(tvq::app::read_try_on_stash().has_value(), !c.restored);
    EXPECT_EQ(logs.count("restored pre-try-on native settings from stash"), c.restored ? 1u : 0u);
    if (c.restored) {
      EXPECT_THAT(read_file(paths.config), HasSubstr("appearanceTheme = \"dark\""));
    } else {
      EXPECT_EQ(read_file(paths.config), plain_config);
    }
    EXPECT_FALSE(any_tx_folder());
    // Drops what the skipped cases leave behind, so that the next case starts with its own stash.
    tvq::app::remove_try_on_stash();
  }
}

}  // namespace native_theme_tx_test
