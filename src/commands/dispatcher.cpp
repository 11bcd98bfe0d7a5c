/*
 * Looks a command up by name and runs it either on the calling thread or as a spawned future, and
 * sees to it that the page gets an answer. Both ways catch whatever the body throws and then pass
 * through the same check, which answers only if the body has not.
 */
#include "src/commands/dispatcher.h"

#include <exception>

#include <boost/asio/awaitable.hpp>
#include <fmt/format.h>

#include "logging/log.h"
#include "src/commands/blocking_task.h"
#include "src/commands/command_log.h"
#include "src/commands/command_table.h"
#include "src/commands/respond.h"

namespace tvq::commands {
namespace {

// Whatever the body did, the page gets exactly one answer: a body that threw
// (anything) or ended silently is answered here as an internal error.
void answer_if_unanswered(CommandCall& call, std::exception_ptr failure) {
  // A body may answer first and throw afterwards. The answer already given stands, and the late
  // failure is neither sent nor logged here.
  if (call.response.answered()) return;
  const std::string reason = failure ? join_failure_text(failure) : std::string("the command ended without an answer");
  TVQ_ERROR(commands_log_target, "command {} failed: {}", call.name, reason);
  reject_manager_error(call.response, errors::ManagerError::internal(reason));
}

// Owns the call for the life of the future.
boost::asio::awaitable<void> command_future(AsyncHandler body, CommandCall call, CommandContext& context) {
  std::exception_ptr failure;
  try {
    co_await body(call, context);
  } catch (...) {
    failure = std::current_exception();
  }
  answer_if_unanswered(call, failure);
}

void run_sync(SyncHandler body, CommandCall& call, CommandContext& context) {
  std::exception_ptr failure;
  try {
    body(call, context);
  } catch (...) {
    failure = std::current_exception();
  }
  answer_if_unanswered(call, failure);
}

}  // namespace

void run_command(const CommandEntry& entry, CommandContext& context, CommandCall call) {
  if (entry.kind == CommandKind::Sync) {
    run_sync(entry.sync, call, context);
    return;
  }
  // Done before the call moves into the future, so whatever answers it later, the body or the
  // fallback, goes back through post_to_caller.
  call.response = std::move(call.response).posted_through(context.post_to_caller);
  context.runtime.spawn(command_future(entry.async, std::move(call), context));
}

bool invoke_handler(CommandContext& context, CommandCall call) {
  const CommandEntry* entry = find_command(call.name);
  if (entry == nullptr) return false;
  run_command(*entry, context, std::move(call));
  return true;
}

std::string command_not_found_text(std::string_view name) { return fmt::format("Command {} not found", name); }

}  // namespace tvq::commands
