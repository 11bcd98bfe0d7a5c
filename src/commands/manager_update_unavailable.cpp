// The manager update commands of a build without the self-updater.

#include <string>

#include "src/commands/command_arguments.h"
#include "src/commands/manager_update_commands.h"
#include "src/commands/respond.h"

namespace tvq::commands {
namespace {

// Rejects with an internal error, the same for both commands, without looking at settings, lock or
// feed.
void answer_unavailable(CommandCall& call) {
  reject_manager_error(call.response, errors::ManagerError::internal(std::string(manager_update_unavailable_text)));
}

}  // namespace

boost::asio::awaitable<void> manager_check_update_command(CommandCall& call, CommandContext&) {
  answer_unavailable(call);
  // Nothing is awaited, but this keyword is what makes the function a coroutine.
  co_return;
}

boost::asio::awaitable<void> manager_install_update_command(CommandCall& call, CommandContext&) {
  // Arguments are still read first, so a malformed call gets its argument error rather than the
  // unavailable text.
  auto args = read_arguments<Arg<"expectedVersion", std::string>, Arg<"expectedCurrentVersion", std::string>>(call);
  if (!args) {
    call.response.reject_text(args.error());
    co_return;
  }
  answer_unavailable(call);
}

}  // namespace tvq::commands
