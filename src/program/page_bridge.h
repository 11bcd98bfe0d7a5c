#pragma once
// The page's call channel: one JSON message {"id","cmd","args"} in, one JSON
// reply {"id","ok"} or {"id","err"} out. Framework operations pass the access
// table first; the readiness handshake and the window mode are answered
// here, and the command dispatcher takes over every other name.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "src/lib/shell_context.h"
#include "src/platform/window_geometry.h"

namespace tvq {

// The window operations the page may ask of the framework.
struct FrameworkWindow {
  std::function<std::string()> page_url;
  std::function<void()> close;
  std::function<void()> minimize;
  std::function<void()> toggle_maximize;
  std::function<void()> start_dragging;
  std::function<double()> scale_factor;
  std::function<std::vector<std::string>()> start_urls;  // links the program was started with
  std::function<void()> restart;
};

struct PageBridge {
  ShellContext& shell;
  platform::WindowGeometryLookup& geometry;
  FrameworkWindow window;
};

std::string handle_page_message(PageBridge& bridge, std::string_view text);

}  // namespace tvq
