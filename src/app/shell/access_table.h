#pragma once
// What the page may ask of the framework. The page calls the program's own
// commands (snake_case names) and a few framework operations, named
// "<module>.<operation>" ("window.startDragging"). The program's commands
// carry their own checks and pass; a framework operation runs only when the
// main window's own page asks for one of the granted operations.

#include <array>
#include <expected>
#include <string>
#include <string_view>

namespace tvq::access {

// The framework's modules and plugins whose operations the table governs.
inline constexpr std::array<std::string_view, 15> framework_modules{
    // the framework's core
    "app", "event", "image", "menu", "path", "resources", "tray", "webview", "window",
    // its plugins
    "autostart", "deepLink", "dialog", "log", "process", "updater"};

// Grants of the one capability.
enum class Context { Local, Remote };
struct Grant {
  std::string_view operation;
  Context context;
  std::string_view window;  // window label, matched exactly
};

inline constexpr std::string_view main_window = "main";
inline constexpr std::array<Grant, 11> grants{{
    // Event subscriptions; the window's drag, maximise, minimise, close and
    // scale factor; the start-up deep link; the restart after an update.
    {"event.listen", Context::Local, main_window},
    {"event.unlisten", Context::Local, main_window},
    {"window.startDragging", Context::Local, main_window},
    {"window.toggleMaximize", Context::Local, main_window},
    {"window.minimize", Context::Local, main_window},
    {"window.close", Context::Local, main_window},
    {"window.scaleFactor", Context::Local, main_window},
    {"deepLink.getCurrent", Context::Local, main_window},
    {"process.restart", Context::Local, main_window},
    // Granted but unused by the page.
    {"dialog.open", Context::Local, main_window},
    {"webview.toggleDevtools", Context::Local, main_window},
}};

struct Request {
  std::string_view command;       // the name the page called
  std::string_view window_label;  // the calling window
  std::string_view page_url;      // the calling page's URL
};

// True for "<module>.<operation>" names of the modules above.
bool is_framework_operation(std::string_view command);

// True when the page is one the program serves itself (its own scheme and
// host), the only context the grants name.
bool is_local_page(std::string_view page_url);

// Nothing when the request may run; otherwise the refusal text
// "Command {} not allowed by ACL" for the page.
std::expected<void, std::string> check(const Request& request);

// Whether developer tools may open: a debug build, or a window configured
// to keep them in release builds. The grant only lets the page ask; the
// shell opens nothing for "webview.toggleDevtools" (nor through the web
// view's own settings) unless developer_tools_enabled(is_debug_build()).
bool developer_tools_enabled(bool debug_build);

// True when this program was built without NDEBUG.
bool is_debug_build();

}  // namespace tvq::access
