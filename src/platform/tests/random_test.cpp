/*
 * Checks that system_random fills a long buffer to its end, differs between two calls and accepts
 * an empty buffer.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "src/platform/random.h"

TEST(SystemRandom, FillsBuffersLongerThanOneDraw) {
  // 600 bytes take three draws; all-zero runs that long mean nothing was written.
  std::vector<std::uint8_t> first(600, 0), second(600, 0);
  ASSERT_TRUE(tvq::platform::system_random(first));
  ASSERT_TRUE(tvq::platform::system_random(second));
  EXPECT_NE(first, second);
  // The last 88 bytes (600 - 512) are checked separately, so a fill that stops early is noticed.
  const auto tail_zero = std::all_of(first.begin() + 512, first.end(),
                                     [](std::uint8_t b) { return b == 0; });
  EXPECT_FALSE(tail_zero);
  std::vector<std::uint8_t> empty;
  EXPECT_TRUE(tvq::platform::system_random(empty));
}
