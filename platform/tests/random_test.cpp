/*
 * Checks that the system random source fills whole buffers and that the UUIDs made from random
 * bytes have the version 4 text form; randomness is judged only by two results being different.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "platform/random.h"
#include "platform/random_uuid.h"

TEST(SystemRandom, FillsBuffersLongerThanOneDraw) {
  // 600 bytes take three draws; all-zero runs that long mean nothing was written.
  std::vector<std::uint8_t> first(600, 0), second(600, 0);
  ASSERT_TRUE(tvq::platform::system_random(first));
  ASSERT_TRUE(tvq::platform::system_random(second));
  EXPECT_NE(first, second);
  // The bytes from 512 on are the last 88 of the 600, so this catches a fill that stops after two
  // draws.
  const auto tail_zero = std::all_of(first.begin() + 512, first.end(),
                                     [](std::uint8_t b) { return b == 0; });
  EXPECT_FALSE(tail_zero);
  std::vector<std::uint8_t> empty;
  // An empty buffer is a success with nothing to do, not an error.
  EXPECT_TRUE(tvq::platform::system_random(empty));
}

TEST(RandomUuid, IsVersionFourLowerCaseAndHyphenated) {
  const std::string first = tvq::platform::random_uuid_v4();
  ASSERT_EQ(first.size(), 36u);
  for (std::size_t i = 0; i < first.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      EXPECT_EQ(first[i], '-') << first;
    } else {
      EXPECT_NE(std::string_view("0123456789abcdef").find(first[i]), std::string_view::npos) << first;
    }
  }
  // Index 14 opens the third group and holds the version. Index 19 opens the fourth, where the
  // variant fixes the top two bits to 10, leaving 8, 9, a or b.
  EXPECT_EQ(first[14], '4') << first;
  EXPECT_NE(std::string_view("89ab").find(first[19]), std::string_view::npos) << first;
  EXPECT_NE(first, tvq::platform::random_uuid_v4());
}
