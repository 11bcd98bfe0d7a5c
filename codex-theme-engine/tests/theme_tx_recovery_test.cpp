/*
 * Lays out transaction folders as a killed process would leave them, runs start-up recovery over
 * them and checks config.toml, the journal and the folder afterwards. Recovery compares the config
 * on disk with the preimage and staged hashes in the journal; that match and the recorded phase
 * select the action: drop the folder, put the preimage back, or leave the config to the user.
 * Order matters: journals are read before the lock is taken, and finished transactions are settled
 * before anything is decided.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "codex-theme-engine/src/native_units.h"
#include "codex-theme-engine/src/theme_tx.h"
#include "codex-theme-engine/src/theme_tx_recovery.h"
#include "platform/path_text.h"
#include "testing/file_system.h"
#include "testing/sandbox.h"

namespace theme_tx_recovery_test {

using namespace tvq::theme;
namespace fs = std::filesystem;
using tvq::testing::read_file;
using tvq::testing::write_file;

namespace {

// Says that another native theme transaction is under way and to try again later. Recovery gives
// this same text for a lock held by another process and for an open transaction in this one.
const std::string busy = "另一个主题原生事务正在进行（跨进程锁被持有），请稍后再试";
const std::string preimage = "model = \"o3\"\nappearanceTheme = \"light\"\n";
const std::string staged = "model = \"o3\"\nappearanceTheme = \"dark\"\n";
const std::string by_hand = "model = \"o4\"\n";

class Recovery : public ::testing::Test {
 protected:
  tvq::testing::Sandbox sandbox_;
  fs::path root_ = sandbox_.manager_data() / "codex-theme-native-tx";
  fs::path config_ = sandbox_.codex_home() / "config.toml";
  fs::path folder_ = root_ / "tx-99-1-0";
  LockOwnerCheck nobody_runs_ = [](std::uint32_t) { return false; };

  // A transaction as a killed process leaves it.
  void leave(TxPhase phase, bool staged_recorded = true) {
    // The id matches the folder name without its tx- prefix. The config itself is not written
    // here, so the caller sets the disk state it needs.
    Journal journal{1, "99-1-0", "apply", std::string("aurora"), phase, "unix:1", true, std::nullopt,
                    sha256_hex(preimage).value(), std::nullopt, std::nullopt};
    // Without the hash the staged file still exists, which is the state between writing that file
    // and recording it in the journal.
    if (staged_recorded) journal.staged_sha256 = sha256_hex(staged).value();
    write_file(folder_ / "journal.json", write_journal(journal));
    write_file(folder_ / "config.preimage.toml", preimage);
    write_file(folder_ / "config.staged.toml", staged);
  }
  // Folds the three kinds of result into one text: an error's message, an action's name, or
  // nothing when no transaction was left to decide on.
  std::string outcome() {
    const auto result = recover_theme_transaction(root_, config_, nobody_runs_);
    if (!result) return "error: " + result.error().message;
    return result->has_value() ? std::string(tx_recovery_action_name(**result)) : "nothing";
  }
  std::optional<Journal> journal_left() {
    const auto read = read_journal_text(read_file(folder_ / "journal.json"));
    return read ? std::optional<Journal>(*read) : std::nullopt;
  }
};

TEST_F(Recovery, DecidesByPhaseAndWhatTheDiskHolds) {
  using enum TxPhase;
  using enum TxRecoveryAction;
  struct Row {
    TxPhase phase;
    TxRecoveryAction on_preimage;
    TxRecoveryAction on_staged;
  };
  // The columns are the phase, the action when the disk holds the preimage, and the action when it
  // holds the staged text. A finished phase has nothing to restore, so staged text stays;
  // RecoveryRequired goes to the user whatever the disk holds.
  const Row rows[] = {
      {Validating, MarkRolledBack, RestorePreimage},        {Prepared, MarkRolledBack, RestorePreimage},
      {CodexStopped, MarkRolledBack, RestorePreimage},      {ConfigCommitted, MarkRolledBack, RestorePreimage},
      {CodexLaunched, MarkRolledBack, RestorePreimage},     {InjectionVerified, MarkRolledBack, RestorePreimage},
      {SelectionPersisted, MarkRolledBack, RestorePreimage}, {Committed, MarkRolledBack, MarkRolledBack},
      {RollingBack, MarkRolledBack, RestorePreimage},       {RolledBack, MarkRolledBack, MarkRolledBack},
      {RecoveryRequired, RequireManual, RequireManual},
  };
  ASSERT_EQ(std::size(rows), tx_phase_count);
  for (const Row& row : rows) {
    // Eleven phases by three disk states give 33 cases. The decision for a hand-edited file is
    // RequireManual in every phase, since putting the preimage back would lose the edit.
    for (const auto& [disk, expected] : {std::pair{preimage, row.on_preimage}, std::pair{staged, row.on_staged},
                                         std::pair{by_hand, RequireManual}}) {
      const std::string what = std::string(tx_phase_text(row.phase)) + " with " + disk;
      // The decision alone is checked first, then the same case through real files, so a failure
      // shows which of the two differs.
      EXPECT_EQ(decide_tx_recovery(row.phase, disk == preimage ? DiskMatch::Preimage
                                               : disk == staged ? DiskMatch::Staged
                                                                : DiskMatch::Neither),
                expected)
          << what;

      // A RequireManual case keeps its folder, which the next case would otherwise find.
      fs::remove_all(root_);
      leave(row.phase);
      write_file(config_, disk);
      const auto result = recover_theme_transaction(root_, config_, nobody_runs_);
      ASSERT_TRUE(result) << what << ": " << result.error().message;
      EXPECT_FALSE(fs::exists(root_ / "lock")) << what;
      // Committed with a hand-edited config shows the difference: the decision alone says
      // RequireManual, yet recovery returns no action, removes the folder and keeps the edit.
      if (tx_phase_finished(row.phase)) {
        // The scan settles finished transactions before anything is decided.
        EXPECT_EQ(*result, std::nullopt) << what;
        EXPECT_FALSE(fs::exists(folder_)) << what;
        EXPECT_EQ(read_file(config_), disk) << what;
        continue;
      }
      ASSERT_EQ(*result, expected) << what;
      switch (expected) {
        case MarkRolledBack:
          EXPECT_EQ(read_file(config_), disk) << what;
          EXPECT_FALSE(fs::exists(folder_)) << what;
          break;
        case RestorePreimage:
          EXPECT_EQ(read_file(config_), preimage) << what;
          EXPECT_FALSE(fs::exists(folder_)) << what;
          break;
        // The folder stays with its preimage, so the original text can still be had, and the
        // journal records why recovery stopped.
        case RequireManual:
          EXPECT_EQ(read_file(config_), disk) << what;
          EXPECT_EQ(journal_left()->phase, RecoveryRequired) << what;
          EXPECT_EQ(journal_left()->last_error, "磁盘配置与 preimage/staged 均不匹配") << what;
          EXPECT_EQ(read_file(folder_ / "config.preimage.toml"), preimage) << what;
          break;
      }
    }
  }
}

TEST_F(Recovery, StagedCopyCountsOnlyOnceItsHashIsRecorded) {
  leave(TxPhase::Prepared, false);
  // Staged and on disk, but the crash came before its hash was recorded.
  write_file(config_, staged);
  // The disk equals the staged file, but with no recorded hash to compare it counts as neither
  // text, and recovery does not overwrite it.
  EXPECT_EQ(outcome(), "RequireManual");
  fs::remove_all(root_);
  leave(TxPhase::Prepared, false);
  write_file(config_, preimage);
  EXPECT_EQ(outcome(), "MarkRolledBack");

  // A change that changed nothing: the preimage is compared first.
  fs::remove_all(root_);
  leave(TxPhase::ConfigCommitted);
  Journal journal = *journal_left();
  // With equal hashes the disk matches both texts. Comparing staged first would give
  // RestorePreimage for this phase instead of MarkRolledBack.
  journal.staged_sha256 = journal.preimage_sha256;
  write_file(folder_ / "journal.json", write_journal(journal));
  write_file(config_, preimage);
  EXPECT_EQ(outcome(), "MarkRolledBack");
}

TEST_F(Recovery, APreimageThatNoLongerMatchesIsLeftToTheUser) {
  leave(TxPhase::ConfigCommitted);
  // The file no longer has the hash in the journal, so writing it back would give the user a
  // config they never had.
  write_file(folder_ / "config.preimage.toml", "tampered");
  write_file(config_, staged);
  EXPECT_EQ(outcome(), "RequireManual");
  EXPECT_EQ(read_file(config_), staged);
  EXPECT_EQ(journal_left()->last_error, "preimage 校验失败");
  EXPECT_EQ(journal_left()->phase, TxPhase::RecoveryRequired);
  // Every later start meets it again, and now for its phase.
  EXPECT_EQ(outcome(), "RequireManual");
  // The new text shows that the phase was judged before the preimage's hash: neither the config
  // nor the altered preimage file has changed since the first run.
  EXPECT_EQ(journal_left()->last_error, "磁盘配置与 preimage/staged 均不匹配");
}

TEST_F(Recovery, WithoutAConfigAtBeginPuttingThePreimageBackRemovesTheFile) {
  // As a cold apply killed after its replace leaves it.
  Journal journal{1, "99-1-0", "apply", std::string("aurora"), TxPhase::ConfigCommitted, "unix:1", true,
                  std::nullopt, sha256_hex("").value(), sha256_hex(staged).value(), std::nullopt};
  write_file(folder_ / "journal.json", write_journal(journal));
  write_file(folder_ / "config.preimage.toml", "");
  // This marker tells a config that did not exist from one that was empty, as both have an empty
  // preimage. Putting it back then means deleting the file.
  write_file(folder_ / "config.absent", "");
  write_file(folder_ / "config.staged.toml", staged);
  write_file(config_, staged);
  EXPECT_EQ(outcome(), "RestorePreimage");
  EXPECT_FALSE(fs::exists(config_));
  EXPECT_FALSE(fs::exists(folder_));

  // Killed before its replace: no file is the preimage's state, nothing to do.
  write_file(folder_ / "journal.json", write_journal(journal));
  write_file(folder_ / "config.preimage.toml", "");
  write_file(folder_ / "config.absent", "");
  EXPECT_EQ(outcome(), "MarkRolledBack");
  EXPECT_FALSE(fs::exists(config_));
}

// A full turn-off of a skin applied to a user without config.toml takes the
// file away: its staged text is empty. Killed before its commit, the next
// start finds no file, which is the staged state, and puts the skin's file
// back; the turn-off can then run again.
TEST_F(Recovery, ATurnOffThatTookTheFileAwayIsUndone) {
  for (const TxPhase phase : {TxPhase::CodexStopped, TxPhase::ConfigCommitted, TxPhase::RollingBack}) {
    SCOPED_TRACE(std::string(tx_phase_text(phase)));
    fs::remove_all(root_);
    // The roles are turned round here: the skin's text, held in the constant staged, is the
    // preimage, and the staged text is empty.
    Journal journal{1, "99-1-0", "off_full", std::nullopt, phase, "unix:1", false, std::nullopt,
                    sha256_hex(staged).value(), sha256_hex("").value(), std::nullopt};
    write_file(folder_ / "journal.json", write_journal(journal));
    write_file(folder_ / "config.preimage.toml", staged);
    write_file(folder_ / "config.staged.toml", "");
    fs::remove(config_);
    fs::create_directories(config_.parent_path());
    EXPECT_EQ(outcome(), "RestorePreimage");
    EXPECT_EQ(read_file(config_), staged);
    EXPECT_FALSE(fs::exists(folder_));
  }
  // Before the removal the file still holds the preimage.
  leave(TxPhase::CodexStopped);
  write_file(config_, preimage);
  EXPECT_EQ(outcome(), "MarkRolledBack");
}

// A run killed between the write of config.toml's temporary and its rename
// (its own replace or the rollback's) left it in the Codex home.
TEST_F(Recovery, TakesAwayTheTemporariesOfAKilledReplace) {
  leave(TxPhase::ConfigCommitted);
  write_file(config_, staged);
  const fs::path home = config_.parent_path();
  write_file(home / ".tvq-native-99-0.tmp", staged);
  write_file(home / ".tvq-native-99-1.tmp", preimage);
  // Ends in .tmp like the others but lacks the .tvq-native- prefix, so it must survive the
  // clean-up.
  write_file(home / "notes.tmp", "mine");
  EXPECT_EQ(outcome(), "RestorePreimage");
  EXPECT_FALSE(fs::exists(home / ".tvq-native-99-0.tmp"));
  EXPECT_FALSE(fs::exists(home / ".tvq-native-99-1.tmp"));
  EXPECT_EQ(read_file(home / "notes.tmp"), "mine");
}

// The lock takes this process's own id for stale: an open transaction of
// this process keeps recovery out by the process's one slot instead, or
// recovery would settle it, and take its temporary, under its feet.
TEST_F(Recovery, WaitsForAnOpenTransactionOfThisProcess) {
  write_file(config_, preimage);
  // The owner check given here calls any lock stale, so only the process's slot can cause the
  // refusal below.
  auto tx = ThemeTx::begin(root_, config_, "apply", std::nullopt, std::nullopt, false, nobody_runs_);
  ASSERT_TRUE(tx);
  write_file(config_.parent_path() / ".tvq-native-1-0.tmp", staged);
  EXPECT_EQ(outcome(), "error: " + busy);
  EXPECT_TRUE(fs::exists(config_.parent_path() / ".tvq-native-1-0.tmp"));
  EXPECT_TRUE(fs::exists(tx->folder()));
  ASSERT_TRUE(std::move(*tx).commit());
  EXPECT_EQ(outcome(), "nothing");
}

TEST_F(Recovery, FailuresChangeNothing) {
  leave(TxPhase::ConfigCommitted);
  fs::create_directories(config_.parent_path());
  const std::string journal = read_file(folder_ / "journal.json");
  // A missing config is an error here because neither a config.absent marker nor an empty staged
  // text accounts for it.
  EXPECT_EQ(outcome(), "error: read config: " + tvq::testing::missing_file_reason());
  EXPECT_EQ(read_file(folder_ / "journal.json"), journal);
  EXPECT_FALSE(fs::exists(root_ / "lock"));

  write_file(config_, staged);
  // The disk holds the staged text, so recovery needs the preimage and has to fail before it
  // touches config or journal.
  fs::remove(folder_ / "config.preimage.toml");
  EXPECT_EQ(outcome(), "error: read preimage: " + tvq::testing::missing_file_reason());
  EXPECT_EQ(read_file(config_), staged);
  EXPECT_EQ(read_file(folder_ / "journal.json"), journal);

  // Another manager process in the middle of a transaction.
  write_file(folder_ / "config.preimage.toml", preimage);
  write_file(root_ / "lock", "4242");
  // This check reports owner 4242 as running, so the lock must be respected and still be there
  // afterwards.
  const auto held = recover_theme_transaction(root_, config_, [](std::uint32_t) { return true; });
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error().display(), "native theme: " + busy);
  EXPECT_EQ(read_file(config_), staged);
  EXPECT_EQ(read_file(folder_ / "journal.json"), journal);
  EXPECT_EQ(read_file(root_ / "lock"), "4242");
}

TEST_F(Recovery, NothingToDoTakesNoLock) {
  EXPECT_EQ(outcome(), "nothing");
  EXPECT_FALSE(fs::exists(root_));
  write_file(root_ / "other" / "journal.json", "x");
  // Neither entry is a transaction: the folder lacks the tx- prefix, and this name belongs to a
  // plain file. The x in the journal above would not parse if it were read.
  write_file(root_ / "tx-file", "x");
  EXPECT_EQ(outcome(), "nothing");
  EXPECT_FALSE(fs::exists(root_ / "lock"));
  // A folder a begin left without its journal is removed under the lock.
  write_file(root_ / "tx-1-2-3" / "config.preimage.toml", preimage);
  EXPECT_EQ(outcome(), "nothing");
  EXPECT_FALSE(fs::exists(root_ / "tx-1-2-3"));
  EXPECT_FALSE(fs::exists(root_ / "lock"));
}

TEST_F(Recovery, AnUnreadableJournalStopsBeforeTheLock) {
  write_file(root_ / "tx-1" / "journal.json", "{");
  // With a live owner, taking the lock would give the busy error, so a parse error shows that the
  // journal was read first.
  write_file(root_ / "lock", "4242");
  const auto result = recover_theme_transaction(root_, config_, [](std::uint32_t) { return true; });
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error().message, ::testing::StartsWith("journal parse "));
  EXPECT_TRUE(fs::exists(root_ / "tx-1" / "journal.json"));
}

TEST_F(Recovery, AnInterruptedChangeIsUndoneByteForByte) {
  // CRLF line ends and a multi-byte character would show any newline conversion or re-encoding on
  // the way through the preimage file.
  const std::string crlf = "a = 1\r\nb = \"\xe2\x9c\x93\"\r\n";
  write_file(config_, crlf);
  auto tx = ThemeTx::begin(root_, config_, "snapshot_restore", std::nullopt, std::nullopt, false, nobody_runs_);
  ASSERT_TRUE(tx);
  ASSERT_TRUE(tx->stage_config("a = 2\n"));
  write_file(config_, "a = 2\n");
  ASSERT_TRUE(tx->set_phase(TxPhase::ConfigCommitted));
  { auto dropped = std::move(*tx); }  // the process dies here
  // Dropping the transaction frees the slot but does not undo the change; otherwise recovery would
  // have found no staged text to replace.
  EXPECT_EQ(outcome(), "RestorePreimage");
  EXPECT_EQ(read_file(config_), crlf);
  EXPECT_TRUE(ThemeTx::begin(root_, config_, "apply", std::nullopt, std::nullopt, false, nobody_runs_));
}

}  // namespace

}  // namespace theme_tx_recovery_test
