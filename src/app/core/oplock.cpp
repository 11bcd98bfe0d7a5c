/*
 * Grants, shares and releases the single active operation. A begin takes the file lock and then
 * fills the active record, claims add holders to it, and the last end or the guard's destructor
 * lets both go. The methods here that read or change the state first open a Section, which holds
 * the mutex, and test it for poison. OperationLockAccess takes no mutex itself and relies on its
 * caller's Section. Releasing goes file first, record last.
 */
#include "src/app/core/oplock.h"

#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "logging/log.h"
#include "src/app/core/download_flags.h"
#include "src/app/core/operation_token.h"
#include "src/app/core/oplock_shared.h"
#include "platform/process_info.h"

namespace tvq::app {

using errors::OperationLockError;
using oplock_detail::Section;

namespace {

std::expected<platform::LockFile, std::string> open_lock_file(const std::filesystem::path& path) {
  std::error_code error;
  // A bare file name has no folder to create. A folder that already exists is no error for
  // create_directories.
  if (path.has_parent_path()) {
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) return std::unexpected(error.message());
  }
  return platform::LockFile::open(path);
}

std::string lock_file_body(std::uint32_t pid, OperationKind kind, std::string_view token,
                           std::uint64_t started_unix) {
  return fmt::format("pid={}\nkind={}\ntoken={}\nstarted_unix={}\n", pid,
                     operation_kind_text(kind), token, started_unix);
}

// Seconds since `started_unix`, 0 when the clock went back.
std::uint64_t age_secs(const OperationClock& clock, std::uint64_t started_unix) {
  // The comparison guards an unsigned subtraction: started 1000 and now 1300 give 300, but now 990
  // would wrap to a huge age and make a fresh lease look stale.
  const auto now = unix_seconds(clock());
  return now > started_unix ? now - started_unix : 0;
}

}  // namespace

OperationClock system_operation_clock() {
  return [] { return std::chrono::system_clock::now(); };
}

// Leaves lock_file in its default error state; the public constructor and without_file each
// replace it before the handle reaches a caller, so they need no mutex.
OperationLock::OperationLock(OperationClock clock) : shared_(std::make_shared<Shared>()) {
  shared_->clock = std::move(clock);
}

OperationLock::OperationLock(const std::filesystem::path& lock_file, OperationClock clock)
    : OperationLock(std::move(clock)) {
  shared_->state.lock_file = open_lock_file(lock_file);
}

OperationLock OperationLock::without_file(std::string why, OperationClock clock) {
  OperationLock lock(std::move(clock));
  lock.shared_->state.lock_file = std::unexpected(std::move(why));
  return lock;
}

std::uint64_t OperationLock::stale_after_secs() const { return shared_->stale_after_secs; }

OperationLockState& OperationLockAccess::state() { return shared_.state; }

std::expected<void, OperationLockError> OperationLockAccess::unlock_file() {
  auto& file = shared_.state.lock_file;
  if (!file) return std::unexpected(OperationLockError::io(file.error()));
  if (auto unlocked = file->unlock(); !unlocked) {
    return std::unexpected(OperationLockError::io(unlocked.error()));
  }
  return {};
}

std::expected<void, OperationLockError> OperationLockAccess::reclaim_stale_lease() {
  auto& active = shared_.state.active;
  // An operation begun without detached is marked claimed from the start, so it is never reclaimed
  // by age.
  if (!active || !active->detached || active->claimed) return {};
  // The limit itself counts as stale: with 300 seconds, an age of 299 is kept and 300 is
  // reclaimed.
  if (age_secs(shared_.clock, active->started_unix) < shared_.stale_after_secs) return {};
  TVQ_INFO(oplock_log_target, "reclaiming stale unclaimed detached operation kind={} age_secs={}",
           operation_kind_text(active->kind), age_secs(shared_.clock, active->started_unix));
  // Unlocking comes before the reset, so a failure leaves the record in place and a later call can
  // try the reclaim again.
  if (auto unlocked = unlock_file(); !unlocked) return unlocked;
  clear_download_cancel_flags();
  active.reset();
  return {};
}

// A file that never opened, or a probe that fails, counts as not held. busy_error rules out an
// active operation first, because the unlock after a successful probe could otherwise drop that
// operation's own file lock.
bool OperationLockAccess::lock_file_held_elsewhere() {
  auto& file = shared_.state.lock_file;
  if (!file) return false;
  const auto attempt = file->try_lock();
  if (!attempt) return false;
  if (*attempt == platform::LockAttempt::HeldElsewhere) return true;
  (void)file->unlock();
  return false;
}

