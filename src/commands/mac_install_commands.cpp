/*
 * Runs a fresh macOS install and an uninstall as blocking tasks, and keeps the operation lock in
 * step with how they end. The install takes its own guard and writes its outcome to the lock by
 * hand, on success directly and on failure through a settling step. The uninstall works under a
 * lease claimed with the caller's token and needs no such bookkeeping. In both, the guard or lease
 * is released before the answer, so a page that starts its next operation on that answer does not
 * meet this one still holding the lock.
 */
#include "src/commands/mac_install_commands.h"

#include <optional>
#include <string>
#include <utility>

#include "logging/log.h"
#include "records/mac_update_records.h"
#include "src/app/macos/mac_perform.h"
#include "src/app/core/staging.h"
#include "src/commands/blocking_task.h"
#include "src/commands/command_log.h"
#include "src/commands/mac_update_commands.h"
#include "src/commands/mac_update_work.h"
#include "src/commands/macos_only.h"
#include "src/commands/operation_guards.h"
#include "src/commands/progress_callbacks.h"
#include "src/commands/windows_command_frame.h"
#include "src/errors/error_kind.h"

namespace tvq::commands {
namespace {

using errors::ManagerError;

std::string write_install(const records::MacInstallStatus& status) { return records::write_mac_install_status(status); }
std::string write_uninstall(const records::MacUninstallReport& report) {
  return records::write_mac_uninstall_report(report);
}

// What a failed install leaves in the lock; every failure here is only logged.
void settle_failed_install(const app::OperationLock& lock, const std::string& token, const ManagerError& error) {
  // Cancellation is recognised from the error's display text, not from its kind. A cancelled
  // download may be a pause, which stays unconfirmed in the lock until this call.
  if (errors::classify_error(error.display()) == errors::ErrorKind::Cancelled) {
    if (auto confirmed = lock.confirm_paused(token); !confirmed) {
      TVQ_ERROR(commands_log_target, "failed to confirm terminal paused download: {}", confirmed.error().display());
    }
  }
  // In these two phases the installed app may already have been touched, so a plain failure would
  // claim too much. A failure while preparing skips the mark.
  const auto phase = lock.current_phase();
  if (phase == app::OperationPhase::Committing || phase == app::OperationPhase::Finishing) {
    if (auto marked = lock.mark_outcome_ambiguous(token); !marked) {
      TVQ_ERROR(commands_log_target, "failed to mark terminal macOS install outcome ambiguous: {}",
                marked.error().display());
    }
  }
  // Comes after the pause and the ambiguity mark, the same order the update command keeps, where
  // the lease records the completion last.
  if (auto recorded = lock.record_outcome(token, false); !recorded) {
    TVQ_ERROR(commands_log_target, "failed to record terminal macOS install outcome: {}", recorded.error().display());
  }
  // A paused download made for a target that no longer matches is of no use to a retry, so its
  // snapshot is dropped.
  if (error.kind == ManagerError::Kind::StaleExpectation) lock.discard_paused();
}

}  // namespace

boost::asio::awaitable<void> mac_install_command(CommandCall& call, CommandContext& context) {
  auto read = read_mac_install_arguments(call);
  if (!read) {
    call.response.reject_text(read.error());
    co_return;
  }
  auto& [build, version] = *read;
  if (refused_off_macos(call, context)) co_return;
  // Install has no token from the caller, so this guard is what claims the operation. If it cannot
  // be had, the command ends with that error and starts no work.
  auto acquired = acquire_operation_guard(context.state, app::OperationKind::Install);
  if (!acquired) {
    call.response.reject_error(acquired.error());
    co_return;
  }
  // The guard, its token and a lock handle stay in this coroutine because the outcome is recorded
  // after the task ends. All three are optionals so they can be released before the answer.
  std::optional<app::OperationGuard> guard(std::move(*acquired));
  std::optional<std::string> token = guard->token();
  std::optional<app::OperationLock> lock = context.state.operation_lock;
  // The task gets its own copies of the token and the lock, so the outer ones remain usable for
  // settling whatever the task does.
  auto install = [&state = context.state, &events = context.app.shell.events, token = *token, lock = *lock,
                  build = build, version = version]() -> std::expected<records::MacInstallStatus, ManagerError> {
    auto update = mac_update_env(state);
    if (!update) return std::unexpected(std::move(update.error()));
    update->on_progress = [&events, lock, token](std::uint64_t downloaded, std::uint64_t total,
                                                 const std::string& source) {
      emit_operation_download_progress(events, lock, token, mac_download_progress_event, downloaded, total, source);
    };
    const auto where = app::mac_fresh_install_path(state.mac_tools);
    // The callback makers take an optional token, as a lease may hand out none. This one is always
    // set.
    const std::optional<std::string> held(token);
    return app::install_mac_codex(
        mac_perform_env(state, std::move(*update), make_phase_callback(held, lock),
                        make_update_evidence_callback(held, lock)),
        where, build, version);
  };
  // Folds a lost task and an error from the install into one result, so both are settled in the
  // same way.
  auto installed = joined(co_await run_blocking(context.runtime, std::move(install)));
  if (installed) {
    // Done while the guard is still held. If recording fails it is only logged: the app is
    // installed, and the answer still says so.
    if (auto recorded = lock->record_outcome(*token, true); !recorded) {
      TVQ_ERROR(commands_log_target, "failed to record terminal macOS install outcome: {}",
                recorded.error().display());
    }
    (void)app::discard_download_cache();
  } else {
    settle_failed_install(*lock, *token, installed.error());
  }
  // Runs after success and failure alike, once nothing below needs the lock any more.
  token.reset();
  lock.reset();
  guard.reset();
  answer_outcome(call.response, installed, write_install);
}

boost::asio::awaitable<void> mac_uninstall_command(CommandCall& call, CommandContext& context) {
  auto read = read_mac_uninstall_arguments(call);
  if (!read) {
    call.response.reject_text(read.error());
    co_return;
  }
  auto& [confirm, token, keep_codex_home] = *read;
  if (refused_off_macos(call, context)) co_return;
  // Refused before the claim, so the armed token stays usable.
  if (!confirm) {
    reject_manager_error(call.response, ManagerError::internal(std::string(mac_uninstall_confirm_refused_text)));
    co_return;
  }
  // The kind list limits the claim to uninstall tokens. The phase is given with the claim, so the
  // lease starts in Committing: an uninstall has no download or preparing step before it.
  auto claimed = claim_destructive_lease_of_kind(context.state, std::move(token), uninstall_token_kinds,
                                                 app::OperationPhase::Committing);
  if (!claimed) {
    call.response.reject_error(claimed.error());
    co_return;
  }
  std::optional<DestructiveLease> lease(std::move(*claimed));
  // The lease itself stays in the coroutine. The task gets only its token and lock, enough to
  // report phases and evidence.
  auto uninstall = [&state = context.state, keep = keep_codex_home,
                    lease_token = lease->token(), lock = lease->lock()]() -> std::expected<records::MacUninstallReport,
                                                                                           ManagerError> {
    // Uses the local environment, which looks up no proxy and cannot fail, so a bad proxy setting
    // does not stand in the way of an uninstall.
    return app::uninstall_mac_codex(mac_perform_env(state, mac_local_env(state), make_phase_callback(lease_token, lock),
                                                    make_update_evidence_callback(lease_token, lock)),
                                    keep);
  };
  auto outcome = joined(co_await run_blocking(context.runtime, std::move(uninstall)));
  // Dropped in the same way after success and failure, with no success mark and no settling step.
  lease.reset();
  answer_outcome(call.response, outcome, write_uninstall);
}

}  // namespace tvq::commands
