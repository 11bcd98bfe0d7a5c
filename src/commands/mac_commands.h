#pragma once
// The macOS flavour's status, adoption, launch and restart commands. Each reads
// its arguments, then refuses any host but macOS before it touches a guard,
// lock or file; the adoptions then hold an adopt guard for their whole run
// and release it before the answer.

#include <boost/asio/awaitable.hpp>

#include "src/commands/command_context.h"

namespace tvq::commands {

void mac_status_command(CommandCall& call, CommandContext& context);
void mac_adopt_command(CommandCall& call, CommandContext& context);
void mac_adopt_path_command(CommandCall& call, CommandContext& context);
// The launch and the restart try the chosen skin first, then run the plain
// step as a blocking task; both answer null.
boost::asio::awaitable<void> mac_launch_codex_command(CommandCall& call, CommandContext& context);
boost::asio::awaitable<void> mac_restart_codex_command(CommandCall& call, CommandContext& context);
// The app dialog on macOS hosts only, opened at the applications folder;
// the choice is checked on the command's task and answered, or null.
boost::asio::awaitable<void> mac_pick_existing_install_command(CommandCall& call, CommandContext& context);

}  // namespace tvq::commands
