#include <gtest/gtest.h>

#include "common/utf8.h"

TEST(Utf8, ValidityAndLossyRepair) {
  struct Case {
    std::string_view text;
    bool valid;
    std::string_view lossy;
  } cases[] = {
      {"plain", true, "plain"},
      {"\xE7\x9A\xAE", true, "\xE7\x9A\xAE"},
      {"a\xff" "b", false, "a\xEF\xBF\xBD" "b"},
      {"\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},          // overlong "/"
      {"\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xE7\x9A", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},          // cut short
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tvq::common::is_valid_utf8(c.text), c.valid) << c.text;
    EXPECT_EQ(tvq::common::utf8_lossy(c.text), c.lossy) << c.text;
  }
}

TEST(Utf8, TrimUnicodeWhiteSpace) {
  EXPECT_EQ(tvq::common::trim_unicode(" \t\u3000a b\u00A0\n"), "a b");
  EXPECT_EQ(tvq::common::trim_unicode("\u2003"), "");
  EXPECT_EQ(tvq::common::trim_unicode("\u200Bx"), "\u200Bx");  // zero-width space is not white space
}

TEST(Utf8, SplitsAtRunsOfUnicodeWhiteSpace) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(tvq::common::split_unicode_whitespace(""), V{});
  EXPECT_EQ(tvq::common::split_unicode_whitespace(" \t\n "), V{});
  EXPECT_EQ(tvq::common::split_unicode_whitespace("a"), V{"a"});
  EXPECT_EQ(tvq::common::split_unicode_whitespace("  a  b\tc\r\n"), (V{"a", "b", "c"}));
  EXPECT_EQ(tvq::common::split_unicode_whitespace("x\xE3\x80\x80y\xC2\xA0z\xE2\x80\xA8"), (V{"x", "y", "z"}));
  EXPECT_EQ(tvq::common::split_unicode_whitespace("\xff \xe2\x80"), (V{"\xff", "\xe2\x80"}));
}
