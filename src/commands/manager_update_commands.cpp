/*
 * Runs the manager update check and install as coroutine commands. Each copies what it needs from
 * the context into a task, runs that task through run_blocking and answers the page once it is
 * done. The settings are loaded inside the task, so a changed proxy choice applies from the next
 * call on.
 */
#include "src/commands/manager_update_commands.h"

#include <string>

#include "records/shell_records.h"
#include "src/app/core/paths.h"
#include "src/app/core/settings_store.h"
#include "src/commands/blocking_task.h"
#include "src/commands/command_arguments.h"
#include "src/commands/manager_update.h"
#include "src/commands/respond.h"

namespace tvq::commands {
namespace {

// Settings are read afresh for each call, off the runtime's workers.
ManagerUpdateContext update_context(const app::HostInfo& host, const app::OperationLock& lock,
                                    const std::optional<app::ManagerFeedOverride>& feed) {
  return program_manager_update_context(app::load_settings(app::manager_data_dir(), host).settings, lock, feed);
}

}  // namespace

// The tasks are named locals: GCC 12 mishandles lambdas with captures made
// inside a co_await expression.
boost::asio::awaitable<void> manager_check_update_command(CommandCall& call, CommandContext& context) {
  // Host, lock and feed are captured by value, so the task holds no reference to the command's
  // context while the coroutine is suspended.
  auto check = [host = context.state.host, lock = context.state.operation_lock, feed = context.manager_feed] {
    return manager_check_update(update_context(host, lock, feed));
  };
  auto checked = joined(co_await run_blocking(context.runtime, std::move(check)));
  if (!checked) {
    reject_manager_error(call.response, checked.error());
    co_return;
  }
  // An empty check is resolved too, not rejected; the page learns from the written value whether
  // there is an offer.
  call.response.resolve(records::write_manager_update_check(*checked));
}

boost::asio::awaitable<void> manager_install_update_command(CommandCall& call, CommandContext& context) {
  auto args = read_arguments<Arg<"expectedVersion", std::string>, Arg<"expectedCurrentVersion", std::string>>(call);
  if (!args) {
    call.response.reject_text(args.error());
    co_return;
  }
  auto install = [host = context.state.host, lock = context.state.operation_lock, feed = context.manager_feed,
                  expected = std::move(*args)] {
    // The names bind by position, in the order of the Arg list above. Both are strings, so
    // swapping them would still compile, but the install would then compare each with the wrong
    // version and refuse as stale.
    const auto& [version, current_version] = expected;
    return manager_install_update(update_context(host, lock, feed), version, current_version);
  };
  auto installed = joined(co_await run_blocking(context.runtime, std::move(install)));
  respond_with(call.response, installed);
}

}  // namespace tvq::commands
