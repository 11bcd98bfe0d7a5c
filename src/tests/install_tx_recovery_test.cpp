// Start-up recovery of install journals on real folders: what it decides
// from the step and the disk, what the disk and the journal look like
// afterwards, and when it leaves everything alone.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "src/app/windows/install_tx.h"
#include "src/app/windows/install_tx_recovery.h"
#include "src/app/windows/journal_layout.h"
#include "src/app/core/oplock.h"
#include "platform/path_text.h"
#include "src/tests/journal_fixture.h"
#include "src/tests/log_capture.h"
#include "testing/child_process.h"

namespace install_tx_recovery_test {

namespace {

namespace fs = std::filesystem;
namespace app = tvq::app;
namespace records = tvq::records;
namespace test = tvq::test;
using records::InstallTransactionStep;
using Level = tvq::log::Level;

// Each folder holds a file named "marker" whose text says which copy the folder began as. A rename
// takes the marker along, so the text found later at the install path tells whether the folder
// there is the one that was in place, the one moved aside or the staged one.
constexpr const char* current = "current";
constexpr const char* old_copy = "old";
constexpr const char* new_copy = "new";

void place(const fs::path& folder, const char* marker) { tvq::testing::write_file(folder / "marker", marker); }

// The marker of the folder, or "" when it is gone.
std::string marker_at(const fs::path& folder) {
  return fs::exists(folder) ? tvq::testing::read_file(folder / "marker") : std::string();
}

// Names the one summary counter a row expects to reach 1. The summary's scanned and failed numbers
// are not in here, because the table checks them with the same values for every row.
enum class Count { Continued, RolledBack, Completed, Cleared, KeptManual };

// Maps a Count to its summary field. The switch has no default, and a value without a case would
// fall through to 0, which the table's comparison with 1 reports as a failure.
std::uint64_t counted(const app::InstallRecoverySummary& summary, Count count) {
  switch (count) {
    case Count::Continued: return summary.continued;
    case Count::RolledBack: return summary.rolled_back;
    case Count::Completed: return summary.completed;
    case Count::Cleared: return summary.cleared;
    case Count::KeptManual: return summary.kept_manual;
  }
  return 0;
}

// One starting state and the results expected from it: the journal's step and had_previous flag,
// which of the three folders exist, then the decision, the disk afterwards, the counter and the
// policy calls.
struct Row {
  InstallTransactionStep step;
  bool had_previous;
  bool install, backup, staged;  // on disk before
  std::string action;            // debug form; empty for the settled-step shortcut
  // On disk after: the install's marker ("" gone), backup and staged copy there.
  std::string install_after;
  bool backup_after, staged_after;
  Count count;
  // Holds one value for each row that settles its journal: true where the new install stands,
  // false where the old state is kept or restored. Rows kept for the user have an empty list,
  // since recovery must not touch the setting while the outcome is open.
  std::vector<bool> policy;  // values applied, of previous = false, requested = true
};

// Builds the text the log shows for a KeepManual decision; the doubled braces are fmt's escape for
// single ones. The table test cuts the reason back out of this text by position, so a change to
// the shape here has to be matched there.
std::string manual(std::string_view reason) { return fmt::format("KeepManual {{ reason: \"{}\" }}", reason); }

// Runs every row through one complete recovery: place the folders, leave a journal, recover, then
// check the summary, the decision line, the disk, the policy calls and what became of the journal.
TEST(InstallRecovery, DecidesFromStepAndDiskAndLeavesTheDiskAndJournalAsTheActionSays) {
  using S = InstallTransactionStep;
  // Shared by four rows. With no previous install, a prepared journal is clear in just two of the
  // listed states: only the install exists, which completes, or only the staged copy exists, which
  // clears the log. The other combinations give this reason.
  const std::string fresh = manual("fresh-install prepared state is ambiguous");
  // The same disk can lead to different actions. With the install missing and both backup and
  // staged copy present, prepared and old-moved continue with the new copy, new-installed rolls
  // back to the old one, and needs-manual touches nothing. The prepared case also shows that the
  // disk may be one move ahead of the step in the journal.
  const std::vector<Row> rows = {
      // prepared, fresh install
      {S::Prepared, false, true, false, false, "Complete", current, false, false, Count::Completed, {true}},
      {S::Prepared, false, true, false, true, fresh, current, false, true, Count::KeptManual, {}},
      {S::Prepared, false, true, true, false, fresh, current, true, false, Count::KeptManual, {}},
      {S::Prepared, false, false, false, true, "ClearLog", "", false, false, Count::Cleared, {false}},
      {S::Prepared, false, false, false, false, fresh, "", false, false, Count::KeptManual, {}},
      {S::Prepared, false, false, true, true, fresh, "", true, true, Count::KeptManual, {}},
      // prepared, update
      {S::Prepared, true, true, true, true, "ClearLog", current, true, false, Count::Cleared, {false}},
      {S::Prepared, true, false, true, true, "ContinueInstall", new_copy, false, false, Count::Continued, {true}},
      {S::Prepared, true, false, true, false, "Rollback", old_copy, false, false, Count::RolledBack, {false}},
      {S::Prepared, true, false, false, true,
       manual("prepared log but install missing, backup missing; staged new retained"), "", false, true,
       Count::KeptManual, {}},
      {S::Prepared, true, false, false, false, manual("prepared log but install/backup/new all missing"), "", false,
       false, Count::KeptManual, {}},
      // old-moved
      {S::OldMoved, true, true, true, true, "Complete", current, false, false, Count::Completed, {true}},
      {S::OldMoved, true, false, true, true, "ContinueInstall", new_copy, false, false, Count::Continued, {true}},
      {S::OldMoved, true, false, true, false, "Rollback", old_copy, false, false, Count::RolledBack, {false}},
      {S::OldMoved, true, false, false, true, manual("old moved aside but backup missing; staged new retained"), "",
       false, true, Count::KeptManual, {}},
      // A fresh install writes this step with nothing moved aside.
      {S::OldMoved, false, false, false, true, "ClearLog", "", false, false, Count::Cleared, {false}},
      {S::OldMoved, true, false, false, false, manual("install, backup, and staged new all missing after old-moved"),
       "", false, false, Count::KeptManual, {}},
      // new-installed
      {S::NewInstalled, true, true, true, false, "Complete", current, false, false, Count::Completed, {true}},
      {S::NewInstalled, true, false, true, true, "Rollback", old_copy, false, false, Count::RolledBack, {false}},
      {S::NewInstalled, true, false, false, true,
       manual("new was installed but install path missing and no backup"), "", false, true, Count::KeptManual, {}},
      // rolling-back
      {S::RollingBack, false, true, false, true, "Rollback", "", false, false, Count::RolledBack, {false}},
      {S::RollingBack, false, false, false, true, "FinishRollback", "", false, false, Count::RolledBack, {false}},
      {S::RollingBack, true, true, true, false, "Rollback", old_copy, false, false, Count::RolledBack, {false}},
      {S::RollingBack, true, true, false, true, "FinishRollback", current, false, false, Count::RolledBack, {false}},
      {S::RollingBack, true, false, false, true,
       manual("rollback was started but install and backup are both missing"), "", false, true, Count::KeptManual, {}},
      {S::NeedsManual, true, false, true, true, manual("previous recovery already marked needs-manual"), "", true, true,
       Count::KeptManual, {}},
      // settled steps: only the policy and the file
      {S::Completed, true, true, true, true, "", current, true, false, Count::Cleared, {true}},
      {S::RolledBack, true, true, true, true, "", current, true, false, Count::Cleared, {false}},
  };
  for (const Row& row : rows) {
    const std::string trace = fmt::format("{} had_previous={} I={} B={} N={}",
                                          records::install_transaction_step_text(row.step), row.had_previous,
                                          row.install, row.backup, row.staged);
    SCOPED_TRACE(trace);
    // A new fixture for each row keeps folders, journals and recorded policy calls of earlier rows
    // out of this one; otherwise scanned could exceed 1 and the applied list would grow from row
    // to row.
    test::JournalFixture f;
    const auto at = f.layout("7c1d");
    if (row.install) place(at.install, current);
    if (row.backup) place(at.backup, old_copy);
    if (row.staged) place(at.new_copy, new_copy);
    // Made for every row, even when no staged copy is placed. Without it the later check that the
    // staging folder is gone could pass simply because the folder had never existed.
    fs::create_directories(at.staging / "extracted");
    auto tx = f.transaction(row.step, row.had_previous, at);
    // The two settings differ on purpose, so the value that reaches the policy shows which side
    // recovery chose: false is the previous setting, true the requested one.
    tx.self_update_policy = records::SelfUpdatePolicyTransition{.previous_disabled = false, .requested_disabled = true};
    // An earlier note shows that a repeated manual decision appends its reason and keeps what was
    // already written.
    if (row.step == S::NeedsManual) tx.notes = {"earlier"};
    f.leave(tx);
    const app::OperationLock lock(f.data / "operation.lock");

    tvq::testing::LogCapture logs;
    const auto summary = app::recover_install_transactions(lock, f.context());

    EXPECT_EQ(summary.scanned, 1u);
    EXPECT_EQ(summary.failed, 0u);
    EXPECT_EQ(counted(summary, row.count), 1u);
    // The three flags in the line describe the disk as recovery found it, before it acted. They
    // are therefore taken from the row's starting state and not from the folders as they are now.
    const std::string decision = fmt::format(
        "install transaction recover id={} step={} action={} install={} backup={} new={}", tx.id.unchecked(),
        records::install_transaction_step_text(row.step), row.action, row.install, row.backup, row.staged);
    // Completed and rolled-back journals are settled without a decision, so no recover line may
    // appear for them. Only the policy call and the cleanup remain to be checked.
    if (row.action.empty()) {
      for (const auto& message : logs.messages()) EXPECT_FALSE(message.starts_with("install transaction recover id="));
    } else {
      EXPECT_TRUE(logs.has(Level::Info, decision)) << decision;
    }
    EXPECT_EQ(marker_at(at.install), row.install_after);
    EXPECT_EQ(fs::exists(at.backup), row.backup_after);
    EXPECT_EQ(fs::exists(at.new_copy), row.staged_after);
    EXPECT_EQ(f.policy->applied, row.policy);
    if (row.count == Count::KeptManual) {
      const auto kept = app::read_install_transaction(f.journal(tx));
      ASSERT_TRUE(kept) << kept.error().display();
      EXPECT_EQ(kept->step, S::NeedsManual);
      // Cuts the reason out of the debug form. It starts after the first quote and is followed by
      // three characters: quote, space, brace. For the reason "ab" the quote is at 21 and the size
      // is 27, so the length is 27 - 21 - 4 = 2.
      const std::string reason = row.action.substr(row.action.find('"') + 1, row.action.size() - row.action.find('"') - 4);
      // The reason is the last note. A journal that was already needs-manual keeps "earlier" in
      // front of it, while the others begin with an empty list.
      auto notes = row.step == S::NeedsManual ? std::vector<std::string>{"earlier", reason} : std::vector<std::string>{reason};
      EXPECT_EQ(kept->notes, notes);
      EXPECT_TRUE(fs::exists(at.staging)) << "the journal still names it";
    } else {
      EXPECT_FALSE(fs::exists(f.journal(tx)));
      EXPECT_FALSE(fs::exists(at.staging)) << "nothing needs the unpacked package any more";
      // Only this transaction's own folder goes. Its parent is the staging root that other
      // transactions share, so removing it could take their staged copies too.
      EXPECT_TRUE(fs::exists(at.staging.parent_path()));
    }
  }
}

// A journal is outside input: one whose paths leave the install's layout
// moves and deletes nothing.
TEST(InstallRecovery, AJournalOutsideTheInstallLayoutIsKeptForTheUserAndTouchesNothing) {
  test::JournalFixture f;
  const auto at = f.layout("7c1d");
  const fs::path victim = f.sandbox.root() / "Documents";
  place(victim, "precious");
  place(at.new_copy, new_copy);
  // With an install in place, no backup and a staged copy, a valid rolling-back journal gets
  // FinishRollback, which removes the staged copy. That copy surviving here shows that the path
  // check comes before any decision.
  auto tx = f.transaction(InstallTransactionStep::RollingBack, true, at);
  // Only the install path is changed. The backup and staged paths still have the right shape, so
  // this one path is enough to have the whole journal refused.
  tx.install_path = app::journal_path_text(victim);
  f.leave(tx);
  const app::OperationLock lock(f.data / "operation.lock");
  tvq::testing::LogCapture logs;
  const auto summary = app::recover_install_transactions(lock, f.context());
  EXPECT_EQ(summary.kept_manual, 1u);
  EXPECT_EQ(marker_at(victim), "precious");
  EXPECT_EQ(marker_at(at.new_copy), new_copy);
  const auto kept = app::read_install_transaction(f.journal(tx));
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->notes, std::vector<std::string>{"journal paths do not match the managed install layout"});
  // The line prints the paths exactly as the journal gives them, the foreign install path
  // included, so the user can see what was refused.
  EXPECT_EQ(logs.count(fmt::format("install transaction needs manual recovery id={} reason=journal paths do not match "
                                   "the managed install layout install={} backup={} new={}",
                                   tx.id.unchecked(), tx.install_path.unchecked(), tx.backup_path.unchecked(),
                                   tx.new_path.unchecked())),
            1u);
}

TEST(InstallRecovery, WaitsForTheNextStartWhileAnotherInstanceHoldsTheLock) {
  test::JournalFixture f;
  const auto at = f.layout("7c1d");
  place(at.backup, old_copy);
  const auto tx = f.transaction(InstallTransactionStep::OldMoved, true, at);
  f.leave(tx);
  const std::string before = tvq::testing::read_file(f.journal(tx));
  const fs::path lock_file = f.data / "operation.lock";
  // The lock is held by a separate process, as it would be with a second running instance.
  tvq::testing::ChildProcess holder({TVQ_OPLOCK_HOLDER, tvq::platform::path_to_utf8(lock_file)});
  // Waits for the child's first line before going on. Without that wait, recovery could run before
  // the child has the lock, and the busy case would not be tested.
  ASSERT_TRUE(holder.read_line().value_or("").starts_with("token "));

  // Constructing the lock object does not take the lock, as it succeeds while the child holds it.
  // Recovery tries to take it on each call, which is why the same object works again once the
  // child is gone.
  const app::OperationLock lock(lock_file);
  tvq::testing::LogCapture logs;
  // A busy lock gives a default summary, with even scanned at 0, because recovery stops before it
  // looks at the journals.
  EXPECT_EQ(app::recover_install_transactions(lock, f.context()), app::InstallRecoverySummary{});
  EXPECT_EQ(logs.count("install transaction recovery deferred (operation busy) error=另一个 Tessarin实例正在执行操作，请关闭多余窗口后重试"), 1u);
  EXPECT_EQ(tvq::testing::read_file(f.journal(tx)), before);
  EXPECT_EQ(marker_at(at.backup), old_copy);
  EXPECT_EQ(marker_at(at.install), "");
  // Ending the child releases the lock, and the next call can do the deferred work. The backup
  // alone after old-moved means a rollback, so the old copy returns to the install path.
  holder.kill();

  EXPECT_EQ(app::recover_install_transactions(lock, f.context()).rolled_back, 1u);
  EXPECT_EQ(marker_at(at.install), old_copy);
}

TEST(InstallRecovery, AFailedRollbackRenameKeepsTheJournalAtRollingBack) {
  test::JournalFixture f;
  const auto at = f.layout("7c1d");
  place(at.backup, old_copy);
  const auto tx = f.transaction(InstallTransactionStep::NewInstalled, true, at);
  f.leave(tx);
  const app::OperationLock lock(f.data / "operation.lock");
  // Default steps work on the real disk. Only the rename is replaced here, so the journal writes
  // before and after it still happen for real.
  app::RecoveryFileSteps steps;
  // The rename returns an optional error: an empty optional means the move worked, and a value
  // means it failed and nothing was moved.
  steps.rename = [](const fs::path&, const fs::path&) {
    return std::optional<tvq::platform::FileMoveError>(tvq::platform::FileMoveError{.os_code = 13, .message = "denied"});
  };
  tvq::testing::LogCapture logs;
  const auto summary = app::recover_install_transactions(lock, f.context(), app::current_install_path_rules(), steps);
  // The extra parentheses are needed because the preprocessor does not treat braces as grouping
  // and would split the macro's argument at the comma between the two fields.
  EXPECT_EQ(summary, (app::InstallRecoverySummary{.scanned = 1, .failed = 1}));
  EXPECT_EQ(logs.count(fmt::format("install transaction recovery failed path={} error=recovery rollback rename failed: denied",
                                   tvq::platform::path_to_utf8(f.journal(tx)))),
            1u);
  // The journal began at new-installed, so the new step must have been written before the rename
  // was tried. That order lets the next start know that a rollback is under way, whatever the disk
  // looks like by then.
  EXPECT_EQ(app::read_install_transaction(f.journal(tx))->step, InstallTransactionStep::RollingBack);
  EXPECT_EQ(marker_at(at.backup), old_copy);

  // The next start decides again from "rolling-back" and finishes.
  EXPECT_EQ(app::recover_install_transactions(lock, f.context()).rolled_back, 1u);
  EXPECT_EQ(marker_at(at.install), old_copy);
  EXPECT_FALSE(fs::exists(f.journal(tx)));
}

// On POSIX systems a plain rename may replace an empty target folder without an error. The step
// used by recovery has to refuse that as well, so an install path that has come into being is not
// silently overwritten.
TEST(InstallRecovery, TheRenameNeverReplacesAFolderEvenAnEmptyOne) {
  test::JournalFixture f;
  const auto at = f.layout("7c1d");
  place(at.new_copy, new_copy);
  fs::create_directories(at.install);
  // A value here is the error, so the expectation is that the move fails and both folders stay as
  // they were.
  EXPECT_TRUE(app::RecoveryFileSteps{}.rename(at.new_copy, at.install).has_value());
  EXPECT_EQ(marker_at(at.new_copy), new_copy);
  EXPECT_TRUE(fs::is_empty(at.install));
}

TEST(InstallRecovery, UnreadableAndManualJournalsComeBackOnEveryStart) {
  test::JournalFixture f;
  const auto at = f.layout("7c1d");
  // None of the three folders is placed, so the first start finds everything missing after
  // old-moved and keeps the journal for the user.
  const auto manual_tx = f.transaction(InstallTransactionStep::OldMoved, true, at);
  f.leave(manual_tx);
  auto foreign = f.transaction(InstallTransactionStep::OldMoved, true, f.layout("other"));
  // The id no longer agrees with the file's name. Since the id selects the file to delete,
  // following this one would lead out of the journal folder, so the entry counts as failed.
  foreign.id = records::UncheckedName("../settings");
  tvq::testing::write_file(f.journals() / "0f8c3a52-6d1e-4b7a-9c2d-3e4f5a6b7c8d.json",
                           records::write_install_transaction(foreign).value());
  tvq::testing::write_file(f.journals() / "1f8c3a52-6d1e-4b7a-9c2d-3e4f5a6b7c8d.json", "{");
  // Backup copies are not scanned, which is why four files give scanned=3.
  tvq::testing::write_file(f.journals() / "2f8c3a52-6d1e-4b7a-9c2d-3e4f5a6b7c8d.json.bak", "{");
  const app::OperationLock lock(f.data / "operation.lock");
  for (std::size_t start = 1; start <= 2; ++start) {
    tvq::testing::LogCapture logs;
    const auto summary = app::recover_install_transactions(lock, f.context());
    EXPECT_EQ(summary, (app::InstallRecoverySummary{.scanned = 3, .kept_manual = 1, .failed = 2}));
    EXPECT_TRUE(logs.has(Level::Info,
                         "install transaction recovery summary scanned=3 continued=0 rolled_back=0 completed=0 "
                         "cleared=0 kept_manual=1 failed=2"));
    // Each start adds one note: the first while moving the step to needs-manual, the second
    // because it finds that step already there.
    EXPECT_EQ(app::read_install_transaction(f.journal(manual_tx))->notes.size(), start);
  }
  EXPECT_TRUE(fs::exists(f.journals() / "0f8c3a52-6d1e-4b7a-9c2d-3e4f5a6b7c8d.json"));
  EXPECT_TRUE(fs::exists(f.journals() / "1f8c3a52-6d1e-4b7a-9c2d-3e4f5a6b7c8d.json"));
}

// Three ways to have no work share one log capture: nothing left in the journal folder, a folder
// with just a backup copy, and no data directory at all. Not one of them may write the summary
// line.
TEST(InstallRecovery, NothingToScanWritesNoSummary) {
  test::JournalFixture f;
  const app::OperationLock lock(f.data / "operation.lock");
  tvq::testing::LogCapture logs;
  EXPECT_EQ(app::recover_install_transactions(lock, f.context()), app::InstallRecoverySummary{});
  fs::create_directories(f.journals());
  tvq::testing::write_file(f.journals() / "x.json.bak", "{");
  EXPECT_EQ(app::recover_install_transactions(lock, f.context()), app::InstallRecoverySummary{});
  auto no_data = f.context();
  no_data.data_dir.reset();
  EXPECT_EQ(app::recover_install_transactions(lock, no_data), app::InstallRecoverySummary{});
  for (const auto& message : logs.messages()) EXPECT_FALSE(message.starts_with("install transaction recovery summary"));
}

// One set of journal paths and whether the layout check must accept it. The kind matters because
// the two kinds name their backup and staging folders differently.
struct LayoutCase {
  const char* name;
  std::string install, backup, staged;  // relative to the sandbox
  records::InstallTransactionKind kind;
  bool accepted;
};

// The accepted shape is a backup beside the install, named after it plus ".rollback-" and a
// non-empty ending, and a staged copy one level inside a named folder of the staging root beside
// the install. That folder starts with "portable-" for one kind and "macos-" for the other.
TEST(JournalLayout, OnlyTheSwapsOwnShapePasses) {
  test::JournalFixture f;
  const fs::path root = f.sandbox.root();
  using Kind = records::InstallTransactionKind;
  const std::string backup = "Programs/Codex.rollback-7c1d";
  const std::string staged = "Programs/.zorv-tessarin-staging/portable-7c1d/payload";
  const std::vector<LayoutCase> cases = {
      {"as the install writes it", "Programs/Codex", backup, staged, Kind::WindowsPortable, true},
      {"backup elsewhere", "Programs/Codex", "Documents", staged, Kind::WindowsPortable, false},
      {"backup one level down", "Programs/Codex", "Programs/x/Codex.rollback-1", staged, Kind::WindowsPortable, false},
      {"backup named bare", "Programs/Codex", "Programs/Codex.rollback-", staged, Kind::WindowsPortable, false},
      {"staged copy outside staging", "Programs/Codex", backup, "Programs/payload", Kind::WindowsPortable, false},
      {"staged copy is the staging folder", "Programs/Codex", backup, "Programs/.zorv-tessarin-staging/portable-1",
       Kind::WindowsPortable, false},
      {"staged copy in another staging name", "Programs/Codex", backup,
       "Programs/.zorv-tessarin-staging/update-1/payload", Kind::WindowsPortable, false},
      {"staged copy climbs out", "Programs/Codex", backup,
       "Programs/.zorv-tessarin-staging/portable-1/../../../Documents", Kind::WindowsPortable, false},
      {"install climbs out", "Programs/../Documents", "Codex.rollback-1", ".zorv-tessarin-staging/portable-1/payload",
       Kind::WindowsPortable, false},
      {"install is the home folder", "home", "Codex.rollback-1", ".zorv-tessarin-staging/portable-1/payload",
       Kind::WindowsPortable, false},
      {"install holds the home folder", "", "../Codex.rollback-1", "../.zorv-tessarin-staging/portable-1/payload",
       Kind::WindowsPortable, false},
      {"macOS swap as the update writes it", "Apps/Codex.app", "Apps/Codex.app.rollback-7c1d",
       "Apps/.zorv-tessarin-staging/macos-7c1d/Codex.app", Kind::MacosSwap, true},
      {"macOS swap with the portable names", "Apps/Codex.app", "Apps/Codex.rollback-7c1d",
       "Apps/.zorv-tessarin-staging/portable-7c1d/Codex.app", Kind::MacosSwap, false},
      {"macOS backup of another bundle", "Apps/Codex.app", "Apps/Other.app.rollback-7c1d",
       "Apps/.zorv-tessarin-staging/macos-7c1d/Codex.app", Kind::MacosSwap, false},
      {"macOS staged copy elsewhere", "Apps/Codex.app", "Apps/Codex.app.rollback-7c1d", "Documents", Kind::MacosSwap,
       false},
      {"portable swap with the macOS names", "Programs/Codex", "Programs/Codex.rollback-7c1d",
       "Programs/.zorv-tessarin-staging/macos-7c1d/payload", Kind::WindowsPortable, false},
      {"macOS swap at the home folder", "home", backup, staged, Kind::MacosSwap, false},
  };
  const auto rules = app::current_install_path_rules();
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto tx = f.transaction(InstallTransactionStep::OldMoved, true, f.layout("7c1d"));
    tx.kind = c.kind;
    // "../" names the folder above the sandbox, where the sandbox's own siblings lie.
    auto resolve = [&](const std::string& relative) {
      // Drops the three characters of "../" and joins the rest to the parent folder, so the
      // resulting path contains no ".." and is judged by where it lies. A ".." further inside is
      // kept as written, because joining paths does not normalise them.
      return relative.starts_with("../") ? root.parent_path() / relative.substr(3) : root / relative;
    };
    // An empty install means the sandbox root itself. Joining an empty string would add a trailing
    // separator, so the root is used directly.
    tx.install_path = app::journal_path_text(c.install.empty() ? root : resolve(c.install));
    tx.backup_path = app::journal_path_text(resolve(c.backup));
    tx.new_path = app::journal_path_text(resolve(c.staged));
    const auto checked = app::check_journal_paths(tx, rules);
    EXPECT_EQ(checked.has_value(), c.accepted);
    // Acceptance also has to name the right staging folder, the parent of the staged copy, as that
    // is the folder recovery removes later.
    if (checked && c.kind == Kind::WindowsPortable) {
      EXPECT_EQ(checked->staging_folder, f.layout("7c1d").staging);
    }
    if (checked && c.kind == Kind::MacosSwap) {
      EXPECT_EQ(checked->staging_folder, root / "Apps" / ".zorv-tessarin-staging" / "macos-7c1d");
    }
  }
  // Only the install path is replaced, by a relative name or a bare root. Which of these count as
  // absolute depends on the platform, but on each platform all four must be refused.
  for (const char* relative : {"Codex", "/", "C:", "C:\\"}) {
    auto tx = f.transaction(InstallTransactionStep::OldMoved, true, f.layout("7c1d"));
    tx.install_path = records::UncheckedPath(relative);
    EXPECT_FALSE(app::check_journal_paths(tx, rules)) << relative;
  }
  app::InstallPathRules with_system = rules;
  // The layout keeps its files under Programs, so protecting that folder is enough to refuse a
  // journal that is otherwise well formed.
  with_system.protected_locations = {tvq::platform::path_to_utf8(root / "Programs")};
  EXPECT_FALSE(app::check_journal_paths(f.transaction(InstallTransactionStep::OldMoved, true, f.layout("7c1d")),
                                        with_system));
}

}  // namespace

}  // namespace install_tx_recovery_test
