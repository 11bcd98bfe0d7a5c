/*
 * Keeps one handler for the whole process in an atomic pointer, which any thread reaching a point
 * loads and calls unless null.
 */
#include "platform/stop_points.h"

#include <atomic>

namespace tvq::platform {
namespace {

std::atomic<StopPointHandler> installed_stop_handler{nullptr};

}  // namespace

void set_stop_point_handler(StopPointHandler handler) { installed_stop_handler.store(handler); }

void stop_point(std::string_view point) {
  // Loaded once into a local, so a concurrent reset to null cannot fall between the test and the
  // call.
  if (const StopPointHandler handler = installed_stop_handler.load()) handler(point);
}

}  // namespace tvq::platform
