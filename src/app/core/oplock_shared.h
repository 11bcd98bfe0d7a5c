#pragma once
// Internals shared by the operation lock's source files.

#include <exception>
#include <mutex>

#include "src/app/core/oplock.h"

namespace tvq::app {

struct OperationLock::Shared {
  std::mutex mutex;
  bool poisoned = false;
  OperationClock clock;
  std::uint64_t stale_after_secs = stale_lease_after_secs;
  OperationLockState state;
};

namespace oplock_detail {

// One critical section. Leaving it by an exception poisons the state, as a
// holder that failed halfway may have left it inconsistent.
class Section {
 public:
  explicit Section(OperationLock::Shared& shared)
      : lock_(shared.mutex), shared_(shared), exceptions_(std::uncaught_exceptions()) {}
  ~Section() {
    if (std::uncaught_exceptions() > exceptions_) shared_.poisoned = true;
  }
  Section(const Section&) = delete;
  Section& operator=(const Section&) = delete;

  bool poisoned() const { return shared_.poisoned; }

 private:
  std::lock_guard<std::mutex> lock_;
  OperationLock::Shared& shared_;
  int exceptions_;
};

inline errors::OperationLockError poisoned_error() {
  return errors::OperationLockError::io(std::string(operation_mutex_poisoned));
}

// The active operation when its token is `token`, else null.
inline ActiveOperation* matching(OperationLockState& state, std::string_view token) {
  if (!state.active || state.active->token != token) return nullptr;
  return &*state.active;
}

}  // namespace oplock_detail
}  // namespace tvq::app
