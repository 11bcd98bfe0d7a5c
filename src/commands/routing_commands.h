#pragma once
// The routing component's commands. Each runs its body on the blocking
// pool: one status alone starts up to about twenty child processes, and a
// start waits up to 30 seconds for the service.

#include <boost/asio/awaitable.hpp>

#include "src/commands/command_context.h"

namespace tvq::commands {

// No operation check.
boost::asio::awaitable<void> quorix_status_command(CommandCall& call, CommandContext& context);
// Refused while an install or update runs, before anything starts.
boost::asio::awaitable<void> quorix_start_command(CommandCall& call, CommandContext& context);
// Refused while an install or update runs; then the component is
// installed when none runs yet, and its service started.
boost::asio::awaitable<void> quorix_install_command(CommandCall& call, CommandContext& context);
// Arguments `routeId` and `model`; no operation check.
boost::asio::awaitable<void> quorix_check_route_command(CommandCall& call, CommandContext& context);

// The commands that change the routing files: each reads its arguments,
// is refused while an install or update runs (before any file is read) and
// runs off the window's thread, since each may run the component.
// Argument `input`: the whole route table.
boost::asio::awaitable<void> quorix_save_command(CommandCall& call, CommandContext& context);
boost::asio::awaitable<void> quorix_sync_command(CommandCall& call, CommandContext& context);
boost::asio::awaitable<void> quorix_restore_command(CommandCall& call, CommandContext& context);
// Arguments `routeId` and `model`.
boost::asio::awaitable<void> quorix_select_route_command(CommandCall& call, CommandContext& context);
boost::asio::awaitable<void> quorix_remove_model_command(CommandCall& call, CommandContext& context);
// Argument `code`: the pasted text holding a connection code; the whole
// redemption (an install first, when none runs) on one blocking task.
boost::asio::awaitable<void> quorix_connect_zorv_command(CommandCall& call, CommandContext& context);
// The browser sign-in; the main window is brought back after it.
boost::asio::awaitable<void> quorix_connect_zorv_oauth_command(CommandCall& call, CommandContext& context);
// Signs out of the relay: a small write, then the whole status.
boost::asio::awaitable<void> quorix_disconnect_zorv_command(CommandCall& call, CommandContext& context);

}  // namespace tvq::commands
