// The thread's message loop: work posted from other threads runs on the
// loop's thread, in each poster's order, and exit requests are decided
// there. No window is shown, so no display is needed.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <map>
#include <thread>
#include <vector>

#include "platform/main_loop.h"

namespace main_loop_win32_test {
namespace {

class MainLoopWin32 : public ::testing::Test {
 protected:
  // Runs once, on the thread that later runs the tests and calls run_main_loop, so this is the
  // thread that counts as the main one.
  static void SetUpTestSuite() { ASSERT_TRUE(tvq::platform::init_main_loop().has_value()); }
  // The handler outlives a test unless it is removed. It may refer to that test's local variables,
  // and the next test's exit request would call it.
  void TearDown() override { tvq::platform::set_exit_request_handler(nullptr); }
};

}  // namespace

TEST_F(MainLoopWin32, WorkFromOtherThreadsRunsOnTheLoopThreadInEachPostersOrder) {
  constexpr int posters = 4;
  constexpr int tasks_each = 500;
  const DWORD loop_thread = GetCurrentThreadId();
  std::map<int, std::vector<int>> seen;  // touched on the loop thread only
  std::atomic<int> off_thread{0};
  std::atomic<int> remaining{posters * tasks_each};

  std::vector<std::thread> threads;
  for (int poster = 0; poster < posters; ++poster) {
    // The poster number is captured by value because the loop changes it. The rest is shared by
    // reference and stays valid, since the test runs every task and joins the threads before it
    // returns.
    threads.emplace_back([&, poster] {
      EXPECT_FALSE(tvq::platform::on_main_thread());
      for (int i = 0; i < tasks_each; ++i) {
        tvq::platform::post_to_main([&, poster, i] {
          if (GetCurrentThreadId() != loop_thread || !tvq::platform::on_main_thread()) ++off_thread;
          seen[poster].push_back(i);
          // Counts down from 4 * 500 = 2000, so the exit is requested by the last task to run and
          // none is left behind.
          if (--remaining == 0) tvq::platform::request_exit(7);
        });
      }
    });
  }
  // The loop has to run before the joins, because the posted work is done only here. Tasks posted
  // before it starts must be kept for it.
  EXPECT_EQ(tvq::platform::run_main_loop(), 7);
  for (auto& thread : threads) thread.join();

  EXPECT_EQ(off_thread.load(), 0);
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(posters));
  for (const auto& [poster, order] : seen) {
    ASSERT_EQ(order.size(), static_cast<std::size_t>(tasks_each)) << poster;
    for (int i = 0; i < tasks_each; ++i) ASSERT_EQ(order[i], i) << poster;
  }
}

TEST_F(MainLoopWin32, AnExitRequestTheHandlerRefusesLeavesTheLoopRunning) {
  int asked = 0;
  // The first request makes asked 1 and is refused, the second makes it 2 and is allowed, so the
  // loop returns 5. A plain int is enough as the handler runs on the loop's thread.
  tvq::platform::set_exit_request_handler([&] { return ++asked >= 2; });
  std::thread requester([] {
    tvq::platform::request_exit(3);  // refused
    tvq::platform::request_exit(5);  // allowed
  });
  EXPECT_EQ(tvq::platform::run_main_loop(), 5);
  requester.join();
  EXPECT_EQ(asked, 2);
}

TEST_F(MainLoopWin32, RunOnMainAnswersAnotherThreadAndRunsDirectlyOnTheLoopThread) {
  // The loop is not running yet, so a call that posted its work and waited would never return.
  EXPECT_EQ(tvq::platform::run_on_main([] { return 41 + 1; }), 42);  // on the loop thread itself
  std::thread asker([] {
    const DWORD where = tvq::platform::run_on_main([] { return GetCurrentThreadId(); });
    // The outer id was fetched through run_on_main and the inner one is read in a posted task.
    // Both must name the loop's thread; a difference gives exit code 1.
    tvq::platform::post_to_main([where] { tvq::platform::request_exit(where == GetCurrentThreadId() ? 0 : 1); });
  });
  EXPECT_EQ(tvq::platform::run_main_loop(), 0);
  asker.join();
}

TEST_F(MainLoopWin32, TheMainLoopsAppExitEndsTheLoopWithItsCode) {
  std::thread ender([] { tvq::platform::main_loop_exit().exit(9); });
  EXPECT_EQ(tvq::platform::run_main_loop(), 9);
  ender.join();
}

}  // namespace main_loop_win32_test
