#include <gtest/gtest.h>

#include "platform/big_stack_thread.h"

TEST(BigStackThread, RunsWorkThatNeedsADeepStack) {
  std::size_t depth_reached = 0;
  auto result = tvq::platform::run_on_thread_with_stack(8 * 1024 * 1024, [&] {
    // About 4 MiB of stack: more than a default secondary thread may have on
    // some systems, well inside 8 MiB.
    volatile char buffer[4 * 1024 * 1024];
    buffer[0] = 1;
    buffer[sizeof buffer - 1] = 2;
    depth_reached = buffer[0] + buffer[sizeof buffer - 1];
  });
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(depth_reached, 3u);
}
