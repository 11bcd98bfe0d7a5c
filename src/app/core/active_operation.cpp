/*
 * Derives two values from an ActiveOperation without changing it: a snapshot, and a completion
 * state found by testing its flags in a fixed order.
 */
#include "src/app/core/active_operation.h"

namespace tvq::app {

OperationSnapshot snapshot_from_active(const ActiveOperation& active) {
  // One phase test feeds both cancellable and interruptible, so the two agree in every snapshot.
  const bool interruptible = phase_interruptible(active.phase);
  return OperationSnapshot{
      .id = active.token,
      .kind = active.kind,
      .phase = active.phase,
      .progress = active.progress,
      .paused = active.paused,
      .historical = active.historical,
      .resume = active.resume,
      .cancellable = interruptible,
      .interruptible = interruptible,
  };
}

CompletionState outcome_state(const ActiveOperation& active, bool succeeded) {
  if (succeeded) return CompletionState::Succeeded;
  // Tested before the mutation flags: an ambiguous operation ends as OutcomeUnknown even with
  // mutation_rolled_back set.
  if (active.outcome_ambiguous) return CompletionState::OutcomeUnknown;
  if (active.mutation_started) {
    return active.mutation_rolled_back ? CompletionState::RolledBack
                                       : CompletionState::OutcomeUnknown;
  }
  return CompletionState::FailedBeforeCommit;
}

}  // namespace tvq::app
