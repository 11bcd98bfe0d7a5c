#pragma once
// The Win32 main window: a top-level window without the system's frame
// that hosts the web view as a child filling its client area.

#include <windows.h>

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "platform/main_window.h"
#include "platform/win32/webview_host.h"

namespace tvq::platform::win32 {

using WebViewFactory = std::function<std::expected<std::unique_ptr<HostedWebView>, std::string>(
    HWND parent, WebViewOptions& options, WebViewReady ready)>;

class Win32MainWindow final : public MainWindow {
 public:
  // Builds the hidden window, then its web view through `webview`. Main
  // thread only.
  static std::expected<std::shared_ptr<Win32MainWindow>, std::string> create(const WindowConfig& config,
                                                                             WebViewOptions options,
                                                                             const WebViewFactory& webview);
  ~Win32MainWindow() override;

  void load(const std::string& url) override;
  std::expected<void, std::string> evaluate_script(std::string script) override;
  void evaluate_script(std::string script, ScriptDone done) override;
  void when_webview_ready(std::function<void(std::expected<void, std::string>)> ready) override;
  std::expected<void, std::string> harden() override;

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

  void toggle_maximize() override;
  void start_dragging() override;
  void request_close() override;
  std::string page_url() override;

  // The window's handle, which dialogs are owned by; null once destroyed.
  HWND handle() const;

  struct Impl;

 private:
  explicit Win32MainWindow(std::shared_ptr<Impl> impl);
  // Shared with the work posted to the main loop, which may outlive this.
  std::shared_ptr<Impl> impl_;
};

// The main window behind a dialog's owner, or null.
HWND owner_handle(const std::shared_ptr<Window>& owner);

}  // namespace tvq::platform::win32
