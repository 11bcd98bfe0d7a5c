#pragma once
// Putting Codex's self-update switch back after an install that changed it
// failed, so a failed install never leaves Codex's own updater changed.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "records/journal_records.h"
#include "records/operation_argument_records.h"
#include "src/commands/progress_callbacks.h"
#include "src/errors/manager_error.h"
#include "src/state/manager_state.h"

namespace tvq::commands {

// Applies `previous` (the `disableCodexSelfUpdates` before the install) to
// the switch and the settings. Returns `error` unchanged when that works,
// otherwise an internal error naming both failures.
errors::ManagerError restore_self_update_policy_after_failure(const state::ManagerState& state, bool previous,
                                                              errors::ManagerError error);
// The same with the data folder given.
errors::ManagerError restore_self_update_policy_after_failure(const state::ManagerState& state,
                                                              const std::optional<std::filesystem::path>& data_dir,
                                                              bool previous, errors::ManagerError error);

// What an older release's install tells its command while it runs, read
// once the task has ended (or was lost): the evidence of its change, and
// whether it applied the updater choice.
struct HistoricalInstallCells {
  std::shared_ptr<HistoricalEvidenceState> evidence = std::make_shared<HistoricalEvidenceState>(0);
  std::shared_ptr<std::atomic<std::uint8_t>> policy_applied = std::make_shared<std::atomic<std::uint8_t>>(0);
};

// A failed install that switched Codex's own updater and changed nothing
// (or undid its change) puts the switch back; one of unknown outcome
// leaves it.
errors::ManagerError restore_policy_after_failed_historical_install(
    const state::ManagerState& state, const HistoricalInstallCells& cells,
    const std::optional<records::SelfUpdatePolicyTransition>& transition, errors::ManagerError error);

}  // namespace tvq::commands
