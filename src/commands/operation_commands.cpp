/*
 * Connects the page's calls to the operation lock held in the shared state. Beginning or arming an
 * operation hands the page a token, which it passes back to end that operation or to ask for its
 * completion. The snapshot commands take no arguments and only report. Arguments are read before
 * the lock is touched, so a malformed call changes nothing.
 */
#include "src/commands/operation_commands.h"

#include <string>

#include "records/operation_records.h"
#include "src/commands/argument_readers.h"
#include "src/commands/command_arguments.h"
#include "src/commands/operation_guards.h"
#include "src/commands/respond.h"

namespace tvq::commands {
namespace {

// Shared by begin and arm: a refusal is already a finished error record and goes out as it is,
// while a token is answered as a plain value.
void answer_token(CommandCall& call, const std::expected<std::string, CommandError>& token) {
  if (!token) return call.response.reject_error(token.error());
  respond_value(call.response, *token);
}

}  // namespace

void begin_operation_command(CommandCall& call, CommandContext& context) {
  auto args = read_arguments<Arg<"kind", records::OperationKind>>(call);
  if (!args) return call.response.reject_text(args.error());
  answer_token(call, begin_operation(context.state, std::get<0>(*args)));
}

void arm_destructive_command(CommandCall& call, CommandContext& context) {
  auto args = read_arguments<Arg<"kind", records::OperationKind>>(call);
  if (!args) return call.response.reject_text(args.error());
  // Takes the same kinds of argument as begin_operation; arm_destructive itself refuses those that
  // are neither update nor uninstall.
  answer_token(call, arm_destructive(context.state, std::get<0>(*args)));
}

void end_operation_command(CommandCall& call, CommandContext& context) {
  auto args = read_arguments<Arg<"token", std::string>>(call);
  if (!args) return call.response.reject_text(args.error());
  // The lock's own error comes back here, not a finished record, so it is turned into a manager
  // error first.
  if (auto ended = context.state.operation_lock.end(std::get<0>(*args)); !ended) {
    return reject_manager_error(call.response, errors::ManagerError::from_lock_error(ended.error()));
  }
  // The response takes JSON text, so success without a value is the literal null.
  call.response.resolve("null");
}

void get_operation_snapshot_command(CommandCall& call, CommandContext& context) {
  call.response.resolve(records::write_operation_snapshot(context.state.operation_lock.snapshot()));
}

void get_paused_operation_snapshot_command(CommandCall& call, CommandContext& context) {
  call.response.resolve(records::write_operation_snapshot(context.state.operation_lock.paused_snapshot()));
}

void get_operation_completion_command(CommandCall& call, CommandContext& context) {
  auto args = read_arguments<Arg<"token", std::string>>(call);
  if (!args) return call.response.reject_text(args.error());
  // There is no rejection for the token itself: whatever the lock answers for it is written out as
  // the result.
  call.response.resolve(records::write_operation_completion(context.state.operation_lock.completion(std::get<0>(*args))));
}

}  // namespace tvq::commands
