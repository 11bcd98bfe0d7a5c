/*
 * Works through the leftover journals one at a time and brings each to an end that fits its step
 * and the disk. settle reads a journal and checks its paths; one already at Completed or
 * RolledBack is simply closed, and for the others decide_recovery_action picks an action that
 * carry_out performs. The decision itself touches nothing, while renames and removals use the
 * checked paths instead of the journal's raw text. The journal is deleted after the policy change
 * and the renames, so an error there leaves it for another run.
 */
#include "src/app/windows/install_tx_recovery.h"

#include <fmt/format.h>

#include <system_error>
#include <vector>

#include "logging/log.h"
#include "records/debug_text.h"
#include "src/app/windows/journal_files.h"
#include "platform/path_text.h"

namespace tvq::app {
namespace {

namespace fs = std::filesystem;
using errors::ManagerError;
using Step = InstallTransactionStep;

// These texts are stored in the journal's notes and logged when a journal is kept for the user.
constexpr std::string_view reason_prepared_all_missing = "prepared log but install/backup/new all missing";
constexpr std::string_view reason_prepared_new_only =
    "prepared log but install missing, backup missing; staged new retained";
constexpr std::string_view reason_old_moved_all_missing = "install, backup, and staged new all missing after old-moved";
constexpr std::string_view reason_old_moved_no_backup = "old moved aside but backup missing; staged new retained";
constexpr std::string_view reason_new_installed_lost = "new was installed but install path missing and no backup";
constexpr std::string_view reason_rollback_lost = "rollback was started but install and backup are both missing";
constexpr std::string_view reason_already_manual = "previous recovery already marked needs-manual";
constexpr std::string_view reason_fresh_ambiguous = "fresh-install prepared state is ambiguous";

KeepManual manual(std::string_view reason) { return KeepManual{std::string(reason)}; }

// Follows links, unlike entry_exists in install_tx.cpp: a link whose target is gone counts as
// missing here.
bool exists_on_disk(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::status(path, ec));
}

// Uses the journal's unchecked paths, which is acceptable because it only looks; settle ignores
// the findings when the path check failed.
PathsOnDisk look_at_disk(const InstallTransaction& tx) {
  return PathsOnDisk{
      .install = exists_on_disk(unchecked_path(tx.install_path)),
      .backup = exists_on_disk(unchecked_path(tx.backup_path)),
      .new_copy = exists_on_disk(unchecked_path(tx.new_path)),
  };
}

// With requested true the setting the install asked for is applied, otherwise the one from before
// it. A journal without a policy succeeds without calling the callback.
std::expected<void, ManagerError> apply_policy(const JournalContext& context, const InstallTransaction& tx,
                                               bool requested) {
  if (!tx.self_update_policy) return {};
  const auto& policy = *tx.self_update_policy;
  return context.apply_self_update(requested ? policy.requested_disabled : policy.previous_disabled);
}

// How a journal ended, for the summary. Failures have no value here because they travel as the
// error side of std::expected.
enum class Counter { Continued, RolledBack, Completed, Cleared, KeptManual };

// Keeps the record beside its checked paths. When the check failed the paths are default ones, and
// settle then chooses only KeepManual, which does not use them.
struct Journal {
  InstallTransaction tx;
  CheckedJournalPaths paths;
};

std::expected<void, ManagerError> rename_checked(const RecoveryFileSteps& steps, const fs::path& from,
                                                 const fs::path& to, std::string_view what) {
  if (auto failed = steps.rename(from, to)) {
    return std::unexpected(ManagerError::internal(fmt::format("{}: {}", what, failed->message)));
  }
  return {};
}

// Can be repeated after an interruption. If a run stops after the rename but before RolledBack is
// written, the next one finds RollingBack with the install present and no backup, and
// decide_recovery_action answers FinishRollback instead of moving anything again.
std::expected<void, ManagerError> rollback(const JournalContext& context, const RecoveryFileSteps& steps,
                                           Journal& journal) {
  InstallTransaction& tx = journal.tx;
  // Written before anything is removed, so that a later run does not take a half-removed install
  // for a finished one. A journal already at this step needs no second write.
  if (tx.step != Step::RollingBack) {
    if (auto stepped = set_install_transaction_step(context, tx, Step::RollingBack); !stepped) return stepped;
  }
  if (auto applied = apply_policy(context, tx, false); !applied) return applied;
  // The rename below never replaces an existing entry, so the new install has to go first. With
  // had_previous set, Rollback is chosen only when the backup exists, so the removal happens with
  // the old install at hand. If the removal fails, the rename reports it.
  if (exists_on_disk(journal.paths.install)) remove_path_best_effort(journal.paths.install);
  if (tx.had_previous) {
    if (auto failed = steps.rename(journal.paths.backup, journal.paths.install)) {
      return std::unexpected(recovery_rename_error(failed->message));
    }
  }
  if (auto stepped = set_install_transaction_step(context, tx, Step::RolledBack); !stepped) return stepped;
  return delete_install_transaction(context, tx.id);
}

// Each branch returns on its first error, before the journal is deleted, so a failed action is
// counted as failed and can be tried again.
std::expected<Counter, ManagerError> carry_out(const RecoveryAction& action, const JournalContext& context,
                                               const RecoveryFileSteps& steps, Journal& journal) {
  InstallTransaction& tx = journal.tx;
  // Nothing is left of the swap to finish, so the updater setting goes back and the record is
  // dropped; no rename happens here.
  if (std::holds_alternative<ClearLog>(action)) {
    if (auto applied = apply_policy(context, tx, false); !applied) return std::unexpected(applied.error());
    if (auto deleted = delete_install_transaction(context, tx.id); !deleted) return std::unexpected(deleted.error());
    return Counter::Cleared;
  }
  if (std::holds_alternative<ContinueInstall>(action)) {
    // Finishes the second half of the swap. It is chosen only while the install path is empty,
    // which the rename requires.
    if (auto moved = rename_checked(steps, journal.paths.new_copy, journal.paths.install,
                                    "recovery continue rename failed");
        !moved) {
      return std::unexpected(moved.error());
    }
    if (auto stepped = set_install_transaction_step(context, tx, Step::NewInstalled); !stepped) {
      return std::unexpected(stepped.error());
    }
    // Only after NewInstalled is on disk does the old install go; if the rename or that write
    // fails, the function has already returned with the backup untouched.
    remove_path_best_effort(journal.paths.backup);
    if (auto done = complete_install_transaction(context, tx); !done) return std::unexpected(done.error());
    return Counter::Continued;
  }
  if (std::holds_alternative<Rollback>(action)) {
    if (auto undone = rollback(context, steps, journal); !undone) return std::unexpected(undone.error());
    return Counter::RolledBack;
  }
  // The files are already where a rollback would put them, so only the setting and the record
  // remain. It counts as RolledBack, like a full rollback.
  if (std::holds_alternative<FinishRollback>(action)) {
    if (auto applied = apply_policy(context, tx, false); !applied) return std::unexpected(applied.error());
    if (auto stepped = set_install_transaction_step(context, tx, Step::RolledBack); !stepped) {
      return std::unexpected(stepped.error());
    }
    if (auto deleted = delete_install_transaction(context, tx.id); !deleted) return std::unexpected(deleted.error());
    return Counter::RolledBack;
  }
  if (std::holds_alternative<Complete>(action)) {
    // The new install is in place, so the backup and any staged copy are leftovers. They are
    // removed while the journal still names them, because complete_install_transaction deletes it.
    remove_path_best_effort(journal.paths.backup);
    if (exists_on_disk(journal.paths.new_copy)) remove_path_best_effort(journal.paths.new_copy);
    if (auto done = complete_install_transaction(context, tx); !done) return std::unexpected(done.error());
    return Counter::Completed;
  }
  // KeepManual is the one alternative left, so std::get cannot throw here. An action added to the
  // variant needs its own branch above.
  const std::string& reason = std::get<KeepManual>(action).reason;
  // Written whole: the step function would not carry the new note.
  tx.step = Step::NeedsManual;
  tx.updated_unix = unix_now();
  tx.notes.push_back(reason);
  // The journal is rewritten, not deleted, and none of the three paths is touched.
  if (auto written = write_install_transaction(context, tx); !written) return std::unexpected(written.error());
  TVQ_ERROR(install_tx_log_target, "install transaction needs manual recovery id={} reason={} install={} backup={} new={}",
            tx.id.unchecked(), reason, tx.install_path.unchecked(), tx.backup_path.unchecked(),
            tx.new_path.unchecked());
  return Counter::KeptManual;
}

std::expected<Counter, ManagerError> settle(const fs::path& file, const JournalContext& context,
                                            const InstallPathRules& rules, const RecoveryFileSteps& steps) {
  auto tx = read_install_transaction(file);
  if (!tx) return std::unexpected(tx.error());
  const auto checked = check_journal_paths(*tx, rules);
  // Once the journal is gone nothing needs the install's unpacked package.
  auto remove_staging = [&] {
    // Needs a passed path check, since the folder to delete is derived from the journal. Without
    // one the staging folder is left alone.
    if (checked && checked->staging_folder) remove_path_best_effort(*checked->staging_folder);
  };

  // The outcome is already fixed, so the disk is not examined. Completed applies the requested
  // setting and RolledBack the previous one. This works even when the path check failed, as no
  // journal path is used.
  if (tx->step == Step::Completed || tx->step == Step::RolledBack) {
    if (auto applied = apply_policy(context, *tx, tx->step == Step::Completed); !applied) {
      return std::unexpected(applied.error());
    }
    if (auto deleted = delete_install_transaction(context, tx->id); !deleted) return std::unexpected(deleted.error());
    remove_staging();
    return Counter::Cleared;
  }

  const PathsOnDisk disk = look_at_disk(*tx);
  // A journal whose paths do not fit the expected layout goes to the user whatever its step says,
  // so nothing is moved or deleted on its word.
  const RecoveryAction action = checked ? decide_recovery_action(tx->step, tx->had_previous, disk)
                                        : RecoveryAction(manual(journal_layout_mismatch_reason));
  TVQ_INFO(install_tx_log_target, "install transaction recover id={} step={} action={} install={} backup={} new={}",
           tx->id.unchecked(), records::install_transaction_step_text(tx->step), recovery_action_debug(action),
           disk.install, disk.backup, disk.new_copy);
  // Moves the transaction out of tx, so the log line that reads it has to come first.
  Journal journal{.tx = std::move(*tx), .paths = checked.value_or(CheckedJournalPaths{})};
  auto counter = carry_out(action, context, steps, journal);
  // After an error or KeptManual the journal still exists and the staged copy may be needed, so
  // the staging folder stays.
  if (counter && *counter != Counter::KeptManual) remove_staging();
  return counter;
}

}  // namespace

