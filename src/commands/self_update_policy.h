#pragma once
// Putting Codex's self-update switch back after an install that changed it
// failed, so a failed install never leaves Codex's own updater changed.

#include <filesystem>
#include <optional>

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

}  // namespace tvq::commands
