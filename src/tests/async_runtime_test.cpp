/*
 * Coroutines spawned on a runtime with a single worker report through promises that the test
 * thread waits on, so thread ids, results and order can be compared outside the coroutine. A
 * callable handed to run_blocking leaves the worker, and the co_await gives back its value or an
 * error made from what it threw. The promises are held by reference in coroutine frames and tasks,
 * so each must outlive the runtime.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "src/commands/async_runtime.h"
#include "src/commands/blocking_task.h"

namespace {

using namespace std::chrono_literals;
using tvq::commands::AsyncRuntime;
using tvq::commands::run_blocking;
using tvq::errors::ManagerError;

TEST(AsyncRuntime, ABlockingTaskRunsOffTheWorkersAndTheFutureResumesOnAWorker) {
  std::promise<std::thread::id> worker, task, resumed;
  std::promise<std::expected<int, ManagerError>> result;
  // Declared last, so its threads are joined before what they touch goes.
  AsyncRuntime runtime(1, 1);
  // Coroutine lambdas take what they use as parameters: captures would die
  // with the temporary lambda before the frame runs, and GCC 12 mishandles
  // by-value parameters of coroutine lambdas, so they are references.
  runtime.spawn([](AsyncRuntime& runtime, auto& worker, auto& task, auto& resumed,
                   auto& result) -> boost::asio::awaitable<void> {
    worker.set_value(std::this_thread::get_id());
    auto joined = co_await run_blocking(runtime, [&task] {
      task.set_value(std::this_thread::get_id());
      return 42;
    });
    resumed.set_value(std::this_thread::get_id());
    result.set_value(std::move(joined));
  }(runtime, worker, task, resumed, result));
  const auto worker_id = worker.get_future().get();
  EXPECT_NE(task.get_future().get(), worker_id);
  // With one worker there is one id a resumed coroutine can have, so equality is the right check;
  // with more workers a resumption elsewhere would also be correct.
  EXPECT_EQ(resumed.get_future().get(), worker_id);
  EXPECT_EQ(result.get_future().get(), 42);
}

TEST(AsyncRuntime, AFailedTaskBecomesAnInternalJoinError) {
  std::promise<std::expected<void, ManagerError>> thrown;
  std::promise<std::expected<std::string, ManagerError>> odd;
  AsyncRuntime runtime(1, 1);
  runtime.spawn([](AsyncRuntime& runtime, auto& thrown, auto& odd) -> boost::asio::awaitable<void> {
    // The text of a std::exception follows the prefix, giving "join: boom".
    thrown.set_value(co_await run_blocking(runtime, [] { throw std::runtime_error("boom"); }));
    // An int is no std::exception and carries no text, so a fixed phrase stands in. The return
    // type is spelled out because a body that just throws would deduce void, which does not fit
    // the string promise.
    odd.set_value(co_await run_blocking(runtime, []() -> std::string { throw 7; }));
  }(runtime, thrown, odd));
  EXPECT_EQ(thrown.get_future().get(), std::unexpected(ManagerError::internal("join: boom")));
  EXPECT_EQ(odd.get_future().get(), std::unexpected(ManagerError::internal("join: task failed")));
}

TEST(AsyncRuntime, AWaitingFutureHoldsNoWorker) {
  std::promise<void> release;
  auto released = release.get_future().share();
  std::promise<void> other_ran, first_done;
  AsyncRuntime runtime(1, 1);
  runtime.spawn([](AsyncRuntime& runtime, const std::shared_future<void>& released,
                   std::promise<void>& first_done) -> boost::asio::awaitable<void> {
    co_await run_blocking(runtime, [&released] { released.wait(); });
    first_done.set_value();
  }(runtime, released, first_done));
  runtime.spawn([](std::promise<void>& other_ran) -> boost::asio::awaitable<void> {
    other_ran.set_value();
    co_return;
  }(other_ran));
  // The only worker is free while the first future waits for its task.
  EXPECT_EQ(other_ran.get_future().wait_for(5s), std::future_status::ready);
  // Released after the check above: earlier, a runtime whose worker sat in the wait could still
  // pass.
  release.set_value();
  EXPECT_EQ(first_done.get_future().wait_for(5s), std::future_status::ready);
}

// Reports when the coroutine frame holding it is destroyed, whether the body ran to its end or was
// abandoned at a co_await.
struct Dropped {
  std::function<void()> on_drop;
  ~Dropped() { on_drop(); }
};

boost::asio::awaitable<void> slow_task_future(AsyncRuntime& runtime, std::function<void(std::string)> note,
                                              std::promise<void>& started) {
  Dropped dropped{[note] { note("future dropped"); }};
  co_await run_blocking(runtime, [note, &started] {
    started.set_value();
    // Keeps the task busy while the test thread, already woken by started, calls shutdown.
    std::this_thread::sleep_for(100ms);
    note("task ended");
  });
  note("future resumed");
}

TEST(AsyncRuntime, ShutdownLetsARunningTaskEndBeforeItsFutureGoes) {
  std::mutex mutex;
  std::vector<std::string> order;
  std::function<void(std::string)> note = [&](std::string what) {
    std::lock_guard lock(mutex);
    order.push_back(std::move(what));
  };
  std::promise<void> started;
  {
    AsyncRuntime runtime(1, 1);
    runtime.spawn(slow_task_future(runtime, note, started));
    // Without this wait shutdown could come before the task has begun, and the case of a running
    // task would not arise.
    started.get_future().wait();
    runtime.shutdown();
    // Noted inside the block, before the runtime's destructor can drop the future.
    note("shut down");
  }
  // The stopped workers never resume the future; it is dropped (with the
  // pools) only after its task has ended.
  EXPECT_EQ(order, (std::vector<std::string>{"task ended", "shut down", "future dropped"}));
}

}  // namespace
