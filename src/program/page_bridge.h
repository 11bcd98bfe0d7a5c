#pragma once
// The page's call channel: one JSON message {"id","cmd","args"} in, one JSON
// reply {"id","ok"} or {"id","err"} out. Framework operations pass the access
// table first and are answered here; the program's own commands go to the
// command dispatcher, whose async answers come back later.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "src/commands/command_context.h"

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
  commands::CommandContext& commands;
  FrameworkWindow window;
};

// `reply` gets the reply text exactly once, from any thread (for a future,
// after this returns).
void handle_page_message(PageBridge& bridge, std::string_view text,
                         std::function<void(std::string)> reply);

}  // namespace tvq
