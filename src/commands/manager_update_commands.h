#pragma once
// The futures of manager_check_update and manager_install_update.

#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "src/commands/command_context.h"

namespace tvq::commands {

boost::asio::awaitable<void> manager_check_update_command(CommandCall& call, CommandContext& context);
boost::asio::awaitable<void> manager_install_update_command(CommandCall& call, CommandContext& context);

}  // namespace tvq::commands
