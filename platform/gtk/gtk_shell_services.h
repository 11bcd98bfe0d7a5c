/*
 * Adapts a main window to the small interfaces the shell asks for. The lookups hand out the window
 * itself under another interface, while the script evaluator and the event emitter turn their
 * calls into evaluate_script() on it. These four share ownership, so the window lives at least as
 * long as any of them. The dialogs and the exit service hold no state: a dialog takes its parent
 * from the request's owner.
 */
#pragma once
// The shell's platform services on GTK, all reaching the one main window.

#include <memory>

#include "platform/app_exit.h"
#include "platform/dialogs.h"
#include "platform/events.h"
#include "platform/gtk/gtk_main_window.h"
#include "platform/webview.h"
#include "platform/window.h"
#include "platform/window_geometry.h"

namespace tvq::platform::gtk {

class GtkWindowLookup final : public WindowLookup {
 public:
  explicit GtkWindowLookup(std::shared_ptr<GtkMainWindow> window) : window_(std::move(window)) {}
  std::shared_ptr<Window> main_window() override { return window_; }

 private:
  std::shared_ptr<GtkMainWindow> window_;
};

class GtkWindowGeometryLookup final : public WindowGeometryLookup {
 public:
  explicit GtkWindowGeometryLookup(std::shared_ptr<GtkMainWindow> window)
      : window_(std::move(window)) {}
  // The same object as main_window() gives for that window, seen through its geometry base;
  // nothing is copied.
  std::shared_ptr<WindowGeometry> main_window_geometry() override { return window_; }

 private:
  std::shared_ptr<GtkMainWindow> window_;
};

class GtkScriptEvaluator final : public ScriptEvaluator {
 public:
  explicit GtkScriptEvaluator(std::shared_ptr<GtkMainWindow> window) : window_(std::move(window)) {}
  // The view is copied into a string before it is passed on, so the caller's buffer need not
  // outlive the call.
  std::expected<void, std::string> evaluate_in_main_webview(std::string_view script) override;
  void evaluate_in_main_webview(std::string_view script, ScriptDone done) override;

 private:
  std::shared_ptr<GtkMainWindow> window_;
};

// Events reach the page through its emit global (see the front end's bridge).
class GtkEventEmitter final : public EventEmitter {
 public:
  explicit GtkEventEmitter(std::shared_ptr<GtkMainWindow> window) : window_(std::move(window)) {}
  // The payload is pasted into the script unescaped and must already be valid JSON; an empty one
  // is sent as null.
  std::expected<void, std::string> emit(std::string_view event,
                                        std::string_view payload_json) override;
  void emit(std::string_view event, std::string_view payload_json, ScriptDone done) override;

 private:
  std::shared_ptr<GtkMainWindow> window_;
};

class GtkMessageDialogs final : public MessageDialogs {
 public:
  void show(MessageDialog dialog, std::function<void(bool first_button)> on_answer) override;
};

class GtkAppExit final : public AppExit {
 public:
  void exit(int code) override;
};

}  // namespace tvq::platform::gtk
