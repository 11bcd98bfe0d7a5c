#include "src/commands/launch_guard.h"

namespace tvq::commands {

LaunchGuard routing_launch_guard() {
  return []() -> std::expected<void, errors::ManagerError> { return {}; };
}

}  // namespace tvq::commands
