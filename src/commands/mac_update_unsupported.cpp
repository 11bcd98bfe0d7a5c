// The macOS update commands of a build for Windows, which has no macOS work.

#include "src/commands/mac_historical_install_command.h"
#include "src/commands/mac_install_commands.h"
#include "src/commands/mac_update_commands.h"
#include "src/commands/respond.h"

namespace tvq::commands {
namespace {

// Uses the same reader as the macOS build, so a malformed call gets the same argument error on
// both platforms and only a well-formed one is told that the platform is unsupported. The values
// read are then dropped.
template <class Read>
void read_then_refuse(CommandCall& call, Read read) {
  auto args = read(call);
  if (!args) return call.response.reject_text(args.error());
  reject_manager_error(call.response, errors::ManagerError::unsupported_platform());
}

}  // namespace

boost::asio::awaitable<void> mac_plan_update_command(CommandCall& call, CommandContext&) {
  // The helper answers at once. The co_return after it is what makes this function a coroutine, as
  // its awaitable return type requires.
  read_then_refuse(call, [](CommandCall& c) { return read_mac_update_arguments(c); });
  co_return;
}

boost::asio::awaitable<void> mac_stage_update_command(CommandCall& call, CommandContext&) {
  read_then_refuse(call, [](CommandCall& c) { return read_mac_update_arguments(c); });
  co_return;
}

boost::asio::awaitable<void> mac_perform_update_command(CommandCall& call, CommandContext&) {
  // The confirm flag is read but not judged: false gets the same answer as true, and the token is
  // not claimed.
  read_then_refuse(call, [](CommandCall& c) { return read_mac_perform_arguments(c); });
  co_return;
}

boost::asio::awaitable<void> mac_install_command(CommandCall& call, CommandContext&) {
  read_then_refuse(call, [](CommandCall& c) { return read_mac_install_arguments(c); });
  co_return;
}

boost::asio::awaitable<void> mac_uninstall_command(CommandCall& call, CommandContext&) {
  read_then_refuse(call, [](CommandCall& c) { return read_mac_uninstall_arguments(c); });
  co_return;
}

boost::asio::awaitable<void> mac_install_historical_release_command(CommandCall& call, CommandContext&) {
  // The architecture is read as plain text and not checked, so an unknown name is also answered as
  // an unsupported platform.
  read_then_refuse(call, [](CommandCall& c) { return read_mac_historical_arguments(c); });
  co_return;
}

}  // namespace tvq::commands
