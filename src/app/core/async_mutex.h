#pragma once
// A one-permit mutex for coroutines on the async runtime: a future that
// waits for it is suspended, not a blocked worker, and waiters get it in
// the order they asked. Hold it for one short step only, never across a
// sleep, a network wait or a blocking task.

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <utility>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tvq::app {

class AsyncMutex {
 public:
  // Held until destroyed (or moved from and the new owner destroyed).
  class Guard {
   public:
    explicit Guard(AsyncMutex& owner) : owner_(&owner) {}
    Guard(Guard&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() {
      if (owner_ != nullptr) owner_->unlock();
    }

   private:
    AsyncMutex* owner_;
  };

  AsyncMutex() = default;
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  // co_await mutex.lock() → a Guard.
  boost::asio::awaitable<Guard> lock() {
    co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>, void()>(
        [this](auto handler) { enqueue(std::move(handler)); }, boost::asio::use_awaitable);
    co_return Guard(*this);
  }

  // Whether a future holds it now (tests and checks only).
  bool held() const {
    std::lock_guard lock(mutex_);
    return held_;
  }
  // How many futures wait for it now (tests and checks only).
  std::size_t waiting() const {
    std::lock_guard lock(mutex_);
    return waiters_.size();
  }

 private:
  template <class Handler>
  void enqueue(Handler handler) {
    // Resumes the waiter on its own executor, which keeps work outstanding
    // meanwhile so that its pool does not end under it.
    auto work = boost::asio::make_work_guard(boost::asio::get_associated_executor(handler));
    std::move_only_function<void()> resume = [handler = std::move(handler), work = std::move(work)]() mutable {
      auto home = work.get_executor();
      boost::asio::post(home, std::move(handler));
    };
    std::unique_lock lock(mutex_);
    if (held_) {
      waiters_.push_back(std::move(resume));
      return;
    }
    held_ = true;
    lock.unlock();
    resume();
  }

  void unlock() {
    std::unique_lock lock(mutex_);
    if (waiters_.empty()) {
      held_ = false;
      return;
    }
    // The permit passes straight to the oldest waiter: nobody overtakes it.
    auto next = std::move(waiters_.front());
    waiters_.pop_front();
    lock.unlock();
    next();
  }

  mutable std::mutex mutex_;
  bool held_ = false;
  std::deque<std::move_only_function<void()>> waiters_;
};

}  // namespace tvq::app
