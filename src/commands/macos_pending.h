#pragma once
// Commands of the macOS flavour whose body is not built yet: they read their
// arguments like the real command will, answer unsupported_platform on any
// other host before touching a guard, lock or file, and stay not available
// on macOS.

#include <boost/asio/awaitable.hpp>

#include "src/commands/command_arguments.h"
#include "src/commands/command_context.h"
#include "src/commands/not_available.h"

namespace tvq::commands {

// Answers unsupported_platform off macOS; whether it did.
bool refused_off_macos(CommandCall& call, const CommandContext& context);

template <class... A>
void macos_pending(CommandCall& call, CommandContext& context) {
  auto args = read_arguments<A...>(call);
  if (!args) return call.response.reject_text(args.error());
  if (refused_off_macos(call, context)) return;
  answer_not_available(call);
}

template <class... A>
boost::asio::awaitable<void> macos_pending_future(CommandCall& call, CommandContext& context) {
  auto args = read_arguments<A...>(call);
  if (!args) {
    call.response.reject_text(args.error());
    co_return;
  }
  if (refused_off_macos(call, context)) co_return;
  answer_not_available(call);
}

}  // namespace tvq::commands
