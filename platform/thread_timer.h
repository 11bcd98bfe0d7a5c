#pragma once
// A Timer that sleeps on a thread of its own for each task.

#include "platform/timer.h"

namespace tvq::platform {

class ThreadTimer final : public Timer {
 public:
  void after(std::chrono::milliseconds delay, std::function<void()> task) override;
};

}  // namespace tvq::platform
