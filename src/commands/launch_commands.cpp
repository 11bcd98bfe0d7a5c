#include "src/commands/launch_commands.h"

#include <utility>

#include "src/app/windows/codex_install_access.h"
#include "src/app/core/paths.h"
#include "src/app/core/settings_store.h"
#include "src/app/windows/win_update.h"
#include "src/commands/blocking_task.h"
#include "src/commands/codex_running.h"
#include "src/commands/update_context.h"
#include "src/commands/windows_command_frame.h"

namespace tvq::commands {
namespace {

std::expected<void, errors::ManagerError> windows_and_guard(CommandContext& context) {
  if (auto gate = require_windows(context.state); !gate) return gate;
  return context.windows.launch_guard(context.routing);
}

// The skin goes with the launch only when one is chosen and no install,
// update or other operation holds the lock, here or in another instance
// (whose update a restart of Codex would disturb just the same); such an
// operation sends the launch down the plain route and is not waited for.
bool themed_route(const CommandContext& context, const records::AppSettings& settings) {
  return settings.codex_theme.has_value() && !context.state.operation_lock.is_busy();
}

}  // namespace

// The tasks are named locals: GCC 12 mishandles lambdas with captures made
// inside a co_await expression.
boost::asio::awaitable<void> win_launch_codex_command(CommandCall& call, CommandContext& context) {
  if (auto allowed = windows_and_guard(context); !allowed) {
    reject_manager_error(call.response, allowed.error());
    co_return;
  }
  records::AppSettings settings = app::load_settings(app::manager_data_dir(), context.state.host).settings;
  if (themed_route(context, settings) && co_await context.codex_launch.themed_launch(context, std::move(settings))) {
    respond_with(call.response, std::expected<void, errors::ManagerError>{});
    co_return;
  }
  auto launch = [update_context = windows_update_context(context.state), tools = codex_install_access(context.state).launch] {
    return app::launch_windows_codex(update_context, tools);
  };
  respond_with(call.response, joined(co_await run_blocking(context.runtime, std::move(launch))));
}

boost::asio::awaitable<void> win_restart_codex_command(CommandCall& call, CommandContext& context) {
  if (auto allowed = windows_and_guard(context); !allowed) {
    reject_manager_error(call.response, allowed.error());
    co_return;
  }
  app::CodexInstallAccess access = codex_install_access(context.state);
  access.pause = context.windows.restart_pause;
  auto restart = [access = std::move(access)] { return app::restart_codex_plain(access); };
  respond_with(call.response, joined(co_await run_blocking(context.runtime, std::move(restart))));
}

}  // namespace tvq::commands
