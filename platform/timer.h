#pragma once
// One-shot delayed work off the event-loop thread.

#include <chrono>
#include <functional>

namespace tvq::platform {

class Timer {
 public:
  virtual ~Timer() = default;
  // Runs `task` once on a worker thread after `delay`; returns at once.
  virtual void after(std::chrono::milliseconds delay, std::function<void()> task) = 0;
};

}  // namespace tvq::platform
