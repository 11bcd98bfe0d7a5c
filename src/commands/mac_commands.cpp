/*
 * Answers the macOS commands: install status, adopting an existing Codex, launching, restarting
 * and picking an app. Each command first makes sure it runs on macOS. Adoptions run under an
 * operation guard through answer_adoption, while launch and restart try the themed route from
 * context.codex_launch and fall back to its plain step as a blocking task. Picking an app verifies
 * and describes it but does not adopt it; mac_adopt_path_command does that with a given path.
 */
#include "src/commands/mac_commands.h"

#include <optional>
#include <string>
#include <utility>

#include "records/mac_update_records.h"
#include "logging/log.h"
#include "src/app/windows/codex_install_access.h"
#include "src/app/macos/mac_install.h"
#include "src/app/core/paths.h"
#include "src/app/core/settings_store.h"
#include "src/app/macos/mac_launch.h"
#include "src/commands/blocking_task.h"
#include "src/commands/command_arguments.h"
#include "src/commands/macos_only.h"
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
  // When another operation holds the lock, the adoption is not attempted and the caller gets the
  // guard's error.
  if (!acquired) return call.response.reject_error(acquired.error());
  std::optional<app::OperationGuard> guard(std::move(*acquired));
  auto adopted = adopt();
  // An answer sent with the guard still held could let the caller's next command be refused as
  // busy.
  guard.reset();
  answer_outcome(call.response, adopted, write_mac_status);
}

// Made outside the coroutines: GCC 12 miscompiles lambda captures built
// inside a coroutine body.
auto plain_step_job(PlainCodexStep step, const state::ManagerState& state) {
  // The step is owned by the job but the state is only borrowed, so the state must outlive the
  // task; the coroutines below await the job before they return.
  return [step = std::move(step), &state] { return step(state); };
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
  // A bad argument is reported before the platform is looked at, so it gets the argument error on
  // any host.
  auto args = read_arguments<Arg<"path", std::string>>(call);
  if (!args) return call.response.reject_text(args.error());
  if (refused_off_macos(call, context)) return;
  // The lambda borrows args, which is fine because answer_adoption calls it before returning and
  // does not keep it.
  answer_adoption(call, context,
                  [&] { return app::adopt_selected_macos_install(context.state.mac_tools, std::get<0>(*args)); });
}

// Whether the routing guard and the
// operation check belong here too is left open until the Mac flavour's own
// install steps exist; the launch takes the skin whenever one is chosen.
boost::asio::awaitable<void> mac_launch_codex_command(CommandCall& call, CommandContext& context) {
  if (refused_off_macos(call, context)) co_return;
  records::AppSettings settings = app::load_settings(app::manager_data_dir(), context.state.host).settings;
  // A false result is not an error for the caller: it sends the launch down the plain route, whose
  // result becomes the answer.
  if (co_await context.codex_launch.themed_launch(context, std::move(settings))) {
    respond_with(call.response, std::expected<void, errors::ManagerError>{});
    co_return;
  }
  respond_with(call.response, joined(co_await run_blocking(
                                  context.runtime, plain_step_job(context.codex_launch.mac_plain_launch, context.state))));
}

boost::asio::awaitable<void> mac_restart_codex_command(CommandCall& call, CommandContext& context) {
  if (refused_off_macos(call, context)) co_return;
  records::AppSettings settings = app::load_settings(app::manager_data_dir(), context.state.host).settings;
  if (settings.codex_theme) {
    // The name is copied out before the settings are moved. Reading it inside the call would
    // depend on the unspecified order in which arguments are evaluated, and could find a
    // moved-from string.
    std::string reference = *settings.codex_theme;
    auto themed = co_await context.codex_launch.themed_restart(context, std::move(settings), std::move(reference));
    if (themed) {
      respond_with(call.response, std::expected<void, errors::ManagerError>{});
      co_return;
    }
    // The themed failure goes only to the log; the caller sees the result of the plain restart
    // that follows.
    TVQ_WARN(app::codex_theme_log_target, "themed restart failed, falling back to plain restart: {}",
             themed.error().display());
  }
  respond_with(call.response, joined(co_await run_blocking(
                                  context.runtime, plain_step_job(context.codex_launch.mac_plain_restart, context.state))));
}

boost::asio::awaitable<void> mac_pick_existing_install_command(CommandCall& call, CommandContext& context) {
  if (refused_off_macos(call, context)) co_return;
  // The job borrows the pickers from the context, which the coroutine keeps in use until the
  // dialog has returned.
  auto pick = [&pickers = context.app.pickers, start = mac_applications_dir()] { return pick_app_task(pickers, start); };
  auto picked = joined(co_await run_blocking(context.runtime, std::move(pick)));
  if (!picked) {
    reject_manager_error(call.response, picked.error());
    co_return;
  }
  // A dialog closed without a choice is a normal outcome, answered as null and not as an error.
  if (!*picked) {
    call.response.resolve("null");
    co_return;
  }
  // The chosen path is verified before it is described, so a bundle that fails is answered with
  // the reason and no install record.
  auto verified = app::verify_selected_macos_app(context.state.mac_tools, **picked);
  if (!verified) {
    reject_manager_error(call.response, verified.error());
    co_return;
  }
  call.response.resolve(records::write_installed_mac_codex(*verified));
}

}  // namespace tvq::commands
