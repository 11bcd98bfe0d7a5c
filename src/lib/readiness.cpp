/*
 * Runs the handshake that tells the shell whether the front end works. A page start opens a
 * generation and arms its timeout; the page finish injects generation and token; a ready answer, a
 * failure report or the timeout then goes to the shell state, which decides what is stale. Ready
 * sends the waiting events to the page, while failure and timeout restore the window and put a
 * waiting event in a native dialog.
 */
#include "src/lib/readiness.h"

#include "logging/log.h"
#include "records/debug_text.h"
#include "src/app/shell/app_config.h"
#include "src/lib/main_window.h"
#include "src/lib/shell_events.h"

namespace tvq {
namespace {

using app_config::shell_log_target;

void page_load_started(ShellContext& shell) {
  const auto load = shell.state.begin_page_load();
  if (load.token_error) {
    // Without a token no answer can match: the timeout degrades this page.
    TVQ_ERROR(shell_log_target, "frontend readiness token unavailable generation={} error={}",
              load.generation, *load.token_error);
  }
  TVQ_INFO(shell_log_target, "frontend page loading generation={}", load.generation);
  // Armed at the start and not at the finish, so a page that never finishes loading is covered
  // too.
  spawn_readiness_timeout(shell, load.generation);
}

void page_load_finished(ShellContext& shell) {
  const auto readiness = shell.state.current_readiness();
  if (!readiness) {
    TVQ_ERROR(shell_log_target, "frontend page finished without a readiness token");
    return;
  }
  // The page's own verdict decides: a script that threw injected nothing,
  // and that page generation runs into its timeout.
  shell.scripts.evaluate_in_main_webview(
      readiness_init_script(*readiness),
      [generation = readiness->generation](std::expected<void, std::string> injected) {
        // The generation is a copy, so the log names this page even if a newer load has begun by
        // then.
        if (!injected) {
          TVQ_ERROR(shell_log_target, "frontend readiness token injection failed generation={} error={}", generation,
                    records::escaped_controls(injected.error()));
          return;
        }
        TVQ_INFO(shell_log_target, "frontend readiness token injected generation={}", generation);
      });
}

}  // namespace

void on_page_load(ShellContext& shell, std::string_view webview_label, PageLoadEvent event) {
  if (webview_label != main_webview_label) return;
  if (event == PageLoadEvent::Started) {
    page_load_started(shell);
  } else {
    page_load_finished(shell);
  }
}

void spawn_readiness_timeout(ShellContext& shell, std::uint64_t generation) {
  // Nothing here cancels the timer when an answer comes; the task runs regardless and lets
  // degrade_on_timeout() tell whether it still matters.
  shell.timer.after(shell.readiness_wait,
                    [&shell, generation] { readiness_timeout_task(shell, generation); });
}

void readiness_timeout_task(ShellContext& shell, std::uint64_t generation) {
  const auto outcome = shell.state.degrade_on_timeout(generation);
  const auto* degraded = std::get_if<app::Degraded>(&outcome);
  // Any outcome but Degraded leaves this task nothing to do. The timer of generation 1 may fire
  // while generation 2 is loading, which is why the number goes along.
  if (!degraded) return;
  // The cast drops fractions: a wait of 12500 ms is logged as 12s.
  TVQ_ERROR(shell_log_target,
            "frontend readiness timed out after {}s; entering native degraded mode generation={} "
            "activation_pending={} native_event_pending={}",
            std::chrono::duration_cast<std::chrono::seconds>(shell.readiness_wait).count(), generation,
            degraded->activation_pending, degraded->native_event.has_value());
  restore_main_window(shell, "frontend-ready-timeout");
  // A queued second start gets its own restore, under its own reason in the log.
  if (degraded->activation_pending) {
    restore_main_window(shell, "frontend-ready-timeout-single-instance");
  }
  // Only this event is shown here; others that wait follow one by one as its dialog is answered.
  if (degraded->native_event) show_native_shell_fallback(shell, *degraded->native_event);
}

std::expected<void, std::string> accept_frontend_ready(ShellContext& shell, std::string_view lang,
                                                       std::uint64_t generation,
                                                       std::string_view token) {
  auto acceptance = shell.state.accept_ready(generation, token);
  const auto label = shell.ui_language(lang);
  if (const auto* stale = std::get_if<app::ReadyStale>(&acceptance)) {
    TVQ_WARN(shell_log_target, "stale frontend ready rejected lang={} generation={} current_generation={}",
             label, generation, stale->current_generation);
    return std::unexpected(std::string(stale_ready_text));
  }
  auto& accepted = std::get<app::ReadyAccepted>(acceptance);
  // The answer is accepted already, so a missing window or a failed title is only logged.
  if (const auto window = shell.windows.main_window(); !window) {
    TVQ_ERROR(shell_log_target, "frontend ready but main window is unavailable");
  } else if (const auto titled = window->set_title(app_config::product_name); !titled) {
    TVQ_WARN(shell_log_target, "main window title update failed error={}", titled.error());
  }
  TVQ_INFO(shell_log_target,
           "frontend ready lang={} generation={} first_ready={} degraded={} "
           "activation_pending={} pending_events={}",
           label, accepted.generation, accepted.first_ready, accepted.degraded,
           accepted.activation_pending, accepted.events.size());
  // A later page load does not pull the window forward again. If the safety gate is still
  // incomplete, this restore is deferred, and webview_safety_gate() asks for it once the gate is
  // done.
  if (accepted.first_ready) {
    restore_main_window(
        shell, accepted.activation_pending ? "frontend-ready-single-instance" : "frontend-ready");
  }
  // Emitted after the restore, in the order in which the state handed them over.
  for (const auto& event : accepted.events) emit_shell_event(shell, event);
  return {};
}

std::expected<void, std::string> accept_frontend_failure(ShellContext& shell,
                                                         std::uint64_t generation,
                                                         std::string_view token) {
  const auto outcome = shell.state.accept_failure(generation, token);
  if (const auto* stale = std::get_if<app::NotApplicable>(&outcome)) {
    TVQ_WARN(shell_log_target, "stale frontend failure rejected generation={} current_generation={}",
             generation, stale->current_generation);
    return std::unexpected(std::string(stale_failure_text));
  }
  // From here on the steps match those of a timeout, only with other reasons in the log.
  const auto& degraded = std::get<app::Degraded>(outcome);
  TVQ_ERROR(shell_log_target,
            "frontend root failed; native shell fallback enabled generation={} "
            "activation_pending={} native_event_pending={}",
            generation, degraded.activation_pending, degraded.native_event.has_value());
  restore_main_window(shell, "frontend-root-failed");
  if (degraded.activation_pending) {
    restore_main_window(shell, "frontend-root-failed-single-instance");
  }
  if (degraded.native_event) show_native_shell_fallback(shell, *degraded.native_event);
  return {};
}

}  // namespace tvq
