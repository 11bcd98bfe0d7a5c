#pragma once
// The Windows commands that look at the installed Codex and take it under
// management: win_status and win_pick_existing_install take no lock;
// win_adopt and win_adopt_path hold an adopt guard from before detection
// until their work is over, so no install, update or uninstall starts in
// between, and write nothing when they fail.

#include <boost/asio/awaitable.hpp>

#include "src/commands/command_context.h"

namespace tvq::commands {

boost::asio::awaitable<void> win_status_command(CommandCall& call, CommandContext& context);
boost::asio::awaitable<void> win_adopt_command(CommandCall& call, CommandContext& context);
boost::asio::awaitable<void> win_pick_existing_install_command(CommandCall& call, CommandContext& context);
void win_adopt_path_command(CommandCall& call, CommandContext& context);

}  // namespace tvq::commands
