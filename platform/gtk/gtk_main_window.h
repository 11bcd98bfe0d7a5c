#pragma once
// The main window on GTK 3 + WebKitGTK: a hidden, undecorated RGBA window
// holding one web view whose pages come from the app's own URI scheme.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/window_config.h"
#include "platform/window.h"
#include "platform/window_geometry.h"

typedef struct _GtkWidget GtkWidget;

namespace tvq::platform::gtk {

// One answer of the app scheme.
struct SchemeResponse {
  int status = 200;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

struct WebViewOptions {
  std::string scheme;                 // the app's URI scheme
  // How the program names itself to an automation session.
  std::string application_name;
  unsigned version_major = 0, version_minor = 0, version_patch = 0;
  std::filesystem::path storage_dir;  // local storage and other site data
  bool developer_extras = false;
  bool automation = false;            // test builds only: lets WebDriver drive the view
  // The page's user agent; empty keeps WebKit's own.
  std::string user_agent;
  std::function<SchemeResponse(std::string_view path)> serve;
  // Top-level navigation: true allows. New windows are always refused.
  std::function<bool(std::string_view url)> allow_navigation;
  std::function<void(std::string_view url)> on_new_window;
  std::function<void()> on_close_requested;
  // Each page load of the web view: started (false) and finished (true).
  std::function<void(bool finished)> on_page_load;
  // A message from the page on the "tvq" handler; `reply` answers it once,
  // from any thread.
  std::function<void(std::string text, std::function<void(std::string)> reply)> on_message;
  // Files dropped on the web view, as local paths. WebKit hands the page no
  // file list of its own, so the shell passes the paths in.
  std::function<void(std::vector<std::string> paths)> on_files_dropped;
  // The window gained the keyboard focus.
  std::function<void()> on_focus_in;
  // The window's size changed; physical pixels.
  std::function<void(std::uint32_t width, std::uint32_t height)> on_resized;
  // Test builds only: a second handler, "tvqEcho", that answers each message
  // with itself, the floor the command channel is measured against.
  bool echo_handler = false;
};

class GtkMainWindow final : public Window, public WindowGeometry {
 public:
  // Builds the window and its web view, hidden. Main thread only.
  static std::expected<std::shared_ptr<GtkMainWindow>, std::string> create(
      const WindowConfig& config, WebViewOptions options);
  ~GtkMainWindow() override;

  // Starts loading `url` in the web view.
  void load(const std::string& url);

  // Runs `script` in the page's main world; returns once it was handed over.
  std::expected<void, std::string> evaluate_script(std::string script);
  // The same; `done` runs once on the main thread with WebKit's verdict
  // (the script threw, or the page went away before it ran).
  void evaluate_script(std::string script, std::function<void(std::expected<void, std::string>)> done);

  // Locks the web view down (no developer extras outside debug builds, no
  // windows opened by scripts, no printing) and reads the settings back.
  // Main thread only.
  std::expected<void, std::string> harden();

  std::expected<void, std::string> unminimize() override;
  std::expected<void, std::string> show() override;
  std::expected<void, std::string> hide() override;
  std::expected<void, std::string> minimize() override;
  std::expected<void, std::string> set_focus() override;
  std::expected<bool, std::string> is_focused() override;
  std::expected<void, std::string> set_title(std::string_view title) override;
  std::expected<void, std::string> request_user_attention() override;

  std::expected<bool, std::string> is_maximized() override;
  std::expected<void, std::string> unmaximize() override;
  std::expected<double, std::string> scale_factor() override;
  std::expected<PhysicalPosition, std::string> outer_position() override;
  std::expected<PhysicalSize, std::string> outer_size() override;
  std::expected<std::optional<WorkArea>, std::string> current_monitor_work_area() override;
  std::expected<std::optional<WorkArea>, std::string> primary_monitor_work_area() override;
  std::expected<void, std::string> set_shadow(bool on) override;
  std::expected<void, std::string> set_resizable(bool resizable) override;
  std::expected<void, std::string> set_size(LogicalSize size) override;
  std::expected<void, std::string> set_min_size(std::optional<LogicalSize> size) override;
  std::expected<void, std::string> set_position(PhysicalPosition position) override;

  // Framework operations the page may ask for.
  void toggle_maximize();
  void start_dragging();
  // Asks to close, as the window manager's close button would.
  void request_close();
  // The URL of the page currently shown.
  std::string page_url();
  // The toplevel window, which dialogs are modal to. Main thread only.
  GtkWidget* toplevel() const;

  struct Impl;

 private:
  explicit GtkMainWindow(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tvq::platform::gtk
