#pragma once
// Commands whose domain is not built yet: they read their arguments like the
// real command will (so refusals are already the final ones) and then answer
// the internal_error record "command {} is not available yet".

#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "src/commands/command_arguments.h"
#include "src/commands/command_context.h"

namespace tvq::commands {

std::string not_available_text(std::string_view command);
void answer_not_available(CommandCall& call);

template <class... A>
void not_available(CommandCall& call, CommandContext&) {
  auto args = read_arguments<A...>(call);
  if (!args) return call.response.reject_text(args.error());
  answer_not_available(call);
}

template <class... A>
boost::asio::awaitable<void> not_available_future(CommandCall& call, CommandContext&) {
  auto args = read_arguments<A...>(call);
  if (!args) {
    call.response.reject_text(args.error());
    co_return;
  }
  answer_not_available(call);
}

}  // namespace tvq::commands
