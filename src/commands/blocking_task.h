#pragma once
// The bridge from a command future to blocking work: the closure runs once
// on the runtime's blocking pool, the future waits without holding a worker
// and resumes on its own executor with the result. A task that fails
// abnormally (it throws) comes back as ManagerError::Internal "join: {}".

#include <exception>
#include <expected>
#include <string>
#include <type_traits>
#include <utility>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "src/commands/async_runtime.h"
#include "src/errors/manager_error.h"

namespace tvq::commands {

std::string join_failure_text(std::exception_ptr failure);

// True only on a blocking-pool thread while it runs a task of run_blocking:
// the one place where waiting on the main thread's answer (a dialog) can
// neither stall the main loop nor hold a worker.
bool in_blocking_task();

namespace detail {
class BlockingTaskScope {
 public:
  BlockingTaskScope();
  ~BlockingTaskScope();
  BlockingTaskScope(const BlockingTaskScope&) = delete;
  BlockingTaskScope& operator=(const BlockingTaskScope&) = delete;

 private:
  bool outer_;
};

template <class R>
using Joined = std::expected<R, errors::ManagerError>;

template <class F, class R = std::invoke_result_t<F&>>
Joined<R> run_task(F& task) {
  const BlockingTaskScope scope;
  try {
    if constexpr (std::is_void_v<R>) {
      task();
      return {};
    } else {
      return task();
    }
  } catch (...) {
    return std::unexpected(errors::ManagerError::internal("join: " + join_failure_text(std::current_exception())));
  }
}
}  // namespace detail

// co_await run_blocking(runtime, [captured...] { return work(); })
template <class F, class R = std::invoke_result_t<F&>>
boost::asio::awaitable<detail::Joined<R>> run_blocking(AsyncRuntime& runtime, F task) {
  return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>, void(detail::Joined<R>)>(
      [blocking = runtime.blocking()](auto handler, F task) mutable {
        auto home = boost::asio::get_associated_executor(handler);
        // The future's executor keeps work outstanding until it resumes.
        auto work = boost::asio::make_work_guard(home);
        boost::asio::post(blocking, [handler = std::move(handler), task = std::move(task),
                                     work = std::move(work)]() mutable {
          auto result = detail::run_task(task);
          auto home = work.get_executor();
          boost::asio::post(home, [handler = std::move(handler), result = std::move(result),
                                   work = std::move(work)]() mutable { std::move(handler)(std::move(result)); });
        });
      },
      boost::asio::use_awaitable, std::move(task));
}

// A task that could not deliver and a body that failed answer alike.
template <class T>
std::expected<T, errors::ManagerError> joined(detail::Joined<std::expected<T, errors::ManagerError>> outcome) {
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  return std::move(*outcome);
}

}  // namespace tvq::commands
