#pragma once
// The web view a Win32 main window hosts as a child filling its client
// area. The window hands it the shell's options and keeps it sized; the
// engine behind it (WebView2) is built in webview_host_win32.cpp, the one
// file an engine replaces.

#include <windows.h>

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "platform/main_window.h"

namespace tvq::platform::win32 {

class HostedWebView {
 public:
  virtual ~HostedWebView() = default;
  // Main thread only, all of them.
  virtual void load(const std::string& url) = 0;
  virtual std::expected<void, std::string> evaluate_script(const std::string& script) = 0;
  virtual void evaluate_script(const std::string& script, ScriptDone done) = 0;
  virtual std::expected<void, std::string> harden() = 0;
  virtual std::string page_url() = 0;
  // The parent's client area changed (physical pixels).
  virtual void set_bounds(const RECT& client) = 0;
  // The parent was minimised (hidden: nothing renders) or came back.
  virtual void set_visible(bool) {}
  // The parent moved on the screen (popups of the page follow it).
  virtual void parent_moved() {}
  // The parent became the active window: the keyboard goes to the page.
  virtual void take_focus() {}
};

// What the window is told about the web view's start: `ready` runs once on
// the main thread, with the reason when it could not be built.
using WebViewReady = std::function<void(std::expected<void, std::string>)>;

// Starts building the web view inside `parent`. An error here means there
// is none; an engine that builds asynchronously answers through `ready`.
std::expected<std::unique_ptr<HostedWebView>, std::string> create_hosted_webview(HWND parent,
                                                                                WebViewOptions& options,
                                                                                WebViewReady ready);

}  // namespace tvq::platform::win32
