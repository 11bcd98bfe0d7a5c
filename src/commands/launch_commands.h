#pragma once
// Starting and restarting the installed Windows Codex. The routing
// component's launch guard is asked first; its refusal is the answer and
// Codex is left as it is. A launch with a chosen skin applies it when no
// operation runs, and starts Codex plainly when that does not work. Both
// answer null.

#include <boost/asio/awaitable.hpp>

#include "src/commands/command_context.h"

namespace tvq::commands {

boost::asio::awaitable<void> win_launch_codex_command(CommandCall& call, CommandContext& context);
boost::asio::awaitable<void> win_restart_codex_command(CommandCall& call, CommandContext& context);

}  // namespace tvq::commands
