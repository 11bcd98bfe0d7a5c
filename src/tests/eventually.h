#pragma once
// Waiting for something another process or thread makes happen (a file it
// writes, a state it reaches), bounded so a fault fails instead of hanging.

#include <chrono>
#include <functional>
#include <thread>

namespace tvq::test {

// Polls until `condition` holds: true, or false after a minute (started
// programs can take that long on a loaded machine).
inline bool eventually(const std::function<bool()>& condition) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace tvq::test
