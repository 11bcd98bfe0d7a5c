/*
 * Carries quit questions and quit blocks to the user. The shell state picks the route: emit to the
 * page, show a native dialog, or queue until the page is ready. Native dialogs follow one another,
 * each answer fetching the next event, and an accepted quit is evaluated again before the program
 * exits.
 */
#include "src/lib/shell_events.h"

#include <string>
#include <utility>

#include "logging/log.h"
#include "records/debug_text.h"
#include "src/app/shell/app_config.h"
#include "src/lib/main_window.h"

namespace tvq {
namespace {

using app_config::shell_log_target;

}  // namespace

std::string quit_blocked_message(std::string_view reason) {
  std::string message = "Tessarin must stay open until the protected step finishes.\n";
  message += reason;
  message += "\n\n受保护步骤完成前，Tessarin 必须保持打开。";
  return message;
}

void dispatch_shell_event(ShellContext& shell, app::ShellEvent event) {
  // Taken before the move below, since the event cannot be relied on afterwards.
  const auto kind = std::string(app::shell_event_kind(event));
  auto route = shell.state.queue_event(std::move(event));
  if (auto* now = std::get_if<app::EmitNow>(&route)) {
    emit_shell_event(shell, now->event);
  } else if (auto* native = std::get_if<app::ShowNative>(&route)) {
    show_native_shell_fallback(shell, native->event);
  } else {
    TVQ_INFO(shell_log_target, "shell event queued kind={} pending={} frontend_ready=false", kind,
             std::get<app::Queued>(route).count);
    request_main_window_attention(shell, "shell-event-queued");
  }
}

void emit_shell_event(ShellContext& shell, const app::ShellEvent& event) {
  // The page's verdict arrives after the script ran there.
  auto report = [&shell, kind = std::string(app::shell_event_kind(event))](std::expected<void, std::string> emitted) {
    // The kind is held as a string of its own, because this may run after the event is gone.
    if (emitted) {
      TVQ_INFO(shell_log_target, "shell event emitted kind={}", kind);
      return;
    }
    TVQ_WARN(shell_log_target, "shell event emit failed kind={} error={}", kind, records::escaped_controls(emitted.error()));
    request_main_window_attention(shell, "shell-event-emit-failed");
  };
  if (const auto* blocked = std::get_if<app::QuitBlocked>(&event)) {
    shell.events.emit(quit_blocked_event, shell.quit.write_quit_decision(blocked->decision), std::move(report));
  } else {
    // A confirm event has no data, so its payload is JSON null.
    shell.events.emit(confirm_quit_event, "null", std::move(report));
  }
}

void show_native_shell_fallback(ShellContext& shell, const app::ShellEvent& event) {
  TVQ_WARN(shell_log_target, "shell event using native fallback kind={}", app::shell_event_kind(event));
  // Asked for first, as the dialog takes the main window as its owner; the lookup below may still
  // find none.
  restore_main_window(shell, "native-shell-fallback");
  platform::MessageDialog dialog;
  dialog.kind = platform::MessageKind::Warning;
  dialog.title = native_dialog_title;
  dialog.owner = shell.windows.main_window();
  if (const auto* blocked = std::get_if<app::QuitBlocked>(&event)) {
    dialog.message = quit_blocked_message(blocked->decision.reason);
    dialog.buttons = {std::string(ok_button)};
    // There is one button, so the answer is ignored; closing the box only moves on to the next
    // event.
    shell.dialogs.show(std::move(dialog), [&shell](bool) { next_native_shell_event(shell); });
  } else {
    dialog.message = confirm_quit_message;
    dialog.buttons = {std::string(quit_button), std::string(keep_open_button)};
    shell.dialogs.show(std::move(dialog),
                       [&shell](bool accepted) { on_native_quit_confirmation(shell, accepted); });
  }
}

void next_native_shell_event(ShellContext& shell) {
  // Each dialog answer that does not end the program comes here; when no event is left, the chain
  // stops.
  if (auto next = shell.state.next_native_event()) show_native_shell_fallback(shell, *next);
}

void on_native_quit_confirmation(ShellContext& shell, bool accepted) {
  if (!accepted) {
    TVQ_INFO(shell_log_target, "native quit confirmation cancelled");
    next_native_shell_event(shell);
    return;
  }
  // Things may have changed while the dialog was open, so the decision is taken anew, as
  // confirmed; an operation begun meanwhile can still block.
  const auto decision = shell.quit.current_quit_decision(true);
  if (const auto* block = std::get_if<app::QuitBlock>(&decision)) {
    TVQ_WARN(shell_log_target, "native quit confirmation recheck blocked policy={}",
             app::quit_decision_debug_text(decision));
    // The confirmation still counts as open, so this is queued and shown by
    // the next step unless an older event comes first.
    dispatch_shell_event(shell, app::QuitBlocked{*block});
    next_native_shell_event(shell);
    return;
  }
  TVQ_INFO(shell_log_target, "native quit confirmation accepted");
  // Whether a download was running makes no difference here, so both results are dropped.
  shell.quit.request_mac_download_cancel();
  shell.quit.request_download_cancel();
  // Set before exit(), so the approval is in place when the exit is requested.
  shell.flags.quit_approved.store(true);
  shell.app_exit.exit(0);
}

}  // namespace tvq
