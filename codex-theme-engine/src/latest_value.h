#pragma once
// A latest-value channel between tasks: senders replace one value, a
// receiver reads only the newest and can wait for the next change. A value
// sent while nobody waits is not lost: the next wait sees it and returns at
// once. The last sender going away closes the channel; a sender can ask
// whether any receiver is left. Any thread, any executor.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tvq::theme {

namespace latest_detail {

// One ring is all a waiter needs to look at the state again.
using Doorbell = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;

template <class T>
struct State {
  explicit State(T initial) : value(std::move(initial)) {}

  std::mutex mutex;
  T value;
  std::uint64_t version = 0;
  std::size_t senders = 0;
  std::size_t receivers = 0;
  std::vector<std::weak_ptr<Doorbell>> waiters;

  // With the mutex held: wakes every waiter, forgets the gone ones.
  void ring() {
    std::erase_if(waiters, [](const std::weak_ptr<Doorbell>& waiter) {
      const auto bell = waiter.lock();
      if (!bell) return true;
      bell->try_send(boost::system::error_code{});
      return false;
    });
  }
};

}  // namespace latest_detail

enum class LatestWait : std::uint8_t {
  changed,    // a value not yet seen is there
  timed_out,  // the limit passed first
  closed,     // every sender is gone and the newest value was seen
};

template <class T>
class LatestSender {
 public:
  explicit LatestSender(std::shared_ptr<latest_detail::State<T>> state) : state_(std::move(state)) {
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  LatestSender(const LatestSender& other) : LatestSender(other.state_) {}
  LatestSender& operator=(const LatestSender& other) {
    if (this != &other) *this = LatestSender(other);
    return *this;
  }
  LatestSender(LatestSender&& other) noexcept = default;
  LatestSender& operator=(LatestSender&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~LatestSender() { release(); }

  // Replaces the value; false when no receiver is left to see it (the value
  // is stored anyway).
  bool send(T value) {
    std::lock_guard lock(state_->mutex);
    state_->value = std::move(value);
    ++state_->version;
    state_->ring();
    return state_->receivers > 0;
  }
  bool receiver_alive() const {
    std::lock_guard lock(state_->mutex);
    return state_->receivers > 0;
  }
  T latest() const {
    std::lock_guard lock(state_->mutex);
    return state_->value;
  }

 private:
  void release() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    if (--state_->senders == 0) state_->ring();
    // The state lives on in the shared pointer until the receivers go.
  }
  std::shared_ptr<latest_detail::State<T>> state_;
};

template <class T>
class LatestReceiver {
 public:
  explicit LatestReceiver(std::shared_ptr<latest_detail::State<T>> state) : state_(std::move(state)) {
    std::lock_guard lock(state_->mutex);
    ++state_->receivers;
    seen_ = state_->version;
  }
  LatestReceiver(LatestReceiver&& other) noexcept
      : state_(std::move(other.state_)), seen_(other.seen_) {}
  LatestReceiver& operator=(LatestReceiver&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
      seen_ = other.seen_;
    }
    return *this;
  }
  LatestReceiver(const LatestReceiver&) = delete;
  LatestReceiver& operator=(const LatestReceiver&) = delete;
  ~LatestReceiver() { release(); }

  // Another receiver of the same channel, with what this one has seen.
  LatestReceiver clone() const {
    LatestReceiver copy(state_);
    copy.seen_ = seen_;
    return copy;
  }

  // The newest value, without marking it seen.
  T latest() const {
    std::lock_guard lock(state_->mutex);
    return state_->value;
  }
  // The newest value, marked seen.
  T take() {
    std::lock_guard lock(state_->mutex);
    seen_ = state_->version;
    return state_->value;
  }
  bool has_changed() const {
    std::lock_guard lock(state_->mutex);
    return state_->version != seen_;
  }
  bool closed() const {
    std::lock_guard lock(state_->mutex);
    return state_->senders == 0;
  }

  // Waits for a value not yet seen, the channel's close, or `limit`
  // (nothing is marked seen: take() reads it). An unseen value wins over a
  // close, so the last value sent before closing is never missed.
  boost::asio::awaitable<LatestWait> wait(std::chrono::nanoseconds limit) {
    using namespace boost::asio::experimental::awaitable_operators;
    constexpr auto as_values = boost::asio::as_tuple(boost::asio::use_awaitable);
    const auto executor = co_await boost::asio::this_coro::executor;
    auto bell = std::make_shared<latest_detail::Doorbell>(executor, 1);
    {
      std::lock_guard lock(state_->mutex);
      // Earlier waits' bells are gone by now: a waiter that wakes every
      // round must not grow the list.
      std::erase_if(state_->waiters, [](const auto& waiter) { return waiter.expired(); });
      state_->waiters.push_back(bell);
    }
    const auto now = std::chrono::steady_clock::now();
    const auto until = limit > std::chrono::steady_clock::time_point::max() - now
                           ? std::chrono::steady_clock::time_point::max()
                           : now + limit;
    boost::asio::steady_timer deadline(executor, until);
    while (true) {
      {
        std::lock_guard lock(state_->mutex);
        if (state_->version != seen_) co_return LatestWait::changed;
        if (state_->senders == 0) co_return LatestWait::closed;
      }
      if (std::chrono::steady_clock::now() >= until) co_return LatestWait::timed_out;
      auto outcome = co_await (bell->async_receive(as_values) || deadline.async_wait(as_values));
      if (outcome.index() == 1) {
        // One last look: a ring and the deadline can land together.
        std::lock_guard lock(state_->mutex);
        if (state_->version != seen_) co_return LatestWait::changed;
        if (state_->senders == 0) co_return LatestWait::closed;
        co_return LatestWait::timed_out;
      }
    }
  }

 private:
  void release() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    --state_->receivers;
  }
  std::shared_ptr<latest_detail::State<T>> state_;
  std::uint64_t seen_ = 0;
};

template <class T>
struct LatestChannel {
  LatestSender<T> sender;
  LatestReceiver<T> receiver;
};

// A channel holding `initial`, which counts as already seen.
template <class T>
LatestChannel<T> make_latest_channel(T initial) {
  auto state = std::make_shared<latest_detail::State<T>>(std::move(initial));
  return LatestChannel<T>{LatestSender<T>(state), LatestReceiver<T>(state)};
}

}  // namespace tvq::theme
