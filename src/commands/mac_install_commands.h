#pragma once
// mac_install, mac_uninstall and mac_pick_existing_install. Install and
// uninstall read their arguments, then refuse any host but macOS before
// they touch a lock or a file. Install carries no token: it holds an
// install guard of its own, records its completion through that guard's
// token and releases the guard before the answer. Uninstall refuses an
// unconfirmed call before it claims the armed uninstall token, and its
// lease records no completion. The pick opens the app dialog on macOS only
// and checks the chosen bundle; it adopts nothing and takes no lock. A
// build for Windows has no install or uninstall work: there both answer
// unsupported_platform after their arguments.

#include <boost/asio/awaitable.hpp>

#include "src/commands/argument_readers.h"
#include "src/commands/command_arguments.h"
#include "src/commands/command_context.h"

namespace tvq::commands {

inline constexpr std::string_view mac_uninstall_confirm_refused_text = "拒绝执行：卸载 macOS Codex 必须带显式 confirm";

inline auto read_mac_install_arguments(CommandCall& call) {
  return read_arguments<Arg<"expectedTargetBuild", std::uint64_t>, Arg<"expectedTargetVersion", std::string>>(call);
}
inline auto read_mac_uninstall_arguments(CommandCall& call) {
  return read_arguments<Arg<"confirm", bool>, Arg<"token", std::string>, Arg<"keepCodexHome", bool>>(call);
}

boost::asio::awaitable<void> mac_install_command(CommandCall& call, CommandContext& context);
boost::asio::awaitable<void> mac_uninstall_command(CommandCall& call, CommandContext& context);

}  // namespace tvq::commands
