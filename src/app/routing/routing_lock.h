#pragma once
// The one process-wide lock of the routing files (the managed state and the
// component's config.json). A routing operation holds it from its first read
// to its last write, so two operations changing different keys both keep
// their change. Re-entrant: a step that takes it again inside an operation
// does not deadlock.
//
// Lock order: this lock first, then Codex's config.toml lock
// (src/app/codex_config/config_toml_lock.h), never the other way round.

#include <mutex>

namespace tvq::app::routing {

class RoutingLock {
 public:
  RoutingLock();
  RoutingLock(const RoutingLock&) = delete;
  RoutingLock& operator=(const RoutingLock&) = delete;

 private:
  std::unique_lock<std::recursive_mutex> lock_;
};

}  // namespace tvq::app::routing
