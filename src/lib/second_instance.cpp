/*
 * Records a later start of the program and decides between showing the window and only asking for
 * attention. The window comes forward when the safety gate is done and the state calls the
 * activation deliverable.
 */
#include "src/lib/second_instance.h"

#include "logging/log.h"
#include "src/app/shell/app_config.h"
#include "src/lib/main_window.h"

namespace tvq {
namespace {

using app_config::shell_log_target;

}  // namespace

void on_second_instance(ShellContext& shell, const std::vector<std::string>& args,
                        std::string_view cwd) {
  // The hook may be empty, and calling an empty std::function throws.
  if (shell.deep_links) shell.deep_links(args);
  TVQ_INFO(shell_log_target, "single-instance activation requested args_count={} cwd_present={}", args.size(),
           !cwd.empty());
  // Noted before the gate is checked, so an activation that arrives too early is recorded as well.
  const bool deliverable = shell.state.note_activation();
  if (!shell.flags.safety_gate_done.load()) {
    TVQ_INFO(shell_log_target, "single-instance activation queued WebView2 safety gate incomplete");
    request_main_window_attention(shell, "single-instance-webview-gated");
  } else if (deliverable) {
    restore_main_window(shell, "single-instance");
  } else {
    TVQ_INFO(shell_log_target, "single-instance activation queued frontend_ready=false");
    request_main_window_attention(shell, "single-instance-queued");
  }
}

}  // namespace tvq
