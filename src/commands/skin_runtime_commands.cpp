/*
 * Tries skins on Codex, applies them and takes them off, as coroutines that finish by answering
 * with the whole theme status or with the error. The try-on with restart, applying and turning off
 * fully are refused while an operation runs. Applying and turning off fully save the chosen skin
 * only after the work on Codex has succeeded, so a failed step leaves the earlier choice in the
 * settings.
 */
#include "src/commands/skin_runtime_commands.h"

#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "records/skin_runtime_records.h"
#include "src/app/skins/native_theme_tx.h"
#include "src/app/core/paths.h"
#include "src/app/core/settings_store.h"
#include "src/app/skins/skin_flows.h"
#include "src/app/skins/skin_store.h"
#include "src/app/skins/skin_tasks.h"
#include "src/app/skins/skin_trials.h"
#include "src/commands/blocking_task.h"
#include "src/commands/codex_launch_seams.h"
#include "src/commands/codex_running.h"
#include "src/commands/command_arguments.h"
#include "src/commands/operation_guards.h"
#include "src/commands/respond.h"
#include "src/commands/skin_store_commands.h"

namespace tvq::commands {
namespace {

using errors::ManagerError;
using records::AppSettings;
using Outcome = std::expected<void, ManagerError>;

// A store folder whose name is not UTF-8 cannot be written into the record:
// the writer's text is the answer then.
boost::asio::awaitable<void> answer_theme_status(CommandCall& call, CommandContext& context,
                                                 const AppSettings& settings) {
  // Gathered only now, after the command's own work, so the answer shows its effect.
  const records::ThemeStatus status =
      co_await app::theme_status(*context.state.theme_runtime, settings, theme_status_sources(context));
  auto written = records::write_theme_status(status);
  if (!written) {
    call.response.reject_text(written.error().message);
    co_return;
  }
  call.response.resolve(std::move(*written));
}

// The status with `settings` after a success; the error record otherwise.
boost::asio::awaitable<void> answer_outcome(CommandCall& call, CommandContext& context, const Outcome& outcome,
                                            const AppSettings& settings) {
  if (!outcome) {
    reject_manager_error(call.response, outcome.error());
    co_return;
  }
  co_await answer_theme_status(call, context, settings);
}

// The skin reference of a command that may restart Codex, once no operation
// runs; otherwise the refusal is the call's answer already.
std::optional<std::string> theme_ref_when_idle(CommandCall& call, const CommandContext& context) {
  auto reference = theme_ref_of(call);
  if (!reference) return std::nullopt;
  // The reference is read first, so bad arguments are reported as such even while an operation
  // runs.
  if (auto idle = ensure_no_operation_running(context.state); !idle) {
    call.response.reject_error(idle.error());
    return std::nullopt;
  }
  return reference;
}

// Made outside the coroutine: GCC 12 miscompiles lambda captures built
// inside a coroutine body.
auto full_restore_job(app::SkinTaskContext tasks) {
  // The context is moved into the job, so the blocking task has its own object and does not lean
  // on the caller's parameter.
  return [tasks = std::move(tasks)] { return app::full_restore_task(tasks); };
}

// The chosen skin as `apply` (the applied skin's id) or `off` (none) leaves
// it, saved over the settings as they are now.
std::expected<AppSettings, ManagerError> save_chosen_skin(std::optional<std::string> chosen) {
  // Loaded here and not taken from the command's earlier copy: the command has waited on Codex
  // since then, and saving that copy would undo any setting changed meanwhile.
  AppSettings settings = app::current_settings();
  settings.codex_theme = std::move(chosen);
  if (auto saved = app::save_settings(settings); !saved) return std::unexpected(std::move(saved.error()));
  return settings;
}

// After the operation guard.
boost::asio::awaitable<Outcome> turn_off_fully(CommandContext& context) {
  // An unfinished transaction ends the turn-off before the daemon is stopped, and its error is
  // passed on unchanged.
  if (auto open = app::unfinished_native_tx_error(); !open) co_return open;
  const app::SkinFlowContext flow = skin_flow_context(context);
  // Awaited before the restore is queued, so the restore does not start while the daemon is still
  // being stopped.
  co_await app::stop_theme_daemon(flow.theme);
  auto restored = co_await run_blocking(context.runtime, full_restore_job(flow.tasks));
  // There are two layers of failure. This one means the blocking task itself failed and gets its
  // own text; the restore's own outcome is inside and is returned as it is.
  if (!restored) {
    co_return std::unexpected(ManagerError::internal(fmt::format("主题还原任务失败: {}", restored.error().text)));
  }
  co_return std::move(*restored);
}

}  // namespace

// The running check captures the state by reference, so the state must outlive the returned
// sources.
app::ThemeStatusSources theme_status_sources(const CommandContext& context) {
  return app::ThemeStatusSources{.port = context.skin_session.port,
                                 .codex_running = [&state = context.state] { return is_codex_running(state); }};
}

boost::asio::awaitable<void> codex_theme_status_command(CommandCall& call, CommandContext& context) {
  co_await answer_theme_status(call, context, skin_settings(context));
}

boost::asio::awaitable<void> codex_theme_try_on_command(CommandCall& call, CommandContext& context) {
  auto reference = theme_ref_of(call);
  // The call has its answer already when no reference comes back, so the coroutine just ends.
  if (!reference) co_return;
  // One copy serves both the try-on and the status, since this command saves no settings.
  const AppSettings settings = skin_settings(context);
  const Outcome tried = co_await app::try_on_theme(skin_flow_context(context), settings, std::move(*reference));
  co_await answer_outcome(call, context, tried, settings);
}

boost::asio::awaitable<void> codex_theme_try_on_restart_command(CommandCall& call, CommandContext& context) {
  auto reference = theme_ref_when_idle(call, context);
  if (!reference) co_return;
  const AppSettings settings = skin_settings(context);
  const Outcome tried =
      co_await app::apply_theme_with_restart(skin_flow_context(context), settings, std::move(*reference), false);
  co_await answer_outcome(call, context, tried, settings);
}

boost::asio::awaitable<void> codex_theme_cancel_command(CommandCall& call, CommandContext& context) {
  const Outcome cancelled = co_await app::cancel_try_on(skin_flow_context(context));
  // The settings are read after the cancel has finished, so the status is not built from values
  // taken before the wait.
  co_await answer_outcome(call, context, cancelled, skin_settings(context));
}

boost::asio::awaitable<void> codex_theme_apply_command(CommandCall& call, CommandContext& context) {
  auto reference = theme_ref_when_idle(call, context);
  if (!reference) co_return;
  const AppSettings settings = skin_settings(context);
  // The reference is passed without a move because the store lookup below needs it again; the
  // try-on commands have no later use and give it away.
  if (auto applied = co_await app::apply_theme(skin_flow_context(context), settings, *reference); !applied) {
    reject_manager_error(call.response, applied.error());
    co_return;
  }
  // The skin stays on Codex when this fails, without being the chosen one.
  auto id = app::load_store_theme(settings, *reference);
  if (!id) {
    reject_manager_error(call.response, id.error());
    co_return;
  }
  // What is saved is the id found in the store, not the reference the page sent.
  auto saved = save_chosen_skin(std::move(*id));
  if (!saved) {
    reject_manager_error(call.response, saved.error());
    co_return;
  }
  // Built from the settings just saved; the copy read at the start still names the earlier choice.
  co_await answer_theme_status(call, context, *saved);
}

boost::asio::awaitable<void> codex_theme_off_command(CommandCall& call, CommandContext& context) {
  auto args = read_arguments<Arg<"full", bool>>(call);
  if (!args) {
    call.response.reject_text(args.error());
    co_return;
  }
  // Without `full` only the daemon stops: there is no operation check and the settings are not
  // written.
  if (!std::get<0>(*args)) {
    // The chosen skin comes back at the next themed launch.
    co_await app::stop_theme_daemon(*context.state.theme_runtime);
    co_await answer_theme_status(call, context, skin_settings(context));
    co_return;
  }
  if (auto idle = ensure_no_operation_running(context.state); !idle) {
    call.response.reject_error(idle.error());
    co_return;
  }
  // A failure here returns before the save, so the skin remains the chosen one and the command can
  // be tried again.
  if (auto off = co_await turn_off_fully(context); !off) {
    reject_manager_error(call.response, off.error());
    co_return;
  }
  // Clears the choice last, once the restore has succeeded. If this save fails the call reports an
  // error although Codex is already restored.
  auto saved = save_chosen_skin(std::nullopt);
  if (!saved) {
    reject_manager_error(call.response, saved.error());
    co_return;
  }
  co_await answer_theme_status(call, context, *saved);
}

}  // namespace tvq::commands
