/*
 * Wraps the routing component's launch check as a LaunchGuard, passing the caller's options
 * through.
 */
#include "src/commands/launch_guard.h"

#include "src/app/routing/quorix_service.h"

namespace tvq::commands {

LaunchGuard routing_launch_guard() {
  return [](const app::routing::ServiceOptions& options) { return app::routing::launch_guard(options); };
}

}  // namespace tvq::commands
