#include <gtest/gtest.h>

#include <optional>
#include <string>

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

TEST(Utf8, ErrorTextNamesWhereAndHowLongTheFirstBadSequenceIs) {
  struct Case {
    std::string text;
    std::optional<std::string> error;
  } cases[] = {
      {"", std::nullopt},
      {"caf\xc3\xa9 \xe4\xb8\xad \xf0\x9f\x98\x80", std::nullopt},
      {"caf\xe9\n", "invalid utf-8 sequence of 1 bytes from index 3"},
      {"\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"ab\xc0\xaf", "invalid utf-8 sequence of 1 bytes from index 2"},           // overlong lead
      {"\xe0\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},         // overlong second byte
      {"\xed\xa0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},         // surrogate
      {"\xe4\xb8x", "invalid utf-8 sequence of 2 bytes from index 0"},
      {"a\xf0\x9f\x98x", "invalid utf-8 sequence of 3 bytes from index 1"},
      {"\xf4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},     // above U+10FFFF
      {"ok\xe4\xb8", "incomplete utf-8 byte sequence from index 2"},
      {"ok\xf0\x9f\x98", "incomplete utf-8 byte sequence from index 2"},
      {"ok\xf0", "incomplete utf-8 byte sequence from index 2"},
      {"\xe4\xb8\xad\xff\xe4", "invalid utf-8 sequence of 1 bytes from index 3"},  // the first one counts
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tvq::common::utf8_error_text(c.text), c.error) << testing::PrintToString(c.text);
    EXPECT_EQ(tvq::common::is_valid_utf8(c.text), !c.error.has_value()) << testing::PrintToString(c.text);
  }
}
