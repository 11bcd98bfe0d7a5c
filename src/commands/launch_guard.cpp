#include "src/commands/launch_guard.h"

#include "src/app/routing/quorix_service.h"

namespace tvq::commands {

LaunchGuard routing_launch_guard() {
  return [] { return app::routing::launch_guard(); };
}

}  // namespace tvq::commands
