#include "src/commands/async_runtime.h"

#include <algorithm>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

namespace tvq::commands {

AsyncRuntime::AsyncRuntime(std::size_t worker_threads, std::size_t blocking_threads)
    : workers_(std::max<std::size_t>(worker_threads, 1)), blocking_(std::max<std::size_t>(blocking_threads, 1)) {}

AsyncRuntime::~AsyncRuntime() { shutdown(); }

void AsyncRuntime::spawn(boost::asio::awaitable<void> future) {
  boost::asio::co_spawn(workers_, std::move(future), boost::asio::detached);
}

void AsyncRuntime::shutdown() {
  if (shut_down_) return;
  shut_down_ = true;
  // Futures not yet resumed are dropped; a running blocking task ends first
  // and hands its future back to the stopped workers, which drop it after.
  workers_.stop();
  blocking_.stop();
  blocking_.join();
  workers_.join();
}

std::size_t default_worker_threads() {
  return std::max<std::size_t>(std::thread::hardware_concurrency(), 2);
}

}  // namespace tvq::commands
