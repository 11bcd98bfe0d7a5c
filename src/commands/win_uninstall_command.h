#pragma once
// win_uninstall: removes the Codex install the manager owns, keeping or
// erasing the user's Codex data. It claims the lease of the armed uninstall
// token at phase committing (from then on nothing pauses or cancels it and a
// quit is blocked), runs the removal in a blocking task and answers its
// report. No completion record is written for an uninstall.

#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "src/commands/command_context.h"

namespace tvq::commands {

inline constexpr std::string_view uninstall_confirm_refused_text = "拒绝执行：Windows 卸载必须带显式 confirm";

boost::asio::awaitable<void> win_uninstall_command(CommandCall& call, CommandContext& context);

}  // namespace tvq::commands
