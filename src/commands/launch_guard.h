#pragma once
// Asked before the manager starts Codex: the routing component refuses a
// launch while its multi-model mode is on and its service cannot be made
// ready, since Codex would start against a provider that does not answer.

#include <expected>
#include <functional>
#include <string_view>

#include "src/app/routing/quorix_service.h"
#include "src/errors/manager_error.h"

namespace tvq::commands {

// Given the command context's routing limits.
using LaunchGuard = std::function<std::expected<void, errors::ManagerError>(const app::routing::ServiceOptions&)>;

// The program's guard: the routing component's (src/app/routing/
// quorix_service.h). With the product's limits it may block for up to
// about 30 seconds while the routing service starts.
LaunchGuard routing_launch_guard();

}  // namespace tvq::commands
