// What the active operation records for the front end: progress, phase,
// evidence of a started change, pause and resume data, its snapshot, the
// kept snapshot of a paused download and the ring of completion records.
#include <utility>

#include "logging/log.h"
#include "src/app/core/download_flags.h"
#include "src/app/core/oplock.h"
#include "src/app/core/oplock_shared.h"
#include "src/app/core/operation_token.h"

namespace tvq::app {

using errors::OperationLockError;
using oplock_detail::Section;

namespace {

// Runs `change` on the operation named by `token` under the mutex.
template <class Change>
std::expected<void, OperationLockError> with_active(OperationLock::Shared& shared,
                                                    std::string_view token, Change&& change) {
  // The token check and the change share one section, so the operation cannot be replaced between
  // them. With a poisoned lock or a token that does not match, `change` is not run and the state
  // stays as it was.
  Section section(shared);
  if (section.poisoned()) return std::unexpected(oplock_detail::poisoned_error());
  auto* active = oplock_detail::matching(shared.state, token);
  if (!active) return std::unexpected(OperationLockError::invalid_token());
  change(shared.state, *active);
  return {};
}

}  // namespace

std::expected<void, OperationLockError> OperationLock::update_progress(
    std::string_view token, DownloadProgress progress) const {
  return with_active(*shared_, token, [&](OperationLockState& state, ActiveOperation& active) {
    // A download may still report bytes after a pause was asked for. Such a report updates the
    // numbers but must not make the operation look as if it were running again.
    if (!active.pause_requested) active.paused = false;
    active.progress = std::move(progress);
    // Progress of a fresh operation means the paused download will not be
    // resumed.
    if (!active.pause_requested && !active.resuming_paused) state.paused_snapshot.reset();
  });
}

std::expected<void, OperationLockError> OperationLock::set_phase(std::string_view token,
                                                                 OperationPhase phase) const {
  return with_active(*shared_, token, [&](OperationLockState&, ActiveOperation& active) {
    // The order of phases is not checked here; setting the present phase again succeeds without a
    // log line.
    if (active.phase == phase) return;
    TVQ_INFO(oplock_log_target, "operation phase kind={} from={} to={} token_prefix={}",
             operation_kind_text(active.kind), operation_phase_text(active.phase),
             operation_phase_text(phase), token_prefix(active.token));
    active.phase = phase;
  });
}

std::expected<void, OperationLockError> OperationLock::mark_mutation_started(
    std::string_view token) const {
  return with_active(*shared_, token, [&](OperationLockState&, ActiveOperation& active) {
    // May be called for each change of one operation, and only the first call is logged. After
    // start, rollback and a second start the operation counts as started and not rolled back.
    if (!active.mutation_started) {
      TVQ_INFO(oplock_log_target, "operation mutation started kind={} token_prefix={}",
               operation_kind_text(active.kind), token_prefix(active.token));
      active.mutation_started = true;
    }
    // A new change has not been rolled back yet.
    active.mutation_rolled_back = false;
  });
}

std::expected<void, OperationLockError> OperationLock::mark_mutation_rolled_back(
    std::string_view token) const {
  return with_active(*shared_, token, [&](OperationLockState&, ActiveOperation& active) {
    // A rollback with no change before it is ignored but still reported as success, so this method
    // never marks as rolled back an operation that changed nothing.
    if (!active.mutation_started) return;
    TVQ_INFO(oplock_log_target, "operation mutation rolled back kind={} token_prefix={}",
             operation_kind_text(active.kind), token_prefix(active.token));
    active.mutation_rolled_back = true;
  });
}

std::expected<void, OperationLockError> OperationLock::mark_outcome_ambiguous(
    std::string_view token) const {
  return with_active(*shared_, token, [&](OperationLockState&, ActiveOperation& active) {
    // One-way: no other method here clears the flag again, so later steps cannot hide the doubt.
    if (active.outcome_ambiguous) return;
    TVQ_INFO(oplock_log_target, "operation outcome became ambiguous kind={} token_prefix={}",
             operation_kind_text(active.kind), token_prefix(active.token));
    active.outcome_ambiguous = true;
  });
}

std::expected<void, OperationLockError> OperationLock::confirm_paused(std::string_view token) const {
  return with_active(*shared_, token, [&](OperationLockState&, ActiveOperation& active) {
    // A confirmation counts only while a pause is requested. One that arrives after
    // cancel_download has cleared the request has no effect, so the cancelled download is not kept
    // as paused.
    if (active.pause_requested) active.pause_confirmed = true;
  });
}

std::expected<void, OperationLockError> OperationLock::set_resume(std::string_view token,
                                                                  OperationResume resume) const {
  return with_active(*shared_, token, [&](OperationLockState& state, ActiveOperation& active) {
    const auto& kept = state.paused_snapshot;
    // Compared before `resume` is moved away below. Only the same kind with equal resume data
    // counts as taking up the paused download; otherwise the flag is false, and the next progress
    // report with no pause pending drops the kept snapshot.
    active.resuming_paused = kept && kept->resume && kept->kind == active.kind &&
                             *kept->resume == resume;
    active.resume = std::move(resume);
    // An operation resumes an update or a historical install, never both.
    active.historical.reset();
  });
}

std::expected<void, OperationLockError> OperationLock::set_historical(
    std::string_view token, HistoricalOperation historical) const {
  return with_active(*shared_, token, [&](OperationLockState& state, ActiveOperation& active) {
    const auto& kept = state.paused_snapshot;
    // The same test as in set_resume, on the historical data, and again it has to come before the
    // move.
    active.resuming_paused = kept && kept->kind == active.kind && kept->historical &&
                             *kept->historical == historical;
    active.historical = std::move(historical);
    active.resume.reset();
  });
}

std::expected<OperationCompletion, OperationLockError> OperationLock::record_outcome(
    std::string_view token, bool succeeded) const {
  OperationCompletion record;
  auto recorded = with_active(*shared_, token, [&](OperationLockState& state,
                                                   ActiveOperation& active) {
    const auto outcome = outcome_state(active, succeeded);
    // A failed end is kept as a paused download only when the pause was both requested and
    // confirmed. A plain failure takes neither branch and leaves an earlier snapshot in place, so
    // a resumed download that fails can still be offered again.
    if (!succeeded && active.pause_requested && active.pause_confirmed) {
      state.paused_snapshot = snapshot_from_active(active);
    } else if (outcome == CompletionState::Succeeded ||
               outcome == CompletionState::OutcomeUnknown) {
      state.paused_snapshot.reset();
    }
    record = OperationCompletion{active.token, active.kind, active.phase, outcome};
    // The newest record goes to the back and the oldest leaves from the front. Recording does not
    // end the operation: it stays the active one here.
    state.completions.push_back(record);
    while (state.completions.size() > completion_ring_capacity) state.completions.pop_front();
  });
  if (!recorded) return std::unexpected(recorded.error());
  return record;
}

namespace {

// The active operation with `token` while it may still be interrupted.
ActiveOperation* interruptible(OperationLockState& state, std::string_view token) {
  // A wrong token and a phase that is past interrupting both give null, so callers cannot tell
  // them apart. The pointer is good only while the caller's section lasts.
  auto* active = oplock_detail::matching(state, token);
  return active && phase_interruptible(active->phase) ? active : nullptr;
}

}  // namespace

bool OperationLock::pause_download(std::string_view token,
                                   const std::function<bool()>& stop_download) const {
  Section section(*shared_);
  if (section.poisoned()) return false;
  auto* active = interruptible(shared_->state, token);
  if (!active) return false;
  // Called inside the section, so a confirm_paused set off by the stop has to wait until the
  // request is recorded below; without that order it would be ignored. `stop_download` must
  // therefore not call back into this lock. When it returns false, no flag changes.
  const bool running = stop_download();
  if (running) {
    active->paused = true;
    active->pause_requested = true;
    active->pause_confirmed = false;
  }
  return running;
}

bool OperationLock::cancel_download(std::string_view token,
                                    const std::function<bool()>& stop_download) const {
  Section section(*shared_);
  if (section.poisoned()) return false;
  auto* active = interruptible(shared_->state, token);
  if (!active) return false;
  // Set before the stop, so that code reacting to the stop already finds the flag, and set even
  // when no download turns out to be running.
  WIN_DOWNLOAD_CANCEL_REQUESTED.store(true);
  const bool running = stop_download();
  // With the request cleared, record_outcome will not keep this operation as paused. This and the
  // reset below happen whatever `stop_download` returned.
  active->paused = false;
  active->pause_requested = false;
  active->pause_confirmed = false;
  shared_->state.paused_snapshot.reset();
  return running;
}

std::optional<OperationSnapshot> OperationLock::snapshot() const {
  Section section(*shared_);
  if (section.poisoned() || !shared_->state.active) return std::nullopt;
  return snapshot_from_active(*shared_->state.active);
}

std::optional<OperationSnapshot> OperationLock::paused_snapshot() const {
  Section section(*shared_);
  // While an operation is active the kept snapshot is hidden, not dropped; it shows again
  // afterwards unless something has reset it.
  if (section.poisoned() || shared_->state.active) return std::nullopt;
  return shared_->state.paused_snapshot;
}

void OperationLock::discard_paused() const {
  Section section(*shared_);
  if (section.poisoned()) return;
  shared_->state.paused_snapshot.reset();
}

std::optional<OperationCompletion> OperationLock::completion(std::string_view token) const {
  Section section(*shared_);
  if (section.poisoned()) return std::nullopt;
  const auto& ring = shared_->state.completions;
  // Searched from the newest, so if a token was recorded twice the later record is returned. A
  // record already pushed out of the ring gives nothing, just like an unknown token.
  for (auto it = ring.rbegin(); it != ring.rend(); ++it) {
    if (it->id == token) return *it;
  }
  return std::nullopt;
}

}  // namespace tvq::app
