#pragma once
// The shell's three yes/no marks. Atomics: set with stores and read without
// a lock, so the start-up recovery task can poll them from its thread.

#include <atomic>

namespace tvq::state {

struct ShellFlags {
  std::atomic<bool> quit_approved{false};
  std::atomic<bool> safety_gate_done{false};
  std::atomic<bool> safety_gate_failed{false};
};

}  // namespace tvq::state
