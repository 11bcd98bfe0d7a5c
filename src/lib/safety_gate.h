#pragma once
// The web-view safety gate: before the main window may be shown, the web
// view is locked down. When that fails the program does not run: an error
// box, then exit code 1.

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "src/app/shell/shell.h"

namespace tvq::shell {

inline constexpr std::string_view startup_error_title = "Tessarin startup error";

// The error box's text: the fixed sentence, an empty line, the detail.
std::string startup_error_text(std::string_view detail);

struct SafetyGate {
  app::ShellFlags& flags;
  std::string window_label;
  // Locks the web view down; the toolkit's error text on failure.
  std::function<std::expected<void, std::string>()> harden;
  // Reads, under the shell state's lock, whether the front end is ready or
  // the shell has fallen back to native dialogs.
  std::function<bool()> frontend_ready_or_degraded;
  std::function<void(std::string_view reason)> restore_main_window;
  // Blocks until the user closed the box.
  std::function<void(const std::string& text)> show_startup_error_box;
  std::function<void(int code)> request_exit;
};

// Runs on the main thread once the web view exists.
void webview_safety_gate(const SafetyGate& gate);

// Logs, marks the failure, shows the box, approves the quit, exits with 1.
void fail_webview_safety_gate(const SafetyGate& gate, std::string_view failure);

// The window or its web view could not be built (on Windows: no web-view
// runtime). Ends the same way, so the user learns why nothing opens.
void fail_main_window(const SafetyGate& gate, std::string_view failure);

}  // namespace tvq::shell
