#pragma once
// Collects the messages a primary instance receives in a test, and waits
// for them.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/single_instance.h"

namespace tvq::testing {

using platform::InstanceMessage;

struct InstanceInbox {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<InstanceMessage> messages;

  void add(InstanceMessage message) {
    std::lock_guard lock(mutex);
    messages.push_back(std::move(message));
    changed.notify_all();
  }
  bool wait_for(std::size_t count, std::chrono::seconds limit = std::chrono::seconds(30)) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [&] { return messages.size() >= count; });
  }
};

}  // namespace tvq::testing
