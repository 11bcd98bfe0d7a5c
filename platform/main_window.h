#pragma once
// The main window with the web view it hosts, as each toolkit builds it
// (GTK + WebKitGTK, Win32 + WebView2): created hidden from the window
// settings, its pages served from the program's own scheme, its page's
// messages and events handed to the shell through the options' callbacks.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/file_pickers.h"
#include "platform/webview.h"
#include "platform/window.h"
#include "platform/window_config.h"
#include "platform/window_geometry.h"

namespace tvq::platform {

// One answer of the program's own scheme.
struct WebResponse {
  int status = 200;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

struct WebViewOptions {
  std::string scheme;  // the program's own scheme, whose pages `serve` answers
  std::string origin;  // the page's origin under that scheme ("<scheme>://<host>")
  // How the program names itself to an automation session.
  std::string application_name;
  unsigned version_major = 0, version_minor = 0, version_patch = 0;
  std::filesystem::path storage_dir;  // local storage and other site data
  bool developer_extras = false;
  bool automation = false;  // test builds only: lets WebDriver drive the view
  // The page's user agent; empty keeps the engine's own.
  std::string user_agent;
  // Any thread may call it; it answers from constant data.
  std::function<WebResponse(std::string_view path)> serve;
  // Top-level navigation: true allows. New windows are always refused.
  std::function<bool(std::string_view url)> allow_navigation;
  std::function<void(std::string_view url)> on_new_window;
  std::function<void()> on_close_requested;
  // Each page load of the web view: started (false) and finished (true).
  std::function<void(bool finished)> on_page_load;
  // A message from the page's call channel; `reply` answers it once, from
  // any thread.
  std::function<void(std::string text, std::function<void(std::string)> reply)> on_message;
  // Files dropped on the window, as local paths.
  std::function<void(std::vector<std::string> paths)> on_files_dropped;
  // The window gained the keyboard focus.
  std::function<void()> on_focus_in;
  // The engine's page process ended under it (the page is gone).
  std::function<void()> on_page_process_failed;
  // The window's size changed; physical pixels.
  std::function<void(std::uint32_t width, std::uint32_t height)> on_resized;
  // Test builds only: a second channel that answers each message with
  // itself, the floor the command channel is measured against.
  bool echo_handler = false;
};

class MainWindow : public Window, public WindowGeometry {
 public:
  // Starts loading `url` in the web view.
  virtual void load(const std::string& url) = 0;
  // Hands `script` to the page's main world; an error when it cannot be.
  virtual std::expected<void, std::string> evaluate_script(std::string script) = 0;
  // The same; `done` runs once on the main thread with the page's verdict.
  virtual void evaluate_script(std::string script, ScriptDone done) = 0;
  // `ready` runs once on the main thread when the web view can be locked
  // down, or with the reason it could not be built (an engine that starts
  // asynchronously reports either later).
  virtual void when_webview_ready(std::function<void(std::expected<void, std::string>)> ready) = 0;
  // Locks the web view down and reads the settings back; main thread only.
  virtual std::expected<void, std::string> harden() = 0;
  // Window operations the page may ask for.
  virtual void toggle_maximize() = 0;
  virtual void start_dragging() = 0;
  // Asks to close, as the system's close button would.
  virtual void request_close() = 0;
  // The URL of the page shown.
  virtual std::string page_url() = 0;
};

// Builds the hidden window and its web view. Main thread only.
std::expected<std::shared_ptr<MainWindow>, std::string> create_main_window(const WindowConfig& config,
                                                                           WebViewOptions options);

// The open-file and pick-folder dialogs, owned by the window `owner`
// answers when a dialog opens (none: no owner).
std::unique_ptr<FilePickers> main_window_file_pickers(std::function<std::shared_ptr<MainWindow>()> owner);

}  // namespace tvq::platform
