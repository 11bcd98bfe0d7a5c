#pragma once
// The recovery steps this program carries, as start-up runs them once the
// safety gate has passed.

#include "src/lib/startup.h"
#include "src/state/manager_state.h"

namespace tvq {

// An interrupted native skin change and a trial left open, the MSIX-policy
// and install journals an earlier run left, then the
// staging cleanup (skipped while an operation runs here or in another
// instance; it keeps what pending journals still name), which also removes
// the stores' temporary files that a write cut off by a crash left in the
// data folder. Steps of subsystems not built into this program keep their
// "nothing to do" defaults.
StartupRecoveries program_startup_recoveries(const state::ManagerState& state);

}  // namespace tvq
