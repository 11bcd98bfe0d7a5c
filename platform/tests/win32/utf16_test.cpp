/*
 * Checks the strict conversions between UTF-8 and UTF-16: valid text survives both directions
 * unchanged, embedded NUL included, and malformed text gives an error instead of a replacement
 * character.
 */
#include <gtest/gtest.h>

#include "platform/win32/utf16.h"

using namespace std::string_literals;
using tvq::platform::win32::to_utf16;
using tvq::platform::win32::to_utf8;

TEST(Utf16, ConvertsBothWaysExactly) {
  struct Case {
    std::string utf8;
    std::wstring utf16;
  } cases[] = {
      {"", L""},
      {"plain ASCII", L"plain ASCII"},
      {"Gr\xC3\xBC\xC3\x9F" "e", L"Gr\u00FC\u00DFe"},
      {"\xE6\x97\xA5\xE6\x9C\xAC", L"\u65E5\u672C"},
      {"\xF0\x9D\x84\x9E", L"\xD834\xDD1E"},  // outside the BMP: a surrogate pair
      {"a\0b"s, L"a\0b"s},
      {"C:\\Users\\J\xC3\xBCrgen\\AppData", L"C:\\Users\\J\u00FCrgen\\AppData"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_utf16(c.utf8).value(), c.utf16) << c.utf8;
    EXPECT_EQ(to_utf8(c.utf16).value(), c.utf8) << c.utf8;
  }
}

TEST(Utf16, RefusesMalformedUtf8) {
  // In turn: a lead byte without its continuation, a byte UTF-8 never uses, a stray continuation
  // byte, an overlong slash, the surrogate D800, and U+110000, just past the last code point.
  for (const std::string& bad : {"\xC3"s, "\xFF"s, "a\x80"s, "\xC0\xAF"s, "\xED\xA0\x80"s,
                                "\xF4\x90\x80\x80"s}) {
    const auto result = to_utf16(bad);
    ASSERT_FALSE(result.has_value()) << testing::PrintToString(bad);
    EXPECT_EQ(result.error(), "text is not valid UTF-8");
  }
}

TEST(Utf16, RefusesLoneSurrogates) {
  // A high half alone, a low half alone, and a pair in the wrong order.
  for (const std::wstring& bad : {L"\xD800"s, L"a\xDC00"s, L"\xDD1E\xD834"s}) {
    const auto result = to_utf8(bad);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "text is not valid UTF-16");
  }
}
