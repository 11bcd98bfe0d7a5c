#pragma once
// The main window as the shell's seams reach it. The shell exists before
// its window: until the window is built (and for good when it cannot be),
// lookups answer none and scripts and events are not delivered.

#include <memory>
#include <mutex>

#include "platform/events.h"
#include "platform/main_window.h"
#include "platform/webview.h"
#include "platform/window.h"
#include "platform/window_geometry.h"

namespace tvq {

class MainWindowSlot final : public platform::WindowLookup,
                             public platform::WindowGeometryLookup,
                             public platform::ScriptEvaluator,
                             public platform::EventEmitter {
 public:
  void set(std::shared_ptr<platform::MainWindow> window);
  std::shared_ptr<platform::MainWindow> get() const;

  std::shared_ptr<platform::Window> main_window() override { return get(); }
  std::shared_ptr<platform::WindowGeometry> main_window_geometry() override { return get(); }

  std::expected<void, std::string> evaluate_in_main_webview(std::string_view script) override;
  void evaluate_in_main_webview(std::string_view script, platform::ScriptDone done) override;

  // Events reach the page through its emit global (the front end's bridge).
  std::expected<void, std::string> emit(std::string_view event, std::string_view payload_json) override;
  void emit(std::string_view event, std::string_view payload_json, platform::ScriptDone done) override;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<platform::MainWindow> window_;
};

// The script that hands one event to the page's listeners.
std::string emit_script(std::string_view event, std::string_view payload_json);

}  // namespace tvq
