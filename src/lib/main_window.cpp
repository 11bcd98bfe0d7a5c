/*
 * Brings the main window forward in three toolkit calls, then asks the window whether it really
 * has focus. A failed call, a failed probe or a missing focus counts as degraded and ends in a
 * request for the user's attention. Both functions look the window up afresh, and log and return
 * when there is none.
 */
#include "src/lib/main_window.h"

#include <array>
#include <expected>
#include <string>

#include "logging/log.h"
#include "src/app/shell/app_config.h"

namespace tvq {
namespace {

constexpr auto target = app_config::shell_log_target;

}  // namespace

void restore_main_window(ShellContext& shell, std::string_view reason) {
  if (!shell.flags.safety_gate_done.load()) {
    // Nothing is remembered: the gate or a later caller shows the window.
    TVQ_INFO(target, "main window restore deferred reason={} WebView2 safety gate incomplete",
             reason);
    return;
  }
  const auto window = shell.windows.main_window();
  if (!window) {
    TVQ_ERROR(target, "main window restore failed reason={} error=window-missing", reason);
    return;
  }
  // Every step is tried whatever the others did; failures are reported after.
  const std::array<std::pair<std::string_view, std::expected<void, std::string>>, 3> steps{{
      {"unminimize", window->unminimize()},
      {"show", window->show()},
      {"focus", window->set_focus()},
  }};
  // By now all three calls have run, in list order; the loop only reads their results, so one
  // failure does not hide another.
  bool degraded = false;
  for (const auto& [step, result] : steps) {
    if (result) continue;
    degraded = true;
    TVQ_WARN(target, "main window restore step failed reason={} step={} error={}", reason, step,
             result.error());
  }
  bool focused = false;
  // A successful set_focus() is not taken as proof; a failed probe leaves focused false.
  if (const auto probe = window->is_focused(); probe) {
    focused = *probe;
  } else {
    degraded = true;
    TVQ_WARN(target, "main window focus probe failed reason={} error={}", reason, probe.error());
  }
  // Three successful steps with focused still false count as degraded too, so attention is
  // requested.
  if (!focused) degraded = true;
  if (degraded) request_main_window_attention(shell, reason);
  TVQ_INFO(target, "main window restored reason={} focused={} degraded={}", reason, focused,
           degraded);
}

void request_main_window_attention(ShellContext& shell, std::string_view reason) {
  const auto window = shell.windows.main_window();
  if (!window) {
    TVQ_ERROR(target, "main window unavailable reason={}", reason);
    return;
  }
  if (const auto asked = window->request_user_attention(); asked) {
    TVQ_INFO(target, "main window requested user attention reason={}", reason);
  } else {
    TVQ_WARN(target, "main window request-attention failed reason={} error={}", reason,
             asked.error());
  }
}

}  // namespace tvq
