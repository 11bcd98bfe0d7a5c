/*
 * Checks how paths cross between UTF-8 and the native UTF-16 form, including U+FFFD standing in
 * for malformed input.
 */
#include <gtest/gtest.h>

#include "platform/path_text.h"

using namespace std::string_literals;
using tvq::platform::path_from_utf8;
using tvq::platform::path_to_utf8;

TEST(PathTextWin32, ConvertsAtTheUtf16Boundary) {
  EXPECT_EQ(path_from_utf8("C:\\Users\\J\xC3\xBCrgen").native(), L"C:\\Users\\J\u00FCrgen");
  EXPECT_EQ(path_to_utf8(std::filesystem::path(L"C:\\\u65E5\\\xD834\xDD1E")),
            "C:\\\xE6\x97\xA5\\\xF0\x9D\x84\x9E");
}

TEST(PathTextWin32, WhatDoesNotConvertBecomesAReplacementCharacter) {
  // The literal is split because b is a hex digit and would otherwise join the escape.
  EXPECT_EQ(path_from_utf8("a\xFF" "b").native(), L"a\uFFFDb");
  EXPECT_EQ(path_to_utf8(std::filesystem::path(L"a\xD800" L"b")), "a\xEF\xBF\xBD" "b");
}
