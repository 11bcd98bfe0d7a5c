/*
 * Decides at startup whether the main window may be shown. A passed gate sets safety_gate_done,
 * and the window opens at once if the front end has answered or degraded, otherwise later through
 * the readiness code. Both failures log their own line and share one ending.
 */
#include "src/lib/safety_gate.h"

#include <fmt/format.h>

#include "logging/log.h"

namespace tvq::shell {
namespace {
constexpr std::string_view log_target = "zorv_tessarin_lib";
}

std::string startup_error_text(std::string_view detail) {
  return fmt::format(
      "The secure Windows interface could not be initialized. The app will close.\n\n{}", detail);
}

namespace {

void end_after_failure(const SafetyGate& gate, std::string_view failure) {
  // This flag is set before the box, because the box blocks until the user closes it; the quit is
  // approved before the exit request.
  gate.flags.safety_gate_failed.store(true);
  gate.show_startup_error_box(startup_error_text(failure));
  gate.flags.quit_approved.store(true);
  gate.request_exit(1);
}

}  // namespace

void fail_webview_safety_gate(const SafetyGate& gate, std::string_view failure) {
  TVQ_ERROR(log_target, "WebView2 release safety gate failed: {}", failure);
  end_after_failure(gate, failure);
}

void fail_main_window(const SafetyGate& gate, std::string_view failure) {
  TVQ_ERROR(log_target, "main window could not be built window={}: {}", gate.window_label, failure);
  end_after_failure(gate, failure);
}

void webview_safety_gate(const SafetyGate& gate) {
  if (auto hardened = gate.harden(); !hardened) {
    fail_webview_safety_gate(gate, fmt::format("failed to disable browser accelerators window={}: {}",
                                               gate.window_label, hardened.error()));
    return;
  }
  // Must come before the restore, since restore_main_window() in main_window.cpp only logs while
  // this flag is unset.
  gate.flags.safety_gate_done.store(true);
  if (gate.frontend_ready_or_degraded()) {
    gate.restore_main_window("webview-safety-gate");
    TVQ_INFO(log_target, "disabled native WebView2 browser accelerators and opened window={}",
             gate.window_label);
  } else {
    TVQ_INFO(log_target,
             "disabled native WebView2 browser accelerators window={}; waiting for frontend "
             "readiness",
             gate.window_label);
  }
}

}  // namespace tvq::shell
