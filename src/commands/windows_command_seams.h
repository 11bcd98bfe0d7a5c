#pragma once
// The steps of the Windows commands that reach beyond files and processes
// the tests can set up: the routing component's launch guard, the install
// root checks (free disk space above all) and the pause of a restart. The
// program and the command driver keep the defaults.

#include <chrono>
#include <functional>
#include <thread>

#include "src/app/host.h"
#include "src/commands/install_root_checks.h"
#include "src/commands/launch_guard.h"

namespace tvq::commands {

struct WindowsCommandSeams {
  LaunchGuard launch_guard = routing_launch_guard();
  // Path rules of the machine that runs (a simulated Windows host keeps its
  // sandbox paths), the real file system and the package engine's steps.
  std::function<InstallRootHost()> install_root_host = [] {
    return system_install_root_host(app::running_platform());
  };
  std::function<void(std::chrono::seconds)> restart_pause = [](std::chrono::seconds wait) {
    std::this_thread::sleep_for(wait);
  };
};

}  // namespace tvq::commands
