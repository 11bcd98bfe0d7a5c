#pragma once
// The manager state as the program builds it at start-up; the command
// driver builds it the same way.

#include <memory>

#include "src/state/manager_state.h"

namespace tvq::commands {

std::unique_ptr<state::ManagerState> build_program_state();

}  // namespace tvq::commands
