/*
 * Holds the main window behind a mutex and turns events into scripts for its page. An event
 * becomes a call to the page's emit global, and that script takes the same route as any other:
 * fetch the window, then evaluate, or report the missing window as an error.
 */
#include "src/program/main_window_slot.h"

#include <string>

namespace tvq {
namespace {

constexpr std::string_view webview_missing = "webview-missing";

// Event names are ASCII constants of ours; quoting keeps them inert anyway.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    // Control characters are dropped, not escaped, since a raw line feed would end the script's
    // string literal.
    if (static_cast<unsigned char>(c) >= 0x20) out.push_back(c);
  }
  out.push_back('"');
  return out;
}

}  // namespace

std::string emit_script(std::string_view event, std::string_view payload_json) {
  // The guard makes the script do nothing on a page that has not defined the global.
  std::string script = "window.__TVQ_EMIT__ && window.__TVQ_EMIT__(";
  script += quoted(event);
  script += ", ";
  // The payload goes in unquoted, so it must already be valid JSON; an empty one becomes null to
  // keep the call well formed.
  script += payload_json.empty() ? std::string_view("null") : payload_json;
  // The listeners' own value is of no interest and need not be one the
  // engine can hand back.
  script += "); undefined;";
  return script;
}

void MainWindowSlot::set(std::shared_ptr<platform::MainWindow> window) {
  std::lock_guard lock(mutex_);
  window_ = std::move(window);
}

std::shared_ptr<platform::MainWindow> MainWindowSlot::get() const {
  std::lock_guard lock(mutex_);
  // The caller's copy keeps the window alive even if the slot is given another, and the lock is
  // released before the window is used.
  return window_;
}

std::expected<void, std::string> MainWindowSlot::evaluate_in_main_webview(std::string_view script) {
  const auto window = get();
  if (window == nullptr) return std::unexpected(std::string(webview_missing));
  return window->evaluate_script(std::string(script));
}

void MainWindowSlot::evaluate_in_main_webview(std::string_view script, platform::ScriptDone done) {
  const auto window = get();
  // Without a window, done runs right here, before this call returns.
  if (window == nullptr) return done(std::unexpected(std::string(webview_missing)));
  window->evaluate_script(std::string(script), std::move(done));
}

std::expected<void, std::string> MainWindowSlot::emit(std::string_view event, std::string_view payload_json) {
  return evaluate_in_main_webview(emit_script(event, payload_json));
}

void MainWindowSlot::emit(std::string_view event, std::string_view payload_json, platform::ScriptDone done) {
  evaluate_in_main_webview(emit_script(event, payload_json), std::move(done));
}

}  // namespace tvq
