#pragma once
// The routing component's status, start and route check. Each runs its body
// on the blocking pool: one status alone starts up to about twenty child
// processes, and a start waits up to 30 seconds for the service.

#include <boost/asio/awaitable.hpp>

#include "src/commands/command_context.h"

namespace tvq::commands {

// No operation check.
boost::asio::awaitable<void> quorix_status_command(CommandCall& call, CommandContext& context);
// Refused while an install or update runs, before anything starts.
boost::asio::awaitable<void> quorix_start_command(CommandCall& call, CommandContext& context);
// Arguments `routeId` and `model`; no operation check.
boost::asio::awaitable<void> quorix_check_route_command(CommandCall& call, CommandContext& context);

}  // namespace tvq::commands