bool OperationLockAccess::release_unclaimed_detached() {
  auto& active = shared_.state.active;
  // Unlike the stale reclaim, this does not look at the age: a lease begun a second ago goes too.
  if (!active || !active->detached || active->claimed) return false;
  (void)unlock_file();
  active.reset();
  return true;
}

bool OperationLock::with_locked_state(
    const std::function<void(OperationLockAccess&)>& body) const {
  // The mutex is not recursive, so the body must work through the access object; calling a locking
  // method of the same OperationLock from it would deadlock. An exception from the body poisons
  // the state and passes on to the caller.
  Section section(*shared_);
  if (section.poisoned()) return false;
  OperationLockAccess access(*shared_);
  body(access);
  return true;
}

std::expected<std::string, OperationLockError> OperationLock::begin(OperationKind kind,
                                                                    bool detached) const {
  Section section(*shared_);
  if (section.poisoned()) return std::unexpected(oplock_detail::poisoned_error());
  OperationLockAccess access(*shared_);
  // Runs before the busy test so that an abandoned lease does not block a new operation. If the
  // reclaim fails, its Io error is reported instead of a busy refusal.
  if (auto reclaimed = access.reclaim_stale_lease(); !reclaimed) {
    return std::unexpected(reclaimed.error());
  }
  auto& state = shared_->state;
  if (state.active) {
    const auto active_kind = operation_kind_text(state.active->kind);
    TVQ_WARN(oplock_log_target,
             "operation lock rejected same process active_kind={} requested_kind={}", active_kind,
             operation_kind_text(kind));
    return std::unexpected(OperationLockError::busy_same_process(std::string(active_kind)));
  }

  const auto started_unix = unix_seconds(shared_->clock());
  const auto nanos = unix_nanos(shared_->clock());
  const auto pid = platform::current_process_id();
  // Made before the file is tried, so a begin refused below still uses up a counter value and gaps
  // between tokens are normal.
  std::string token = make_operation_token(pid, nanos, started_unix, next_token_counter());

  if (!state.lock_file) return std::unexpected(OperationLockError::io(state.lock_file.error()));
  // The active record is written only once this lock is held, so the refusals here have nothing to
  // undo.
  const auto attempt = state.lock_file->try_lock();
  if (!attempt) return std::unexpected(OperationLockError::io(attempt.error()));
  if (*attempt == platform::LockAttempt::HeldElsewhere) {
    TVQ_WARN(oplock_log_target, "operation lock rejected other process requested_kind={}",
             operation_kind_text(kind));
    return std::unexpected(OperationLockError::busy_other_process());
  }
  // The body is for people reading the file; the lock itself is the signal.
  (void)state.lock_file->rewrite(lock_file_body(pid, kind, token, started_unix));

  // Built in place: GCC 12 at -O3 takes the move of a whole temporary (with
  // its empty progress) for a read of uninitialised memory.
  ActiveOperation& active = state.active.emplace();
  active.token = token;
  active.kind = kind;
  active.phase = OperationPhase::Preparing;
  active.started_unix = started_unix;
  active.detached = detached;
  active.claimed = !detached;
  TVQ_INFO(oplock_log_target, "acquired operation lock kind={} token_prefix={} detached={} claimed={}",
           operation_kind_text(kind), token_prefix(token), detached, !detached);
  return token;
}

std::expected<void, OperationLockError> OperationLock::claim_if(std::string_view token,
                                                               const OperationKinds* accepted,
                                                               std::optional<OperationPhase> phase) const {
  Section section(*shared_);
  if (section.poisoned()) return std::unexpected(oplock_detail::poisoned_error());
  OperationLockAccess access(*shared_);
  auto* active = oplock_detail::matching(shared_->state, token);
  // Matching comes before the reclaim, so a lease older than the limit can still be claimed with
  // its own token if nothing has reclaimed it yet. A wrong token gives an expired lease the chance
  // to go, and is refused even then.
  if (!active) {
    if (auto reclaimed = access.reclaim_stale_lease(); !reclaimed) return reclaimed;
    TVQ_WARN(oplock_log_target, "operation token validation failed");
    return std::unexpected(OperationLockError::invalid_token());
  }
  const auto kind = operation_kind_text(active->kind);
  // Tested before anything is written, which keeps claimed, holders and phase untouched on a
  // refusal. A null set accepts every kind.
  if (accepted != nullptr && !accepted->contains(active->kind)) {
    TVQ_WARN(oplock_log_target, "operation token refused for its kind kind={} token_prefix={}", kind,
             token_prefix(active->token));
    return std::unexpected(OperationLockError::invalid_token());
  }
  if (active->detached && !active->claimed) {
    active->claimed = true;
    TVQ_INFO(oplock_log_target, "claimed detached operation lease kind={} token_prefix={}", kind,
             token_prefix(active->token));
  }
  // Stays at the maximum instead of wrapping to 0, which would let the next end release the
  // operation under its remaining holders.
  if (active->holders < std::numeric_limits<std::uint32_t>::max()) ++active->holders;
  if (phase) {
    TVQ_INFO(oplock_log_target, "claimed operation at phase kind={} phase={} token_prefix={}", kind,
             operation_phase_text(*phase), token_prefix(active->token));
    active->phase = *phase;
  }
  return {};
}