std::string recovery_action_debug(const RecoveryAction& action) {
  struct Names {
    std::string operator()(const ClearLog&) const { return "ClearLog"; }
    std::string operator()(const ContinueInstall&) const { return "ContinueInstall"; }
    std::string operator()(const Rollback&) const { return "Rollback"; }
    std::string operator()(const FinishRollback&) const { return "FinishRollback"; }
    std::string operator()(const Complete&) const { return "Complete"; }
    std::string operator()(const KeepManual& keep) const {
      return fmt::format("KeepManual {{ reason: {} }}", records::debug_quoted(keep.reason));
    }
  };
  // The visitor has an overload for each alternative, so a new action without one fails to
  // compile.
  return std::visit(Names{}, action);
}

// A pure table over the step and three presence flags. The journal may lag one move behind the
// disk, so each step also covers the state just after the next move.
RecoveryAction decide_recovery_action(InstallTransactionStep step, bool had_previous, PathsOnDisk disk) {
  const bool i = disk.install, b = disk.backup, n = disk.new_copy;
  switch (step) {
    case Step::Prepared:
      // In a fresh install a lone install entry means the new copy was moved in before a later
      // step was recorded. A lone staged copy means nothing moved yet. Other combinations are left
      // to the user.
      if (!had_previous) {
        if (i) return (b || n) ? RecoveryAction(manual(reason_fresh_ambiguous)) : RecoveryAction(Complete{});
        if (n && !b) return ClearLog{};
        return manual(reason_fresh_ambiguous);
      }
      // An install still in place is taken as the old one, never moved. If it is gone and the
      // backup exists, the move aside happened unrecorded: a staged copy lets the swap continue,
      // otherwise the backup goes back.
      if (i) return ClearLog{};
      if (b) return n ? RecoveryAction(ContinueInstall{}) : RecoveryAction(Rollback{});
      return manual(n ? reason_prepared_new_only : reason_prepared_all_missing);
    case Step::OldMoved:
      // The old install was already moved aside, so whatever stands at the install path is taken
      // as the new one.
      if (i) return Complete{};
      if (b) return n ? RecoveryAction(ContinueInstall{}) : RecoveryAction(Rollback{});
      // A fresh install writes this step with nothing moved aside: only
      // its staged copy can be left, and there is nothing to repair.
      if (n) return had_previous ? RecoveryAction(manual(reason_old_moved_no_backup)) : RecoveryAction(ClearLog{});
      return manual(reason_old_moved_all_missing);
    case Step::NewInstalled:
      // The staged copy plays no part from here on: the install either stands or is replaced by
      // the backup.
      if (i) return Complete{};
      if (b) return Rollback{};
      return manual(reason_new_installed_lost);
    case Step::RollingBack:
      if (!had_previous) return i ? RecoveryAction(Rollback{}) : RecoveryAction(FinishRollback{});
      // The backup is tested before the install because, while it exists, the old install has not
      // been put back and an entry at the install path may still be the new one. Install and
      // backup both present therefore gives Rollback; install alone gives FinishRollback.
      if (b) return Rollback{};
      if (i) return FinishRollback{};
      return manual(reason_rollback_lost);
    case Step::NeedsManual:
      return manual(reason_already_manual);
    case Step::Completed:
    case Step::RolledBack:
      break;
  }
  // Settled steps never reach the table; forgetting the journal is all
  // that is left to do for them.
  return ClearLog{};
}

