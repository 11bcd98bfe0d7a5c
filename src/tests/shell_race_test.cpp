#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "src/lib/readiness.h"
#include "src/lib/second_instance.h"
#include "src/lib/shell_events.h"
#include "src/tests/shell_fakes.h"

namespace shell_race_test {

using namespace tvq;

namespace {

// Lets the racers start together. Not std::latch: in the mingw build its
// atomic wait can miss the last arrival's wake-up, and the test then hangs
// under Wine.
class StartGate {
 public:
  explicit StartGate(int count) : left_(count) {}

  void arrive_and_wait() {
    std::unique_lock lock(mutex_);
    if (--left_ == 0) {
      opened_.notify_all();
      return;
    }
    opened_.wait(lock, [&] { return left_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  int left_;
};

}  // namespace

// The answer, the failure report and the timeout of one generation race: the
// one that takes the mutex first moves the generation out of waiting; the
// pending activation and the queued event are each delivered exactly once.
TEST(ShellRace, ExactlyOneOfReadyFailedAndTimeoutDecides) {
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    test::ShellWorld world;
    auto& shell = world.shell;
    world.flags.safety_gate_done = true;
    on_page_load(shell, "main", PageLoadEvent::Started);
    on_page_load(shell, "main", PageLoadEvent::Finished);
    on_second_instance(shell, {"zorv-tessarin"}, "/");
    dispatch_shell_event(shell, app::ConfirmQuit{});
    const auto r = world.current();
    world.journal.clear();

    StartGate start(3);
    std::expected<void, std::string> ready_result, failed_result;
    std::jthread ready([&] {
      start.arrive_and_wait();
      ready_result = accept_frontend_ready(shell, "en", r.generation, r.token);
    });
    std::jthread failed([&] {
      start.arrive_and_wait();
      failed_result = accept_frontend_failure(shell, r.generation, r.token);
    });
    std::jthread timeout([&] {
      start.arrive_and_wait();
      world.timer.fire(0);
    });
    ready.join();
    failed.join();
    timeout.join();

    EXPECT_TRUE(ready_result);
    EXPECT_TRUE(failed_result);
    std::size_t took_activation = 0;
    for (const auto& line : world.journal.logs()) {
      if (line.find("activation_pending=true") != std::string::npos) ++took_activation;
    }
    EXPECT_EQ(took_activation, 1u);
    std::size_t single_instance_restores = 0;
    for (const auto& line : world.journal.logs()) {
      if (line.find("main window restored reason=") != std::string::npos &&
          line.find("-single-instance ") != std::string::npos) {
        ++single_instance_restores;
      }
    }
    EXPECT_EQ(single_instance_restores, 1u);
    EXPECT_EQ(world.journal.count("emit app://confirm-quit null") +
                  world.journal.count("dialog confirm"),
              1u);
    // The failure report always ends the generation degraded.
    EXPECT_TRUE(world.state.marks().degraded);
    EXPECT_FALSE(world.state.marks().frontend_ready);
  }
}

// Many threads raise events on a degraded generation at once: never more
// than one native dialog is open.
TEST(ShellRace, OneNativeDialogHoweverManyThreadsRaiseEvents) {
  test::ShellWorld world;
  auto& shell = world.shell;
  world.flags.safety_gate_done = true;
  on_page_load(shell, "main", PageLoadEvent::Started);
  world.timer.fire(0);
  StartGate start(8);
  std::vector<std::jthread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int i = 0; i < 20; ++i) {
        if ((t + i) % 2 == 0) {
          dispatch_shell_event(shell, app::ConfirmQuit{});
        } else {
          dispatch_shell_event(shell, app::QuitBlocked{test::other_process});
        }
      }
    });
  }
  threads.clear();
  EXPECT_EQ(world.dialogs.open_count(), 1u);
  // Answering drains the queue one dialog at a time: at most two more.
  for (std::size_t i = 0; i < world.dialogs.size(); ++i) {
    world.dialogs.answer(i, false);
    EXPECT_LE(world.dialogs.open_count(), 1u);
  }
  EXPECT_LE(world.dialogs.size(), 3u);
  EXPECT_EQ(world.dialogs.open_count(), 0u);
}

}  // namespace shell_race_test
