#pragma once
// The quit hooks of the running program: decisions from the manager state's
// operation lock and the settings file, the downloads' cancel requests and
// the records writer.

#include "src/lib/shell_context.h"
#include "src/state/manager_state.h"

namespace tvq {

// `confirmClose` as the settings file says now (the default when unreadable).
bool read_confirm_close(const state::ManagerState& manager);

app::QuitDecision current_quit_decision(state::ManagerState& manager, bool confirmed);

// Hooks over `manager`, which must outlive them.
QuitHooks manager_quit_hooks(state::ManagerState& manager);

}  // namespace tvq
