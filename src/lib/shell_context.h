#pragma once
// Everything the shell's handlers reach: the shell state and flags, the
// platform seams and the functions other modules provide. One instance lives
// as long as the application; timers and dialog answers keep a reference.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "src/app/shell/quit_decision.h"
#include "src/app/shell/shell.h"
#include "platform/app_exit.h"
#include "platform/dialogs.h"
#include "platform/events.h"
#include "platform/timer.h"
#include "platform/webview.h"
#include "platform/window.h"

namespace tvq {

// How long a page load may go without the front end's readiness answer
// before the shell falls back to native dialogs (src/lib/readiness.h).
inline constexpr std::chrono::seconds readiness_timeout{10};

struct QuitHooks {
  // The quit gate's decision of this moment.
  std::function<app::QuitDecision(bool confirmed)> current_quit_decision;
  // Ask the running macOS / Windows download to stop; true when one ran.
  std::function<bool()> request_mac_download_cancel;
  std::function<bool()> request_download_cancel;
  // Compact JSON of a decision, from the records writer.
  app::QuitDecisionWriter write_quit_decision;
};

struct ShellContext {
  app::ShellState& state;
  app::ShellFlags& flags;
  platform::WindowLookup& windows;
  platform::ScriptEvaluator& scripts;
  platform::EventEmitter& events;
  platform::MessageDialogs& dialogs;
  platform::Timer& timer;
  platform::AppExit& app_exit;
  QuitHooks quit;
  // Label of a language tag ("en", "zh-CN", ...).
  std::function<std::string(std::string_view tag)> ui_language;
  // Hands a later start's arguments to the deep-link plugin; empty when the
  // plugin is not registered.
  std::function<void(const std::vector<std::string>& args)> deep_links;
  // The program's is readiness_timeout; an automated run may ask for a
  // longer one, since a loaded machine took more than 10 s to load the page.
  std::chrono::milliseconds readiness_wait = readiness_timeout;
};

}  // namespace tvq
