#pragma once
// The shell's view of the main window: showing, hiding, focus, title and the
// attention request. The toolkit implementation carries each call out on the
// event-loop thread; callers may sit on any thread. Errors are the toolkit's
// own texts.

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace tvq::platform {

class Window {
 public:
  virtual ~Window() = default;

  virtual std::expected<void, std::string> unminimize() = 0;
  virtual std::expected<void, std::string> show() = 0;
  virtual std::expected<void, std::string> hide() = 0;
  virtual std::expected<void, std::string> minimize() = 0;
  virtual std::expected<void, std::string> set_focus() = 0;
  virtual std::expected<bool, std::string> is_focused() = 0;
  virtual std::expected<void, std::string> set_title(std::string_view title) = 0;
  // Informational, never critical: the window is neither shown, raised nor
  // focused by it.
  virtual std::expected<void, std::string> request_user_attention() = 0;
};

class WindowLookup {
 public:
  virtual ~WindowLookup() = default;
  // The window labelled "main"; null when it does not exist (yet or any more).
  virtual std::shared_ptr<Window> main_window() = 0;
};

}  // namespace tvq::platform
