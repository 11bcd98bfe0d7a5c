#pragma once
// The settings' values every Windows install operation receives, copied once
// when the operation starts so a settings change cannot reach it half-way.

#include <string>

namespace tvq::app {

struct WindowsUpdateContext {
  std::string release_base;
  std::string install_root;  // normalised, never blank
  bool manager_owned = true;  // always set by the manager; the install code keeps it
  bool disable_codex_self_updates = false;
  bool operator==(const WindowsUpdateContext&) const = default;
};

}  // namespace tvq::app
