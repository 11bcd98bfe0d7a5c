#pragma once
// How the shell builds a window: the application's fixed description holds
// the values, each toolkit's window honours them.

#include <string_view>

namespace tvq::platform {

struct WindowConfig {
  std::string_view label;
  std::string_view url;  // page of the embedded front end
  std::string_view title;
  double width;          // logical pixels
  double height;
  bool center;
  bool resizable;
  bool decorations;
  bool transparent;
  bool shadow;
  bool visible;          // shown later, once the safety gate allows
  bool create_at_start;  // the shell creates the window itself during setup
  bool minimizable;
  bool maximizable;
  bool closable;
  bool focus;
  bool always_on_top;
  bool skip_taskbar;
  bool drag_drop;        // dropped files reach the page
  bool zoom_hotkeys;
  bool devtools_in_release;
};

}  // namespace tvq::platform
