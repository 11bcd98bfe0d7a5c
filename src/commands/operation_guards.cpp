/*
 * Turns operation lock calls into results that commands can return, with lock failures logged and
 * converted to error records. A destructive operation is first armed, which gives a token; a
 * command then claims that token and holds it in a DestructiveLease, whose end also ends the
 * operation. While the lease lives, failed work can be marked as paused or ambiguous, which has to
 * happen before the lease is dropped. The last two functions only look at the lock and refuse when
 * something is running.
 */
#include "src/commands/operation_guards.h"

#include <utility>

#include "logging/log.h"
#include "src/commands/command_log.h"
#include "src/errors/command_error.h"
#include "src/errors/error_kind.h"

namespace tvq::commands {
namespace {

using errors::ManagerError;
using errors::OperationLockError;

CommandError lock_error_record(const OperationLockError& error) {
  return errors::from_manager_error(ManagerError::from_lock_error(error));
}

// Both public claims end up here, and the optional phase decides two things: where the claim moves
// the operation and whether the lease records an outcome. Without a phase it records, with one it
// does not.
std::expected<DestructiveLease, CommandError> claim_lease(const state::ManagerState& state, std::string token,
                                                          app::OperationKinds accepted,
                                                          std::optional<app::OperationPhase> phase) {
  // The token is passed to the claim first and moved into the lease only after it succeeded. A
  // failed claim creates no lease, so nothing is ended on behalf of a token that was not claimed.
  if (auto claimed = state.operation_lock.claim_accepting(token, accepted, phase); !claimed) {
    return std::unexpected(map_destructive_token_error(claimed.error()));
  }
  return DestructiveLease(std::move(token), state.operation_lock, !phase.has_value());
}

}  // namespace

std::expected<app::OperationGuard, CommandError> acquire_operation_guard(
    const state::ManagerState& state, app::OperationKind kind) {
  auto guard = app::OperationGuard::acquire(state.operation_lock, kind);
  if (guard) return std::move(*guard);
  TVQ_WARN(commands_log_target, "failed to acquire operation guard kind={} error={}",
           records::operation_kind_text(kind), guard.error().display());
  return std::unexpected(lock_error_record(guard.error()));
}

std::expected<std::string, CommandError> begin_operation(const state::ManagerState& state,
                                                         app::OperationKind kind) {
  // The operation is begun detached, so no guard here ends it: the token's holder must do so,
  // through end_operation or a lease that claims it.
  auto token = state.operation_lock.begin(kind, true);
  if (token) return std::move(*token);
  TVQ_WARN(commands_log_target, "begin_operation rejected kind={} error={}", records::operation_kind_text(kind),
           token.error().display());
  return std::unexpected(lock_error_record(token.error()));
}

std::expected<std::string, CommandError> arm_destructive(const state::ManagerState& state,
                                                         app::OperationKind kind) {
  // Checked before the lock is asked, so a refused kind, such as Install, starts no operation.
  if (kind != app::OperationKind::Update && kind != app::OperationKind::Uninstall) {
    return std::unexpected(
        errors::from_manager_error(ManagerError::internal(std::string(destructive_kind_refused_text))));
  }
  auto token = state.operation_lock.begin(kind, true);
  if (token) return std::move(*token);
  TVQ_WARN(commands_log_target, "arm_destructive rejected kind={} error={}", records::operation_kind_text(kind),
           token.error().display());
  return std::unexpected(lock_error_record(token.error()));
}

DestructiveLease::DestructiveLease(std::string token, app::OperationLock lock, bool record_outcome)
    : token_(std::move(token)), lock_(std::move(lock)), record_outcome_(record_outcome) {}

DestructiveLease::DestructiveLease(DestructiveLease&& other) noexcept
    : token_(std::exchange(other.token_, std::nullopt)),
      lock_(other.lock_),
      record_outcome_(other.record_outcome_),
      succeeded_(other.succeeded_) {}

DestructiveLease& DestructiveLease::operator=(DestructiveLease&& other) noexcept {
  // Without this test, assigning a lease to itself would end the operation it holds.
  if (this == &other) return *this;
  // The operation held so far is finished first; overwriting its token would leave it with nobody
  // to end it.
  drop();
  token_ = std::exchange(other.token_, std::nullopt);
  lock_ = other.lock_;
  record_outcome_ = other.record_outcome_;
  succeeded_ = other.succeeded_;
  return *this;
}

DestructiveLease::~DestructiveLease() { drop(); }

void DestructiveLease::drop() {
  if (!token_) return;
  const std::string token = std::move(*token_);
  // Emptied before the lock is called, so a second drop, or the destructor after an explicit one,
  // returns at the first test.
  token_.reset();
  // Recording comes before ending, while the operation is still claimed. The flag starts as false,
  // so a command that returns early or is destroyed midway is recorded as not succeeded. A failed
  // record is only logged, and the operation is ended all the same.
  if (record_outcome_) {
    // The page reads the record with get_operation_completion.
    if (auto recorded = lock_.record_outcome(token, succeeded_); !recorded) {
      TVQ_ERROR(commands_log_target, "failed to record terminal operation outcome: {}", recorded.error().display());
    }
  }
  (void)lock_.end(token);
}

void DestructiveLease::set_phase(app::OperationPhase phase) const {
  if (token_) (void)lock_.set_phase(*token_, phase);
}

std::expected<DestructiveLease, CommandError> claim_destructive_lease(const state::ManagerState& state,
                                                                      std::string token,
                                                                      app::OperationKinds accepted) {
  return claim_lease(state, std::move(token), accepted, std::nullopt);
}

std::expected<DestructiveLease, CommandError> claim_destructive_lease_of_kind(
    const state::ManagerState& state, std::string token, app::OperationKinds accepted,
    app::OperationPhase phase) {
  return claim_lease(state, std::move(token), accepted, phase);
}

CommandError map_destructive_token_error(const OperationLockError& error) {
  // Only an invalid token is something the page can cure by checking again, so it gets its own
  // text; the other lock errors keep theirs.
  if (error.kind == OperationLockError::Kind::InvalidToken) {
    TVQ_WARN(commands_log_target, "destructive token validation failed");
    return errors::from_manager_error(ManagerError::stale_expectation(std::string(destructive_token_stale_text)));
  }
  TVQ_WARN(commands_log_target, "destructive token rejected error={}", error.display());
  return lock_error_record(error);
}

void confirm_paused_download(const DestructiveLease& lease, const ManagerError& error) {
  // The kind is worked out from the displayed text, so rewording a cancellation error can change
  // what happens here. With any other kind the operation is left as it is.
  if (errors::classify_error(error.display()) != errors::ErrorKind::Cancelled) return;
  if (!lease.token()) return;
  if (auto confirmed = lease.lock().confirm_paused(*lease.token()); !confirmed) {
    TVQ_ERROR(commands_log_target, "failed to confirm terminal paused download: {}", confirmed.error().display());
  }
}

void mark_outcome_ambiguous_if_committing(const DestructiveLease& lease) {
  // A dropped or moved-from lease has no token left to mark, so this must be called while the
  // lease is still held.
  if (!lease.token()) return;
  const auto phase = lease.lock().current_phase();
  // Failures in any other phase leave the outcome as it is; only in these two is it marked as
  // uncertain.
  if (phase != app::OperationPhase::Committing && phase != app::OperationPhase::Finishing) return;
  if (auto marked = lease.lock().mark_outcome_ambiguous(*lease.token()); !marked) {
    TVQ_ERROR(commands_log_target, "failed to mark terminal operation outcome ambiguous: {}",
              marked.error().display());
  }
}

std::expected<void, CommandError> ensure_no_install_running(const state::ManagerState& state) {
  // Looks at this process only; an operation of another manager instance does not stop a caller of
  // this check.
  if (!state.operation_lock.snapshot()) return {};
  return std::unexpected(errors::from_manager_error(
      ManagerError::operation_busy("有正在进行的安装或更新，请稍后再保存配置")));
}

std::expected<void, CommandError> ensure_no_operation_running(const state::ManagerState& state) {
  bool running = state.operation_lock.snapshot().has_value();
  // The local snapshot is the cheap first look, and the locked state is entered only when it shows
  // nothing.
  if (!running) {
    // Every caller closes or restarts Codex, which would pull the files from
    // under another instance's install just the same. Only looks: a stale
    // lease is not reclaimed here.
    (void)state.operation_lock.with_locked_state([&running](app::OperationLockAccess& access) {
      // The active operation is tested again because one may have begun after the snapshot; the
      // lock file then covers other instances.
      running = access.state().active.has_value() || access.lock_file_held_elsewhere();
    });
  }
  if (!running) return {};
  return std::unexpected(errors::from_manager_error(ManagerError::engine("有正在进行的操作，请稍后再试")));
}

}  // namespace tvq::commands
