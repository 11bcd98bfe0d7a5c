#pragma once
// The shared async runtime: worker threads that run command futures, and a
// separate pool for blocking tasks so that a future waiting on a dialog, a
// file-system probe or an engine call never holds a worker.
//
// Shutting down stops both pools and waits for their threads: a blocking
// task that still runs is finished first, so no future is destroyed under
// its running task. The program itself never shuts the runtime down (a
// blocking task may sit in a dialog when the process ends).
//
// Write futures as free functions taking what they use as parameters: a
// lambda's captures die with the lambda, and GCC 12 mishandles by-value
// parameters of coroutine lambdas.

#include <cstddef>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

namespace tvq::commands {

class AsyncRuntime {
 public:
  AsyncRuntime(std::size_t worker_threads, std::size_t blocking_threads);
  ~AsyncRuntime();
  AsyncRuntime(const AsyncRuntime&) = delete;
  AsyncRuntime& operator=(const AsyncRuntime&) = delete;

  // Starts the future without waiting for it; nothing keeps a handle.
  void spawn(boost::asio::awaitable<void> future);

  boost::asio::thread_pool::executor_type workers() { return workers_.get_executor(); }
  boost::asio::thread_pool::executor_type blocking() { return blocking_.get_executor(); }

  void shutdown();

 private:
  boost::asio::thread_pool workers_;
  boost::asio::thread_pool blocking_;
  bool shut_down_ = false;
};

// The program's runtime: workers as many as processors (at least two) and a
// blocking pool of its own.
std::size_t default_worker_threads();
inline constexpr std::size_t default_blocking_threads = 8;

}  // namespace tvq::commands
