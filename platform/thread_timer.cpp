#include "platform/thread_timer.h"

#include <thread>

namespace tvq::platform {

void ThreadTimer::after(std::chrono::milliseconds delay, std::function<void()> task) {
  // Detached: a pending timer must never hold up the program's exit.
  std::thread([delay, task = std::move(task)] {
    std::this_thread::sleep_for(delay);
    task();
  }).detach();
}

}  // namespace tvq::platform
