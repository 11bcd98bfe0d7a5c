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

#include "platform/main_window.h"

typedef struct _GtkWidget GtkWidget;

namespace tvq::platform::gtk {

class GtkMainWindow final : public MainWindow {
 public:
  // Builds the window and its web view, hidden. Main thread only.
  static std::expected<std::shared_ptr<GtkMainWindow>, std::string> create(
      const WindowConfig& config, WebViewOptions options);
  ~GtkMainWindow() override;

  void load(const std::string& url) override;

  // Returns once the script was handed over.
  std::expected<void, std::string> evaluate_script(std::string script) override;
  // WebKit's verdict: the script threw, or the page went away before it ran.
  void evaluate_script(std::string script, ScriptDone done) override;

  // WebKitGTK builds its view at once: `ready` succeeds on the next turn.
  void when_webview_ready(std::function<void(std::expected<void, std::string>)> ready) override;

  // No developer extras outside debug builds, no windows opened by scripts,
  // no printing.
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
  // The toplevel window, which dialogs are modal to. Main thread only.
  GtkWidget* toplevel() const;

  struct Impl;

 private:
  explicit GtkMainWindow(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tvq::platform::gtk
