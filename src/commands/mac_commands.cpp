#include "src/commands/mac_commands.h"

#include <optional>
#include <string>
#include <utility>

#include "records/mac_update_records.h"
#include "src/app/mac_install.h"
#include "src/app/mac_launch.h"
#include "src/commands/blocking_task.h"
#include "src/commands/command_arguments.h"
#include "src/commands/macos_pending.h"
#include "src/commands/operation_guards.h"
#include "src/commands/picker_tasks.h"
#include "src/commands/start_folders.h"
#include "src/commands/respond.h"
#include "src/commands/windows_command_frame.h"

namespace tvq::commands {
namespace {

std::string write_mac_status(const records::MacInstallStatus& status) {
  return records::write_mac_install_status(status);
}

// The adoption under an adopt guard, released before the answer.
template <class Adopt>
void answer_adoption(CommandCall& call, CommandContext& context, Adopt adopt) {
  auto acquired = acquire_operation_guard(context.state, app::OperationKind::Adopt);
  if (!acquired) return call.response.reject_error(acquired.error());
  std::optional<app::OperationGuard> guard(std::move(*acquired));
  auto adopted = adopt();
  guard.reset();
  answer_outcome(call.response, adopted, write_mac_status);
}

}  // namespace

void mac_status_command(CommandCall& call, CommandContext& context) {
  if (refused_off_macos(call, context)) return;
  call.response.resolve(write_mac_status(app::macos_provenance_state(context.state.mac_tools)));
}

void mac_adopt_command(CommandCall& call, CommandContext& context) {
  if (refused_off_macos(call, context)) return;
  answer_adoption(call, context, [&] { return app::adopt_external_macos_install(context.state.mac_tools); });
}

void mac_adopt_path_command(CommandCall& call, CommandContext& context) {
  auto args = read_arguments<Arg<"path", std::string>>(call);
  if (!args) return call.response.reject_text(args.error());
  if (refused_off_macos(call, context)) return;
  answer_adoption(call, context,
                  [&] { return app::adopt_selected_macos_install(context.state.mac_tools, std::get<0>(*args)); });
}

// The task is a named local: GCC 12 mishandles lambdas with captures made
// inside a co_await expression.
boost::asio::awaitable<void> mac_launch_codex_command(CommandCall& call, CommandContext& context) {
  if (refused_off_macos(call, context)) co_return;
  auto launch = [&state = context.state] {
    return app::launch_macos_codex(state.mac_tools, state.host,
                                   app::MacLaunchTools{.self_update = state.codex_self_update,
                                                       .proxy_pac_url = state.i18n_proxy_pac_url});
  };
  respond_with(call.response, joined(co_await run_blocking(context.runtime, std::move(launch))));
}

boost::asio::awaitable<void> mac_pick_existing_install_command(CommandCall& call, CommandContext& context) {
  if (refused_off_macos(call, context)) co_return;
  auto pick = [&pickers = context.app.pickers, start = mac_applications_dir()] { return pick_app_task(pickers, start); };
  auto picked = joined(co_await run_blocking(context.runtime, std::move(pick)));
  if (!picked) {
    reject_manager_error(call.response, picked.error());
    co_return;
  }
  if (!*picked) {
    call.response.resolve("null");
    co_return;
  }
  auto verified = app::verify_selected_macos_app(context.state.mac_tools, **picked);
  if (!verified) {
    reject_manager_error(call.response, verified.error());
    co_return;
  }
  call.response.resolve(records::write_installed_mac_codex(*verified));
}

}  // namespace tvq::commands
