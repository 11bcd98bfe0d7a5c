#pragma once
// The futures of manager_check_update and manager_install_update. Builds
// without the self-updater answer both with manager_update_unavailable_text.

#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "src/commands/command_context.h"

namespace tvq::commands {

inline constexpr std::string_view manager_update_unavailable_text =
    "manager updates are not available on this build";

boost::asio::awaitable<void> manager_check_update_command(CommandCall& call, CommandContext& context);
boost::asio::awaitable<void> manager_install_update_command(CommandCall& call, CommandContext& context);

}  // namespace tvq::commands
