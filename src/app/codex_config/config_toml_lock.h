#pragma once
// The one process-wide lock for Codex's config.toml. Every subsystem that
// writes the file (the configuration editor, skins, routing) holds it from
// its read to its save, so that no writer's change lands between another
// writer's read and save and is lost. It is re-entrant: a save, or the
// legacy rewrite that runs before every read, takes it again inside an edit
// without deadlock.
//
// Lock order: a subsystem's own lock first, then this one. Never call into
// another subsystem while holding it.

#include <mutex>

namespace tvq::app {

class ConfigTomlLock {
 public:
  ConfigTomlLock();
  ConfigTomlLock(const ConfigTomlLock&) = delete;
  ConfigTomlLock& operator=(const ConfigTomlLock&) = delete;

 private:
  std::unique_lock<std::recursive_mutex> lock_;
};

}  // namespace tvq::app
