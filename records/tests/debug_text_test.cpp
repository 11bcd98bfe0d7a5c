/*
 * Checks two ways of making text printable: a quoted form that also escapes quotes and
 * backslashes, and a form that escapes control characters alone and leaves the rest unchanged.
 */
#include <gtest/gtest.h>

#include <string>

#include "records/debug_text.h"

namespace debug_text_test {

namespace {

using tvq::records::append_escaped_controls;
using tvq::records::debug_optional_quoted;
using tvq::records::debug_quoted;

struct Case {
  std::string text;
  std::string quoted;
  std::string controls_only;
};

TEST(DebugText, EscapesEveryControlCharacter) {
  // The NUL case passes its length, or the string would end at the NUL. The literal is split
  // before b because b is a hex digit and would join the \x85 escape.
  const std::vector<Case> cases = {
      {"plain", R"("plain")", "plain"},
      {"a\"b\\c", R"("a\"b\\c")", "a\"b\\c"},
      {"l1\nl2\r\n\tx", R"("l1\nl2\r\n\tx")", R"(l1\nl2\r\n\tx)"},
      {std::string("nul\0end", 7), R"("nul\0end")", R"(nul\0end)"},
      {"\x1b[31mred\x7f", R"("\u{1b}[31mred\u{7f}")", R"(\u{1b}[31mred\u{7f})"},
      // C1 controls: U+0085 (next line) and U+009F.
      {"a\xc2\x85" "b\xc2\x9f", R"("a\u{85}b\u{9f}")", R"(a\u{85}b\u{9f})"},
      // Not controls: U+00A0, Chinese, U+2028.
      {"\xc2\xa0安装\xe2\x80\xa8", "\"\xc2\xa0安装\xe2\x80\xa8\"", "\xc2\xa0安装\xe2\x80\xa8"},
      {"", R"("")", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(debug_quoted(c.text), c.quoted) << c.quoted;
    // The prefix shows that the function appends and keeps existing content.
    std::string escaped = "prefix:";
    append_escaped_controls(escaped, c.text);
    EXPECT_EQ(escaped, "prefix:" + c.controls_only) << c.quoted;
    EXPECT_EQ(tvq::records::escaped_controls(c.text), c.controls_only) << c.quoted;
  }
}

TEST(DebugText, OptionalText) {
  EXPECT_EQ(debug_optional_quoted(std::nullopt), "None");
  EXPECT_EQ(debug_optional_quoted("x\n\"y\""), R"(Some("x\n\"y\""))");
}

}  // namespace

}  // namespace debug_text_test
