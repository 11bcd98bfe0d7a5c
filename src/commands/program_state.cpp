/*
 * Builds the manager state over the current sources, handing them the config health computation as
 * a callable.
 */
#include "src/commands/program_state.h"

#include "src/app/codex_config/config_health.h"

namespace tvq::commands {

std::unique_ptr<state::ManagerState> build_program_state() {
  return std::make_unique<state::ManagerState>(state::current_sources([] { return app::compute_config_health(); }));
}

}  // namespace tvq::commands
