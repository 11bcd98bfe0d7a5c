#include <gtest/gtest.h>

#include <string>

#include "src/app/shell/frontend_error_log.h"

namespace {

using tvq::app::frontend_error_field;
using tvq::app::frontend_error_field_limit;
using tvq::app::frontend_error_message;
using tvq::records::FrontendErrorPayload;

TEST(FrontendErrorLog, OneLinePerReport) {
  const FrontendErrorPayload payload{"render", "boom\r\nline two", "at a\nat b\nat c", std::nullopt};
  EXPECT_EQ(frontend_error_message(payload),
            R"(frontend error kind=render message=boom\r\nline two stack=at a\nat b\nat c component_stack=none)");
  // A page cannot write its own log line, colour the terminal or hide text.
  const FrontendErrorPayload forged{"k\n[ERROR] [x] [y:1] forged", "\x1b[2Jgone\x08\x7f", std::nullopt,
                                    "\xc2\x85nel\ttab"};
  EXPECT_EQ(frontend_error_message(forged),
            R"(frontend error kind=k\n[ERROR] [x] [y:1] forged message=\u{1b}[2Jgone\u{8}\u{7f} stack=none )"
            R"(component_stack=\u{85}nel\ttab)");
}

TEST(FrontendErrorLog, CapsAFieldAtACharacterBoundary) {
  EXPECT_EQ(frontend_error_field(std::string(frontend_error_field_limit, 'a')),
            std::string(frontend_error_field_limit, 'a'));

  const std::string long_text(frontend_error_field_limit + 1, 'a');
  // Appended in place: GCC's bounds check misreads `string(n, c) + "..."`.
  std::string long_expected(frontend_error_field_limit, 'a');
  long_expected += "…[truncated from 4097 bytes]";
  EXPECT_EQ(frontend_error_field(long_text), long_expected);

  // Three-byte characters: 4096 is not a multiple of 3, so the cut falls
  // before the character that would straddle the limit.
  std::string chinese;
  for (int i = 0; i < 2000; ++i) chinese += "错";
  const std::string capped = frontend_error_field(chinese);
  std::string kept;
  for (std::size_t i = 0; i < frontend_error_field_limit / 3; ++i) kept += "错";
  EXPECT_EQ(capped, kept + "…[truncated from 6000 bytes]");

  // The limit counts the escaped text: escapes are never cut in half.
  const std::string controls(2000, '\x1b');
  const std::string escaped_capped = frontend_error_field(controls);
  std::string six_byte_escapes;
  for (std::size_t i = 0; i < frontend_error_field_limit / 6; ++i) six_byte_escapes += "\\u{1b}";
  EXPECT_EQ(escaped_capped, six_byte_escapes + "…[truncated from 2000 bytes]");
}

}  // namespace
