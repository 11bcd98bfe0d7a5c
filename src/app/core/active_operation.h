#pragma once
// The running operation as the operation lock keeps it, and what is derived
// from it: the front end's snapshot and the outcome of its end.

#include <cstdint>
#include <optional>
#include <string>

#include "src/app/core/operation_types.h"

namespace tvq::app {

struct ActiveOperation {
  std::string token{};
  OperationKind kind = OperationKind::Install;
  OperationPhase phase = OperationPhase::Preparing;
  std::uint64_t started_unix = 0;
  std::uint32_t holders = 0;  // saturating
  bool detached = false;      // begun for a later claim with its token
  bool claimed = false;       // true from the start for a guarded operation
  bool mutation_started = false;
  bool mutation_rolled_back = false;
  bool outcome_ambiguous = false;
  bool paused = false;
  bool pause_requested = false;
  bool pause_confirmed = false;
  bool resuming_paused = false;  // continues the kept paused snapshot
  std::optional<DownloadProgress> progress{};
  std::optional<HistoricalOperation> historical{};
  std::optional<OperationResume> resume{};
  bool operator==(const ActiveOperation&) const = default;
};

OperationSnapshot snapshot_from_active(const ActiveOperation& active);

// Success wins; then ambiguity; a started change is rolled back or unknown;
// nothing started means nothing changed.
CompletionState outcome_state(const ActiveOperation& active, bool succeeded);

}  // namespace tvq::app