std::expected<void, OperationLockError> OperationLock::claim(
    std::string_view token, std::optional<OperationPhase> phase) const {
  return claim_if(token, nullptr, phase);
}

std::expected<void, OperationLockError> OperationLock::claim_accepting(
    std::string_view token, OperationKinds accepted, std::optional<OperationPhase> phase) const {
  // The pointer is to this function's own parameter, which outlives the call.
  return claim_if(token, &accepted, phase);
}

std::expected<void, OperationLockError> OperationLock::end(std::string_view token) const {
  Section section(*shared_);
  if (section.poisoned()) return std::unexpected(oplock_detail::poisoned_error());
  OperationLockAccess access(*shared_);
  auto* active = oplock_detail::matching(shared_->state, token);
  if (!active) {
    if (auto reclaimed = access.reclaim_stale_lease(); !reclaimed) return reclaimed;
    TVQ_WARN(oplock_log_target, "end_operation received invalid token");
    return std::unexpected(OperationLockError::invalid_token());
  }
  // With two claims the first end takes holders from 2 to 1 and returns success with the operation
  // still running; the second reaches 0 and releases it. An operation with no holders is released
  // by its first end.
  if (active->holders > 0) {
    --active->holders;
    if (active->holders > 0) {
      TVQ_DEBUG(oplock_log_target, "released operation lease holder kind={} remaining={} token_prefix={}",
                operation_kind_text(active->kind), active->holders, token_prefix(active->token));
      return {};
    }
  }
  // On failure the record stays with holders already at 0, so another end with the same token goes
  // straight to the unlock.
  if (auto unlocked = access.unlock_file(); !unlocked) return unlocked;
  clear_download_cancel_flags();
  TVQ_INFO(oplock_log_target, "ended operation lock kind={} token_prefix={}",
           operation_kind_text(active->kind), token_prefix(active->token));
  // Last, because active points into this optional and the log line above still reads it.
  shared_->state.active.reset();
  return {};
}

bool OperationLock::is_busy() const { return busy_error().has_value(); }

std::optional<OperationLockError> OperationLock::busy_error() const {
  Section section(*shared_);
  if (section.poisoned()) return std::nullopt;
  OperationLockAccess access(*shared_);
  // Asking can change the state: an expired lease is released here. If that fails the answer is
  // busy, for is_busy as well.
  if (auto reclaimed = access.reclaim_stale_lease(); !reclaimed) return reclaimed.error();
  if (const auto& active = shared_->state.active) {
    return OperationLockError::busy_same_process(std::string(operation_kind_text(active->kind)));
  }
  if (access.lock_file_held_elsewhere()) return OperationLockError::busy_other_process();
  return std::nullopt;
}

bool OperationLock::poisoned() const {
  const Section section(*shared_);
  return section.poisoned();
}

OperationPhase OperationLock::current_phase() const {
  Section section(*shared_);
  // No reclaim here, so an expired lease keeps reporting its phase.
  if (section.poisoned() || !shared_->state.active) return OperationPhase::Idle;
  return shared_->state.active->phase;
}

std::expected<OperationGuard, OperationLockError> OperationGuard::acquire(const OperationLock& lock,
                                                                          OperationKind kind) {
  auto token = lock.begin(kind, false);
  if (!token) return std::unexpected(token.error());
  // The guard shares ownership of the state, so it can still release after the OperationLock
  // handle is gone.
  return OperationGuard(std::move(*token), lock.shared_, kind);
}

OperationGuard::~OperationGuard() {
  if (!shared_) return;
  // Section compares with the exception count at its own construction, so a guard destroyed while
  // an exception unwinds does not poison the state by that alone.
  Section section(*shared_);
  if (section.poisoned()) return;
  // If the operation was already ended through its token, or another has begun since, nothing is
  // released.
  if (!oplock_detail::matching(shared_->state, token_)) return;
  // A destructor cannot return the unlock error, so unlike end it drops the record even when the
  // unlock fails.
  OperationLockAccess access(*shared_);
  (void)access.unlock_file();
  clear_download_cancel_flags();
  shared_->state.active.reset();
  TVQ_INFO(oplock_log_target, "released operation lock kind={} token_prefix={}",
           operation_kind_text(kind_), token_prefix(token_));
}

}  // namespace tvq::app
