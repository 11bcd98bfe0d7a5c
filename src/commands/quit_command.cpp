#include "src/commands/quit_command.h"

#include "logging/log.h"
#include "src/app/shell/quit_evaluation.h"
#include "src/commands/command_log.h"
#include "src/commands/respond.h"
#include "src/lib/quit_hooks.h"
#include "src/lib/shell_events.h"

namespace tvq::commands {

void confirm_quit_command(CommandCall& call, CommandContext& context) {
  auto& shell = context.app.shell;
  // No quit_approved shortcut: the user confirmed just now, and an
  // operation that reached a protected step since must still refuse.
  const auto decision = app::evaluate_quit_request(context.state.operation_lock,
                                                   read_confirm_close(context.state),
                                                   /*confirmed=*/true, context.state.flags);
  if (const auto* block = std::get_if<app::QuitBlock>(&decision)) {
    TVQ_WARN(commands_log_target, "confirm_quit blocked phase={} reason_code={} kind={} reason={}",
             app::operation_phase_text(block->phase), block->reason_code,
             app::quit_kind_debug_text(block->kind), block->reason);
    dispatch_shell_event(shell, app::QuitBlocked{*block});
    return reject_manager_error(call.response, errors::ManagerError::operation_busy(block->reason));
  }
  shell.quit.request_mac_download_cancel();
  shell.quit.request_download_cancel();
  context.state.flags.quit_approved.store(true);
  // The page gets no answer: its call is still pending when the process
  // ends, so it cannot mistake the quit for a failure and say so.
  const ResponseChannel unanswered = std::move(call.response);
  shell.app_exit.exit(0);
}

}  // namespace tvq::commands
