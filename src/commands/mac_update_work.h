#pragma once
// What the macOS update commands run as their blocking work: the plan and
// the stage of src/app/macos/mac_update.h and the perform of src/app/macos/mac_perform.h
// with this state's tools, update source, "mac update" proxy choice and
// processor check.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>

#include "records/mac_update_records.h"
#include "src/app/macos/mac_perform.h"
#include "src/app/macos/mac_update.h"
#include "src/commands/progress_callbacks.h"
#include "src/errors/manager_error.h"
#include "src/state/manager_state.h"

namespace tvq::commands {

// Work that downloads nothing: the proxy settings are not read, so a
// refused proxy cannot stop it.
app::MacUpdateEnv mac_local_env(const state::ManagerState& state);
// With the "mac update" proxy choice; fails only when the proxy settings are
// refused.
std::expected<app::MacUpdateEnv, errors::ManagerError> mac_update_env(const state::ManagerState& state);

std::expected<records::MacUpdateReport, errors::ManagerError> mac_plan_update_work(
    const state::ManagerState& state, std::optional<std::uint64_t> simulated_build);

// The perform's surroundings in this state: its journals, the closing of a
// Codex running from the bundle (within the close deadline) and the plain
// macOS launch; `update` is mac_update_env's with the progress set.
app::MacPerformEnv mac_perform_env(const state::ManagerState& state, app::MacUpdateEnv update, PhaseCallback phase,
                                   EvidenceCallback evidence);

std::expected<records::MacStageReport, errors::ManagerError> mac_stage_update_work(
    const state::ManagerState& state, std::optional<std::uint64_t> simulated_build,
    std::function<void(std::uint64_t downloaded, std::uint64_t total, const std::string& source)> on_progress = {});

}  // namespace tvq::commands
