#pragma once
// Whether Codex runs, as the configuration commands report it in their
// snapshot. Until the skin runtime locates a Codex install this answers
// false, which is the answer when no install is located (Linux never has
// one). Tests set the answer.

#include <optional>

#include "src/state/manager_state.h"

namespace tvq::commands {

bool is_codex_running(const state::ManagerState& state);

// For tests: the answer is `running` until reset with nothing.
void set_codex_running_for_tests(std::optional<bool> running);

}  // namespace tvq::commands
