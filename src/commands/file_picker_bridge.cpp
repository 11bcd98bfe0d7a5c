/*
 * Turns the callback answer of a file dialog into a value, either by blocking a pool thread on a
 * std::future or by suspending an asio coroutine. In both cases state shared with the callback
 * outlives the call to pick(), and the dialog is expected to answer once.
 */
#include "src/commands/file_picker_bridge.h"

#include <future>
#include <memory>
#include <utility>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "logging/log.h"
#include "src/commands/blocking_task.h"
#include "src/commands/command_log.h"

namespace tvq::commands {

platform::PickResult wait_for_pick(platform::FilePickers& pickers, platform::PickRequest request) {
  if (!in_blocking_task()) {
    TVQ_ERROR(commands_log_target, "file dialog refused outside a blocking task title={}", request.title);
    return std::nullopt;
  }
  // Shared because the callback must be copyable and a promise is not. The answer may arrive
  // before get() is reached; the future then already holds it.
  auto promise = std::make_shared<std::promise<platform::PickResult>>();
  auto answer = promise->get_future();
  pickers.pick(std::move(request), platform::PickAnswer([promise](platform::PickResult result) {
                 promise->set_value(std::move(result));
               }));
  // There is no timeout: the thread stays here until the callback has set the value.
  return answer.get();
}

boost::asio::awaitable<platform::PickResult> await_pick(platform::FilePickers& pickers,
                                                        platform::PickRequest request) {
  return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>, void(platform::PickResult)>(
      [&pickers](auto handler, platform::PickRequest request) {
        // The executor the awaiting coroutine runs on; the answer is posted there, whatever thread
        // the dialog calls back on.
        auto home = boost::asio::get_associated_executor(handler);
        // Keeps the future's executor alive until the answer resumes it.
        auto work = boost::asio::make_work_guard(home);
        using Handler = decltype(handler);
        using Work = decltype(work);
        struct Pending {
          Handler handler;
          Work work;
        };
        // The answer callback must be copyable; the handler is not.
        auto pending = std::make_shared<Pending>(Pending{std::move(handler), std::move(work)});
        pickers.pick(std::move(request), platform::PickAnswer([pending](platform::PickResult result) {
                       // Posted, never run inline: the answer may come on the
                       // main thread or inside pick() itself.
                       auto executor = pending->work.get_executor();
                       boost::asio::post(executor, [pending, result = std::move(result)]() mutable {
                         // The handler is moved out and the work guard dropped before resuming, so
                         // neither is still held in the shared state while the coroutine runs on,
                         // possibly to its end. After this the state is spent, so a second answer
                         // would find no handler.
                         auto handler = std::move(pending->handler);
                         pending->work.reset();
                         std::move(handler)(std::move(result));
                       });
                     }));
      },
      boost::asio::use_awaitable, std::move(request));
}

}  // namespace tvq::commands
