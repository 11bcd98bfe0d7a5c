/*
 * Turns each way of ending the program into a quit decision and acts on it. Window close, the quit
 * menu item and the exit request ask unconfirmed and go on only when quit_gate() returns true; a
 * signal asks as confirmed and stops only on a block. Confirm and block decisions leave here as
 * shell events, and quit_gate() returns false right after dispatching them.
 */
#include "src/lib/quit_gate.h"

#include "logging/log.h"
#include "src/app/shell/app_config.h"
#include "src/lib/main_window.h"
#include "src/lib/shell_events.h"

namespace tvq {
namespace {

using app_config::shell_log_target;

// A menu item acting on the main window: close hides, minimise minimises.
void main_window_menu_step(ShellContext& shell, std::string_view action,
                           std::expected<void, std::string> (platform::Window::*step)(),
                           std::string_view attention_reason) {
  const auto window = shell.windows.main_window();
  if (!window) {
    TVQ_ERROR(shell_log_target, "menu {} failed error=window-missing", action);
    return;
  }
  // The step is a pointer to a Window member, so hide and minimize share the lookup, the logging
  // and the attention request on failure.
  const auto done = ((*window).*step)();
  if (!done) {
    TVQ_WARN(shell_log_target, "menu {} failed error={}", action, done.error());
    request_main_window_attention(shell, attention_reason);
    return;
  }
  // Only close reports success here; a minimise that worked adds nothing to its request line.
  if (action == "close") TVQ_INFO(shell_log_target, "window hidden to macOS status bar");
}

// Passing false means the user has not confirmed yet, so the decision may come back as a confirm.
bool ask_the_gate(ShellContext& shell) {
  return quit_gate(shell, shell.quit.current_quit_decision(false));
}

}  // namespace

bool quit_gate(ShellContext& shell, const app::QuitDecision& decision) {
  if (std::holds_alternative<app::QuitAllow>(decision)) return true;
  if (std::holds_alternative<app::QuitConfirm>(decision)) {
    dispatch_shell_event(shell, app::ConfirmQuit{});
    return false;
  }
  // Allow and confirm have returned above; std::get would throw on anything but a block.
  const auto& block = std::get<app::QuitBlock>(decision);
  TVQ_WARN(shell_log_target, "quit blocked phase={} reason_code={} kind={} reason={}",
           app::operation_phase_text(block.phase), block.reason_code,
           app::quit_kind_debug_text(block.kind), block.reason);
  dispatch_shell_event(shell, app::QuitBlocked{block});
  return false;
}

void on_window_close_requested(ShellContext& shell, std::string_view label) {
  TVQ_INFO(shell_log_target, "window close requested label={}", label);
  if (ask_the_gate(shell)) shell.app_exit.exit(0);
}

void on_menu_event(ShellContext& shell, std::string_view id) {
  if (id == menu_close_id) {
    TVQ_INFO(shell_log_target, "menu close requested id={}", id);
    main_window_menu_step(shell, "close", &platform::Window::hide, "menu-close-failed");
  } else if (id == menu_minimize_id) {
    TVQ_INFO(shell_log_target, "menu minimize requested id={}", id);
    main_window_menu_step(shell, "minimize", &platform::Window::minimize, "menu-minimize-failed");
  } else if (id == menu_quit_id) {
    TVQ_INFO(shell_log_target, "menu quit requested id={}", id);
    if (ask_the_gate(shell)) shell.app_exit.exit(0);
  }
}

bool on_exit_requested(ShellContext& shell) {
  TVQ_INFO(shell_log_target, "application exit requested");
  return ask_the_gate(shell);
}

void on_exit_signal(ShellContext& shell, std::string_view signal_name) {
  TVQ_INFO(shell_log_target, "exit signal received signal={}", signal_name);
  const auto decision = shell.quit.current_quit_decision(true);
  // Only a block goes through quit_gate(), for its log line and event; any other decision, even a
  // confirm, leads to the exit.
  if (const auto* block = std::get_if<app::QuitBlock>(&decision)) {
    (void)quit_gate(shell, *block);
    return;
  }
  // The confirmed evaluation has approved the quit, so the exit request
  // this raises passes the gate at once.
  shell.app_exit.exit(0);
}

}  // namespace tvq
