#pragma once
// Whether Codex runs, as the configuration commands report it in their
// snapshot: on a Windows host, whether a process runs from the located
// install's folder (false without an install); elsewhere false until the
// other flavours answer. Tests may set the answer.

#include <optional>

#include "src/app/windows/codex_install_access.h"
#include "src/state/manager_state.h"

namespace tvq::commands {

// The install questions and starts with the state's launch tools (the
// self-update switch, activation and PAC address it holds).
app::CodexInstallAccess codex_install_access(const state::ManagerState& state);

bool is_codex_running(const state::ManagerState& state);

// For tests: the answer is `running` until reset with nothing.
void set_codex_running_for_tests(std::optional<bool> running);

}  // namespace tvq::commands
