/*
 * Builds the closures that the install code calls while it works, and the small state machine
 * behind the historical evidence. Progress, phase and evidence reports go to the operation lock
 * under the operation's token, and progress also goes to the page as an event. Refusals by the
 * lock are ignored or logged, so a report does not interrupt the install. The historical flavour
 * additionally keeps its evidence in a shared atomic cell that the command can read later.
 */
#include "src/commands/progress_callbacks.h"

#include "logging/log.h"
#include "records/outcome_records.h"
#include "src/commands/command_log.h"

namespace tvq::commands {
namespace {

using Mark = std::expected<void, app::OperationLock::Error> (app::OperationLock::*)(std::string_view) const;

// The ambiguous case leaves the switch, so a value outside the enum is also marked ambiguous, the
// most cautious of the three.
Mark lock_mark(OperationEvidence evidence) {
  switch (evidence) {
    case OperationEvidence::MutationStarted: return &app::OperationLock::mark_mutation_started;
    case OperationEvidence::MutationRolledBack: return &app::OperationLock::mark_mutation_rolled_back;
    case OperationEvidence::OutcomeAmbiguous: break;
  }
  return &app::OperationLock::mark_outcome_ambiguous;
}

}  // namespace

void emit_operation_download_progress(platform::EventEmitter& events, const app::OperationLock& lock,
                                      std::string_view token, std::string_view event, std::uint64_t downloaded,
                                      std::uint64_t total, std::string source) {
  app::DownloadProgress progress{.downloaded = downloaded, .total = total, .source = std::move(source)};
  (void)lock.update_progress(token, progress);
  // 50 of 100 bytes sets the phase; 100 of 100 leaves it alone, so a last report does not pull the
  // operation back to downloading. A total of 0 never sets it either.
  if (downloaded < total) (void)lock.set_phase(token, app::OperationPhase::Downloading);
  // The progress is moved from here, so the lock update has to come first.
  const records::DownloadProgressEvent payload{std::move(progress), std::string(token)};
  (void)events.emit(event, records::write_download_progress_event(payload));
}

ProgressCallback make_progress_callback(ProgressFlavour flavour, platform::EventEmitter& events,
                                        std::optional<std::string> token, app::OperationLock lock) {
  return [flavour, &events, token = std::move(token), lock = std::move(lock)](const app::DownloadProgress& report) {
    // With a token the flavour makes no difference; it decides only what happens to a report
    // without one.
    if (token) {
      emit_operation_download_progress(events, lock, *token, download_progress_event, report.downloaded,
                                       report.total, report.source);
    } else if (flavour == ProgressFlavour::Update) {
      (void)events.emit(download_progress_event, records::write_download_progress(report));
    }
  };
}

PhaseCallback make_phase_callback(const std::optional<std::string>& token, const app::OperationLock& lock) {
  // Both captures are references, so the callback must not be called after the token or the lock
  // is gone.
  return [&token, &lock](app::OperationPhase phase) {
    if (token) (void)lock.set_phase(*token, phase);
  };
}

EvidenceCallback make_update_evidence_callback(const std::optional<std::string>& token,
                                               const app::OperationLock& lock) {
  return [&token, &lock](OperationEvidence evidence) {
    if (!token) return;
    if (auto marked = (lock.*lock_mark(evidence))(*token); !marked) {
      TVQ_ERROR(commands_log_target, "failed to record Windows operation evidence: {}", marked.error().display());
    }
  };
}

HistoricalEvidence read_historical_evidence(const HistoricalEvidenceState& cell) {
  // Loaded once, so the range check and the cast work on the same value.
  const std::uint8_t value = cell.load();
  return value > static_cast<std::uint8_t>(HistoricalEvidence::EvidenceAmbiguous)
             ? HistoricalEvidence::EvidenceUntouched
             : static_cast<HistoricalEvidence>(value);
}

HistoricalEvidence next_historical_evidence(HistoricalEvidence current, OperationEvidence evidence) {
  using enum HistoricalEvidence;
  // Started then rolled back ends as rolled back, and a new start after that counts as started
  // again. A roll-back on an untouched cell leaves it untouched, and a start after ambiguity stays
  // ambiguous.
  switch (evidence) {
    case OperationEvidence::MutationStarted: return current == EvidenceAmbiguous ? EvidenceAmbiguous : EvidenceStarted;
    case OperationEvidence::MutationRolledBack: return current == EvidenceStarted ? EvidenceRolledBack : current;
    case OperationEvidence::OutcomeAmbiguous: break;
  }
  return EvidenceAmbiguous;
}

EvidenceCallback make_historical_evidence_callback(std::shared_ptr<HistoricalEvidenceState> cell,
                                                   const std::optional<std::string>& token,
                                                   const app::OperationLock& lock) {
  return [cell = std::move(cell), &token, &lock](OperationEvidence evidence) {
    // Only this callback writes the cell while the install runs, so a plain
    // read before the exchange cannot lose another writer's value.
    const HistoricalEvidence next = next_historical_evidence(read_historical_evidence(*cell), evidence);
    // Written before the token test, so the command still learns what happened to Codex when there
    // is no token to mark the lock with.
    cell->exchange(static_cast<std::uint8_t>(next));
    if (!token) return;
    if (auto marked = (lock.*lock_mark(evidence))(*token); !marked) {
      TVQ_ERROR(commands_log_target, "failed to record Windows historical install evidence: {}",
                marked.error().display());
    }
  };
}

SelfUpdatePolicyCallback make_self_update_policy_callback(
    std::shared_ptr<std::atomic<std::uint8_t>> applied, const bool& block_updates,
    std::function<std::expected<void, errors::ManagerError>(bool block_updates)> apply_codex_self_update_setting) {
  return [applied = std::move(applied), &block_updates, apply = std::move(apply_codex_self_update_setting)] {
    // Set before the attempt, so the flag stays 1 even when applying the setting fails. The choice
    // itself is read through the reference at call time.
    applied->store(1);
    return apply(block_updates);
  };
}

}  // namespace tvq::commands
