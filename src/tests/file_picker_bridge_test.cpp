/*
 * Checks the route of a file dialog request from a command to the main loop and of its answer
 * back. FakePickers posts each request to FakeMainLoop, a single thread standing for the toolkit,
 * and holds the answer object until the test, or a preset answer, settles it. Commands wait in one
 * of two ways: a future suspends in await_pick, or a task on a blocking thread waits inside one of
 * the pick tasks. Both run on an AsyncRuntime, and their results come back to the test thread
 * through promises. Fixtures are declared loop first, then pickers, then runtime, so in the usual
 * case they are destroyed in the reverse order.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "src/app/core/host.h"
#include "src/commands/async_runtime.h"
#include "src/commands/blocking_task.h"
#include "src/commands/file_picker_bridge.h"
#include "src/commands/picker_tasks.h"
#include "platform/file_pickers.h"
#include "src/tests/log_capture.h"

namespace {

using namespace std::chrono_literals;
using tvq::commands::AsyncRuntime;
using tvq::errors::ManagerError;
using tvq::platform::FilePickers;
using tvq::platform::PickAnswer;
using tvq::platform::PickedUrl;
using tvq::platform::PickFilter;
using tvq::platform::PickKind;
using tvq::platform::PickRequest;
using tvq::platform::PickResult;
namespace fs = std::filesystem;

// Stands in for the toolkit's main loop: one thread that runs posted work
// in order, the only thread where dialogs open and answer.
class FakeMainLoop {
 public:
  // The thread starts running at once, while the object is still being constructed, so the members
  // that run() uses must already exist.
  FakeMainLoop() : thread_([this] { run(); }) {}
  // An empty function is the signal to stop. It goes to the back of the queue, so work posted
  // earlier still runs before the join returns.
  ~FakeMainLoop() {
    post({});
    thread_.join();
  }

  void post(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
    wake_.notify_all();
  }
  std::thread::id id() const { return thread_.get_id(); }

 private:
  void run() {
    while (true) {
      std::function<void()> task;
      {
        std::unique_lock lock(mutex_);
        // The predicate covers both a wake-up without cause and a task posted before the wait
        // began.
        wake_.wait(lock, [this] { return !queue_.empty(); });
        task = std::move(queue_.front());
        queue_.pop_front();
      }
      if (!task) return;
      // Runs after the lock is released, so a task may itself post more work.
      task();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  // Declared last because members are initialised in this order: the mutex, the condition variable
  // and the queue have to be ready before the thread touches them.
  std::thread thread_;
};

// Dialogs that open on the fake main loop and stay open until the test
// answers them (or, with `auto_answer`, answer at once from the loop).
// Destroying it tears down the open dialogs without an answer.
class FakePickers final : public FilePickers {
 public:
  explicit FakePickers(FakeMainLoop& loop, std::optional<PickResult> auto_answer = std::nullopt)
      : loop_(loop), auto_answer_(std::move(auto_answer)) {}

  void pick(PickRequest request, PickAnswer answer) override {
    // std::function needs a copyable target. Holding the answer through a shared pointer makes the
    // closure copyable without requiring that of the answer itself.
    auto pending = std::make_shared<PickAnswer>(std::move(answer));
    loop_.post([this, request = std::move(request), pending]() mutable {
      std::lock_guard lock(mutex_);
      // Recorded when the loop opens the dialog, not when pick() is called, so the list shows the
      // requests in the order they reached the loop.
      requests_.push_back(request);
      if (auto_answer_) {
        // The answer is given with mutex_ held, so nothing it runs directly may call back into
        // this object: the mutex is not recursive.
        pending->answer(*auto_answer_);
        return;
      }
      // Under the same lock as the recording above, so whoever sees the request in the list can
      // rely on its dialog being open as well.
      open_.push_back(std::move(*pending));
      changed_.notify_all();
    });
  }

  // Waits until a dialog is open; returns its request.
  PickRequest wait_open() {
    std::unique_lock lock(mutex_);
    EXPECT_TRUE(changed_.wait_for(lock, 10s, [this] { return !open_.empty(); }));
    // This is the newest request, while answer_on_loop() settles the oldest open dialog. The two
    // belong together only while a single dialog is open.
    return requests_.back();
  }

  // Answers the oldest open dialog from the main loop, as the user would.
  void answer_on_loop(PickResult result) {
    loop_.post([this, result = std::move(result)]() mutable {
      std::lock_guard lock(mutex_);
      // Needs an open dialog, so a test calls wait_open() first; front() on an empty queue is
      // undefined.
      auto answer = std::move(open_.front());
      open_.pop_front();
      answer.answer(std::move(result));
    });
  }

  // Returns a copy made under the lock, since the loop thread may be adding to the list.
  std::vector<PickRequest> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  FakeMainLoop& loop_;
  std::optional<PickResult> auto_answer_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<PickRequest> requests_;
  // Unanswered dialogs live only here. Destroying the queue destroys their answers, and each of
  // them then reports nothing to its waiter.
  std::deque<PickAnswer> open_;
};

// Limits the wait so that a lost answer shows up as a failure. get() uses up the shared state, so
// this works once per future.
template <class T>
T ready(std::future<T>& future) {
  EXPECT_EQ(future.wait_for(10s), std::future_status::ready);
  return future.get();
}

// Two layers: the outer expected tells whether the blocking task could be joined, and R is what
// the task returned, often an expected of its own. That is why the tests check joined and then
// joined->value().
template <class F, class R = std::invoke_result_t<F&>>
using Joined = std::expected<R, ManagerError>;

template <class F>
boost::asio::awaitable<void> blocking_task_future(AsyncRuntime& runtime, F task,
                                                  std::shared_ptr<std::promise<Joined<F>>> joined) {
  // The parameters taken by value live in the coroutine's frame and stay valid across the
  // suspension. The runtime is only referenced and has to outlive it.
  joined->set_value(co_await tvq::commands::run_blocking(runtime, std::move(task)));
}

// Runs `task` as a blocking task of `runtime` from a spawned future and
// hands its joined result back.
template <class F>
std::future<Joined<F>> run_as_blocking_task(AsyncRuntime& runtime, F task) {
  auto joined = std::make_shared<std::promise<Joined<F>>>();
  // Taken before the pointer is moved into the coroutine in the next statement, after which it is
  // empty here.
  auto future = joined->get_future();
  runtime.spawn(blocking_task_future(runtime, std::move(task), std::move(joined)));
  return future;
}

// Carries the thread along with the answer so that a test can tell where the future went on after
// the dialog.
struct Awaited {
  PickResult result;
  std::thread::id resumed_on;
};

boost::asio::awaitable<void> await_pick_future(FilePickers& pickers, PickRequest request,
                                               std::shared_ptr<std::promise<Awaited>> done) {
  auto result = co_await tvq::commands::await_pick(pickers, std::move(request));
  // The thread id is read after the co_await, so it names the thread that resumed the future and
  // not the one that started it.
  done->set_value({std::move(result), std::this_thread::get_id()});
}

// Serves as a probe: it completes only if a worker is free to run it, and it tells which thread
// that worker is.
boost::asio::awaitable<void> note_worker(std::shared_ptr<std::promise<std::thread::id>> worker) {
  worker->set_value(std::this_thread::get_id());
  co_return;
}

PickRequest folder_request(std::string title) {
  return {.kind = PickKind::Folder, .title = std::move(title), .filters = {}, .starting_folder = std::nullopt};
}

std::string describe(const PickResult& result) {
  if (!result) return "nothing";
  if (const auto* path = std::get_if<fs::path>(&*result)) return "path " + path->string();
  return "url " + std::get<PickedUrl>(*result).url;
}

TEST(PickAnswer, AnswersExactlyOnceAndNothingWhenDroppedUnanswered) {
  std::vector<std::string> seen;
  auto record = [&seen](PickResult r) { seen.push_back(describe(r)); };
  {
    PickAnswer answer(record);
    answer.answer(fs::path("/a"));
    answer.answer(fs::path("/b"));
    EXPECT_TRUE(answer.answered());
  }
  { PickAnswer dropped(record); }
  {
    PickAnswer first(record);
    PickAnswer moved(std::move(first));
    // The moved-from answer has nothing left to answer.
    { PickAnswer gone(std::move(first)); }
    moved = PickAnswer(record);  // the replaced one answers nothing
    moved.answer(PickedUrl{"smb://x"});
  }
  // In order: "path /a" from the first answer, with "/b" ignored; "nothing" from the dropped one;
  // "nothing" from the answer that the assignment to moved replaces; and the URL from its
  // replacement. The moved-from object adds no entry when it goes out of scope.
  EXPECT_EQ(seen, (std::vector<std::string>{"path /a", "nothing", "nothing", "url smb://x"}));
}

TEST(FilePickerBridge, AnAwaitingFutureHoldsNoWorkerAndResumesOnItsWorkerWithTheAnswer) {
  FakeMainLoop loop;
  FakePickers pickers(loop);
  AsyncRuntime runtime(1, 1);
  auto done = std::make_shared<std::promise<Awaited>>();
  auto awaited = done->get_future();
  runtime.spawn(await_pick_future(pickers, folder_request("pick"), done));
  // Waiting for the open dialog first makes sure the future has already asked when the worker is
  // probed below.
  EXPECT_EQ(pickers.wait_open().title, "pick");

  // The only worker is free while the dialog is open.
  auto worker = std::make_shared<std::promise<std::thread::id>>();
  auto worker_id = worker->get_future();
  runtime.spawn(note_worker(worker));
  // With a single worker, a future that blocked while waiting would keep the probe from running,
  // and this would fail after ten seconds.
  const auto worker_thread = ready(worker_id);

  pickers.answer_on_loop(fs::path("/home/ada/codex"));
  const auto result = ready(awaited);
  EXPECT_EQ(describe(result.result), "path /home/ada/codex");
  EXPECT_EQ(result.resumed_on, worker_thread);
  // The answer was given on the loop's thread. Resuming there would run command code on the thread
  // that has to keep the window alive.
  EXPECT_NE(result.resumed_on, loop.id());
}

// No main loop takes part: the pickers that have no dialogs supply the answer themselves, and the
// future must neither miss it nor hang. What arrives is the same "nothing" as for a cancelled
// dialog.
TEST(FilePickerBridge, AnAnswerGivenInsidePickStillResumesTheFutureLater) {
  AsyncRuntime runtime(1, 1);
  auto done = std::make_shared<std::promise<Awaited>>();
  auto awaited = done->get_future();
  runtime.spawn(await_pick_future(tvq::platform::no_file_pickers(), folder_request("none"), done));
  EXPECT_EQ(describe(ready(awaited).result), "nothing");
}

TEST(FilePickerBridge, ABlockingTaskWaitsForTheDialogWhileTheMainLoopKeepsRunning) {
  FakeMainLoop loop;
  FakePickers pickers(loop);
  AsyncRuntime runtime(1, 1);
  auto picked = run_as_blocking_task(runtime, [&pickers] {
    return tvq::commands::pick_folder_task(pickers, tvq::commands::install_dir_picker_title,
                                           fs::path("/home/ada/apps"));
  });
  // Only once the dialog is open is the task known to be waiting, which gives the checks below
  // their meaning.
  pickers.wait_open();

  // Other work reaches the main loop and a worker while the task waits.
  std::promise<void> loop_ran;
  loop.post([&loop_ran] { loop_ran.set_value(); });
  auto loop_done = loop_ran.get_future();
  // Besides proving that the loop is free, this wait keeps loop_ran alive until the posted task,
  // which holds a reference to it, has used it.
  EXPECT_EQ(loop_done.wait_for(10s), std::future_status::ready);
  auto worker = std::make_shared<std::promise<std::thread::id>>();
  auto worker_id = worker->get_future();
  runtime.spawn(note_worker(worker));
  EXPECT_EQ(worker_id.wait_for(10s), std::future_status::ready);
  // The task must still be waiting, as nobody has answered yet. The short wait catches one that
  // returned early with an empty result.
  EXPECT_EQ(picked.wait_for(50ms), std::future_status::timeout);

  pickers.answer_on_loop(fs::path("/home/ada/apps/Codex"));
  const auto joined = ready(picked);
  // The first check is the join, the second the task's own result; the picked path is an optional
  // inside that.
  ASSERT_TRUE(joined.has_value() && joined->has_value());
  EXPECT_EQ(joined->value(), std::optional<std::string>("/home/ada/apps/Codex"));
  EXPECT_EQ(pickers.requests(), (std::vector<PickRequest>{{.kind = PickKind::Folder,
                                                           .title = "选择 Codex 安装位置",
                                                           .filters = {},
                                                           .starting_folder = fs::path("/home/ada/apps")}}));
}

TEST(FilePickerBridge, WaitingOutsideABlockingTaskIsRefusedWithoutBlocking) {
  tvq::testing::LogCapture log;
  FakeMainLoop loop;
  FakePickers pickers(loop);
  // The test thread plays the main thread: waiting here would stall the loop
  // that has to show the dialog.
  EXPECT_FALSE(tvq::commands::in_blocking_task());
  EXPECT_EQ(describe(tvq::commands::wait_for_pick(pickers, folder_request("main"))), "nothing");
  const auto refused = tvq::commands::pick_folder_task(pickers, "main", std::nullopt);
  ASSERT_TRUE(refused.has_value());
  // The refusal looks like a cancelled dialog: a result without an error and without a path. Only
  // the log tells the difference.
  EXPECT_FALSE(refused->has_value());
  EXPECT_TRUE(pickers.requests().empty());
  // One line for the direct wait and one for the folder task. Both use the title "main", so the
  // same text is counted twice.
  EXPECT_EQ(log.count("file dialog refused outside a blocking task title=main"), 2u);
}

TEST(FilePickerBridge, DialogsTornDownBeforeAnsweringAnswerNothing) {
  FakeMainLoop loop;
  AsyncRuntime runtime(1, 2);
  // Held by pointer so that the test can destroy the dialogs while both waiters are still pending.
  auto pickers = std::make_unique<FakePickers>(loop);
  auto picked = run_as_blocking_task(runtime, [&pickers] {
    return tvq::commands::pick_store_dir_task(*pickers, fs::path("/skins"));
  });
  auto done = std::make_shared<std::promise<Awaited>>();
  auto awaited = done->get_future();
  runtime.spawn(await_pick_future(*pickers, folder_request("second"), done));
  // Together with the loop below, this makes sure both requests have been handled by the main
  // loop. A request still queued at the reset would run on a destroyed object.
  pickers->wait_open();
  while (pickers->requests().size() < 2) std::this_thread::sleep_for(1ms);

  std::promise<void> destroyed;
  // Torn down on the loop's thread, where the dialogs live, so no queued request can be opening
  // one at the same moment.
  loop.post([&pickers, &destroyed] {
    pickers.reset();
    destroyed.set_value();
  });
  // Keeps the promise and the pointer, both captured by reference, in place until the loop has
  // finished with them.
  destroyed.get_future().wait();
  const auto joined = ready(picked);
  ASSERT_TRUE(joined.has_value());
  // The join succeeded and the task returned normally, just without a folder, so teardown reads as
  // a cancel and not as an error.
  EXPECT_FALSE(joined->has_value());
  EXPECT_EQ(describe(ready(awaited).result), "nothing");
}

// Each dialog task with the same answer from the dialog.
struct TaskOutcomes {
  std::string skin, folder, app, store, package;
};

// Runs the five tasks side by side against dialogs that answer at once, and turns each result into
// a short text so that different result types can be compared in one table.
TaskOutcomes run_every_task(PickResult answer) {
  FakeMainLoop loop;
  FakePickers pickers(loop, answer);
  AsyncRuntime runtime(2, 2);
  auto show = [](const auto& joined) -> std::string {
    if (!joined) return "join failed";
    const auto& result = *joined;
    // Tells the result types apart at compile time: only an expected has error(), so tasks that
    // cannot fail with an error take the last branch, where the result is an optional path.
    if constexpr (requires { result.has_value(); result.error(); }) {
      if (!result) return "error " + result.error().text;
      if (!*result) return "nothing";
      // The package task yields a selection record with a path member; the folder and application
      // tasks yield plain text.
      if constexpr (requires { (*result)->path; }) {
        return "selection " + (*result)->path;
      } else {
        return "text " + **result;
      }
    } else {
      return result ? "path " + result->string() : "nothing";
    }
  };
  // Filled on a blocking thread and read by the test only after the package task's future is
  // ready, which orders the two accesses without a lock.
  std::vector<fs::path> inspected;
  tvq::commands::LocalPackageReader reader = [&inspected](const fs::path& path) {
    inspected.push_back(path);
    tvq::records::LocalPackageSelection selection;
    selection.path = path.string();
    return selection;
  };
  auto skin = run_as_blocking_task(runtime, [&] { return tvq::commands::pick_skin_file_task(pickers); });
  auto folder = run_as_blocking_task(runtime, [&] {
    return tvq::commands::pick_folder_task(pickers, tvq::commands::existing_install_picker_title, std::nullopt);
  });
  auto app = run_as_blocking_task(runtime, [&] { return tvq::commands::pick_app_task(pickers, fs::path("/Applications")); });
  auto store = run_as_blocking_task(runtime, [&] { return tvq::commands::pick_store_dir_task(pickers, std::nullopt); });
  auto package = run_as_blocking_task(runtime, [&] {
    return tvq::commands::pick_package_file_task(pickers, tvq::app::Platform::Macos, std::nullopt, reader);
  });
  // Waits for all five results before returning, which matters because the tasks hold references
  // to the locals of this function.
  TaskOutcomes out{show(ready(skin)), show(ready(folder)), show(ready(app)), show(ready(store)), show(ready(package))};
  // The reader must have run exactly when a selection came back. After a cancel or a URL that is
  // not a local path there is nothing to inspect.
  EXPECT_EQ(inspected.empty(), out.package.find("selection") == std::string::npos);
  return out;
}

TEST(PickerTasks, EveryTaskTurnsTheDialogsAnswerIntoItsResult) {
  if (tvq::app::HostInfo::current().platform == tvq::app::Platform::Windows) {
    GTEST_SKIP() << "the answers below are POSIX paths and byte names; file_url_test covers the Windows forms";
  }
  // Cancel is never an error; an entry that is not a local path fails only
  // the folder and application tasks.
  const std::string sftp_folder = "error 读取选择的文件夹失败: URL is not a valid path";
  const std::string sftp_app = "error 读取选择的应用失败: URL is not a valid path";
  // The decoded form of the file URL below: "My%20Codex.zip" has to arrive with a real space in
  // all five results.
  const std::string spaced = "/home/ada/My Codex.zip";
  const struct {
    PickResult answer;
    TaskOutcomes expected;
  } cases[] = {
      {std::nullopt, {"nothing", "nothing", "nothing", "nothing", "nothing"}},
      {PickedUrl{"sftp://nas/share/Codex"}, {"nothing", sftp_folder, sftp_app, "nothing", "nothing"}},
      {PickedUrl{"file:///home/ada/My%20Codex.zip"},
       {"path " + spaced, "text " + spaced, "text " + spaced, "path " + spaced, "selection " + spaced}},
      // A name that is not Unicode keeps its bytes as a path and is shown
      // lossily as text.
      {fs::path("/home/ada/\xFF"),
       {"path /home/ada/\xFF", "text /home/ada/\xEF\xBF\xBD", "text /home/ada/\xEF\xBF\xBD",
        "path /home/ada/\xFF", "selection /home/ada/\xFF"}},
  };
  for (const auto& c : cases) {
    const auto out = run_every_task(c.answer);
    // Adds the dialog's answer to a failure message, since the five checks below look the same for
    // each case.
    SCOPED_TRACE(describe(c.answer));
    EXPECT_EQ(out.skin, c.expected.skin);
    EXPECT_EQ(out.folder, c.expected.folder);
    EXPECT_EQ(out.app, c.expected.app);
    EXPECT_EQ(out.store, c.expected.store);
    EXPECT_EQ(out.package, c.expected.package);
  }
}

TEST(PickerTasks, EachDialogIsConfiguredAsItsCommandNeeds) {
  FakeMainLoop loop;
  // The outer optional is set and holds an empty result, so the dialogs are cancelled at once.
  // Leaving the argument out would keep them open and the tasks waiting.
  FakePickers pickers(loop, PickResult{});
  AsyncRuntime runtime(1, 1);
  // All three run one after another inside a single blocking task, so their requests arrive in a
  // fixed order that can be compared as a list.
  auto asked = run_as_blocking_task(runtime, [&] {
    (void)tvq::commands::pick_skin_file_task(pickers);
    (void)tvq::commands::pick_app_task(pickers, fs::path("/Applications"));
    (void)tvq::commands::pick_store_dir_task(pickers, fs::path("/skins"));
    return true;
  });
  ASSERT_TRUE(ready(asked).has_value());
  const std::vector<PickRequest> expected{
      {.kind = PickKind::OpenFile,
       .title = "导入 Codex 主题包",
       .filters = {{.name = "Codex Skin", .extensions = {"codexskin", "zip"}}},
       .starting_folder = std::nullopt},
      {.kind = PickKind::OpenFile,
       .title = "选择 Codex 应用（Codex.app 或 ChatGPT.app）",
       .filters = {},
       .starting_folder = fs::path("/Applications")},
      {.kind = PickKind::Folder, .title = "选择主题存储目录", .filters = {}, .starting_folder = fs::path("/skins")},
  };
  EXPECT_EQ(pickers.requests(), expected);

  using tvq::commands::package_file_request;
  // Checked on the request builder directly, which takes the platform as an argument, so the forms
  // for all three platforms can be tested on any host.
  EXPECT_EQ(package_file_request(tvq::app::Platform::Windows, fs::path("/dl")),
            (PickRequest{.kind = PickKind::OpenFile,
                         .title = "选择从 GitHub Release 下载的 Codex 安装包",
                         .filters = {{.name = "Codex MSIX", .extensions = {"msix"}}},
                         .starting_folder = fs::path("/dl")}));
  EXPECT_EQ(package_file_request(tvq::app::Platform::Macos, std::nullopt).filters,
            (std::vector<PickFilter>{{.name = "Codex DMG / ZIP", .extensions = {"dmg", "zip"}}}));
  EXPECT_EQ(package_file_request(tvq::app::Platform::Linux, std::nullopt).filters,
            package_file_request(tvq::app::Platform::Macos, std::nullopt).filters);
}

TEST(PickerTasks, APackageThatFailsInspectionFailsWithTheInspectorsError) {
  FakeMainLoop loop;
  FakePickers pickers(loop, PickResult{fs::path("/dl/Codex.msix")});
  AsyncRuntime runtime(1, 1);
  tvq::commands::LocalPackageReader reader = [](const fs::path& path) {
    return std::expected<tvq::records::LocalPackageSelection, ManagerError>(
        std::unexpected(ManagerError::engine("not a signed package: " + path.string())));
  };
  auto picked = run_as_blocking_task(runtime, [&] {
    return tvq::commands::pick_package_file_task(pickers, tvq::app::Platform::Windows, fs::path("/dl"), reader);
  });
  const auto joined = ready(picked);
  ASSERT_TRUE(joined.has_value());
  // The inspector's error comes back unchanged in the inner result, with no text added by the
  // task, while the join above counts as successful.
  EXPECT_EQ(*joined, std::unexpected(ManagerError::engine("not a signed package: /dl/Codex.msix")));
  EXPECT_EQ(pickers.requests().at(0).filters, (std::vector<PickFilter>{{.name = "Codex MSIX", .extensions = {"msix"}}}));
}

}  // namespace