InstallRecoverySummary recover_install_transactions(const OperationLock& lock, const JournalContext& context,
                                                    const InstallPathRules& rules, const RecoveryFileSteps& steps) {
  // Held in a local until the function returns, so the lock covers the whole pass and not just
  // single journals.
  auto guard = OperationGuard::acquire(lock, OperationKind::Install);
  if (!guard) {
    TVQ_WARN(install_tx_log_target, "install transaction recovery deferred (operation busy) error={}",
             guard.error().display());
    // The journals stay untouched and the all-zero summary looks the same as one from a run that
    // found none; only the warning tells them apart.
    return {};
  }
  InstallRecoverySummary summary;
  const auto folder = install_transactions_dir(context);
  if (!folder) return summary;
  for (const fs::path& file : journal_files_in(*folder)) {
    ++summary.scanned;
    auto settled = settle(file, context, rules, steps);
    if (!settled) {
      ++summary.failed;
      TVQ_ERROR(install_tx_log_target, "install transaction recovery failed path={} error={}",
                platform::path_to_utf8(file), settled.error().display());
      // One bad journal does not hold up the others. Each scanned file raises exactly one other
      // counter, so scanned equals the sum of the remaining six.
      continue;
    }
    switch (*settled) {
      case Counter::Continued: ++summary.continued; break;
      case Counter::RolledBack: ++summary.rolled_back; break;
      case Counter::Completed: ++summary.completed; break;
      case Counter::Cleared: ++summary.cleared; break;
      case Counter::KeptManual: ++summary.kept_manual; break;
    }
  }
  if (summary.scanned > 0) {
    TVQ_INFO(install_tx_log_target,
             "install transaction recovery summary scanned={} continued={} rolled_back={} completed={} cleared={} "
             "kept_manual={} failed={}",
             summary.scanned, summary.continued, summary.rolled_back, summary.completed, summary.cleared,
             summary.kept_manual, summary.failed);
  }
  return summary;
}

void remove_path_best_effort(const fs::path& path) {
  std::error_code ec;
  // Checks the entry without following it, so a link with a missing target is still removed.
  if (!fs::exists(fs::symlink_status(path, ec))) return;
  (void)platform::remove_tree(path);
  // Takes whatever single file, link or empty folder is still there. A folder that kept some
  // content makes this fail, and the error ends in ec; a caller that needs the path free must
  // notice in its next step.
  fs::remove(path, ec);
}

ManagerError recovery_rename_error(const std::string& system_error) {
  return ManagerError::internal(fmt::format("recovery rollback rename failed: {}", system_error));
}

}  // namespace tvq::app
