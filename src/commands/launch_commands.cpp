#include "src/commands/launch_commands.h"

#include <utility>

#include "src/app/codex_restart.h"
#include "src/app/win_update.h"
#include "src/commands/blocking_task.h"
#include "src/commands/update_context.h"
#include "src/commands/windows_command_frame.h"

namespace tvq::commands {
namespace {

std::expected<void, errors::ManagerError> windows_and_guard(CommandContext& context) {
  if (auto gate = require_windows(context.state); !gate) return gate;
  return context.windows.launch_guard();
}

app::WindowsLaunchTools launch_tools(const state::ManagerState& state) {
  return {state.codex_self_update, state.msix_activator, state.i18n_proxy_pac_url};
}

}  // namespace

// The tasks are named locals: GCC 12 mishandles lambdas with captures made
// inside a co_await expression.
boost::asio::awaitable<void> win_launch_codex_command(CommandCall& call, CommandContext& context) {
  if (auto allowed = windows_and_guard(context); !allowed) {
    reject_manager_error(call.response, allowed.error());
    co_return;
  }
  auto launch = [update_context = windows_update_context(context.state), tools = launch_tools(context.state)] {
    return app::launch_windows_codex(update_context, tools);
  };
  respond_with(call.response, joined(co_await run_blocking(context.runtime, std::move(launch))));
}

boost::asio::awaitable<void> win_restart_codex_command(CommandCall& call, CommandContext& context) {
  if (auto allowed = windows_and_guard(context); !allowed) {
    reject_manager_error(call.response, allowed.error());
    co_return;
  }
  const auto update_context = windows_update_context(context.state);
  auto restart = [update_context, steps = app::system_restart_steps(update_context, launch_tools(context.state),
                                                                     context.windows.restart_pause)] {
    return app::restart_codex_plain(update_context, steps);
  };
  respond_with(call.response, joined(co_await run_blocking(context.runtime, std::move(restart))));
}

}  // namespace tvq::commands
