#pragma once
// The steps of the Windows commands that reach beyond files and processes
// the tests can set up: the routing component's launch guard, the install
// root checks (free disk space above all), the pause of a restart and what
// an install does besides PowerShell (its journals, how it closes Codex). The
// program and the command driver keep the defaults.

#include <chrono>
#include <functional>
#include <thread>

#include "src/app/core/host.h"
#include "src/app/windows/install_tx.h"
#include "src/app/windows/win_install.h"
#include "src/commands/install_root_checks.h"
#include "src/commands/launch_guard.h"
#include "src/state/manager_state.h"

namespace tvq::commands {

struct WindowsCommandSeams {
  LaunchGuard launch_guard = routing_launch_guard();
  // Path rules of the machine that runs (a simulated Windows host keeps its
  // sandbox paths), the real file system and the package engine's steps.
  std::function<InstallRootHost()> install_root_host = [] {
    return system_install_root_host(app::running_platform());
  };
  // The journals in the manager's data folder, the engine's closers.
  std::function<app::WindowsInstallSystem(const state::ManagerState&)> install_system =
      [](const state::ManagerState& state) {
        return app::WindowsInstallSystem{.journal = app::program_journal_context(state.codex_self_update, state.host)};
      };
  std::function<void(std::chrono::seconds)> restart_pause = [](std::chrono::seconds wait) {
    std::this_thread::sleep_for(wait);
  };
};

}  // namespace tvq::commands
