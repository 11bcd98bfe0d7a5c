/*
 * Makes every RoutingLock hold the same recursive mutex, created on first use, until it is
 * destroyed.
 */
#include "src/app/routing/routing_lock.h"

namespace tvq::app::routing {
namespace {

std::recursive_mutex& routing_mutex() {
  static std::recursive_mutex mutex;
  return mutex;
}

}  // namespace

RoutingLock::RoutingLock() : lock_(routing_mutex()) {}

}  // namespace tvq::app::routing
