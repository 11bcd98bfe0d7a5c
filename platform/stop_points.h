#pragma once
// Named points inside long, crash-sensitive work (after each journal write,
// after each folder move of a portable swap, during a download) where a
// test harness may hold the process so that it can kill it right there and
// check what the next start recovers. Nothing in the program installs a
// handler: only the command driver of the tests does, so a point costs one
// atomic load.

#include <string_view>

namespace tvq::platform {

// Called with the point's name on the thread that reached it; it may block.
using StopPointHandler = void (*)(std::string_view point);

void set_stop_point_handler(StopPointHandler handler);
void stop_point(std::string_view point);

}  // namespace tvq::platform
