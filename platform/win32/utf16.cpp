/*
 * Converts text between UTF-8 and UTF-16 in two passes over the Win32 converters: the first call,
 * given no buffer, validates and counts, and the second fills a string of exactly that size.
 */
#include "platform/win32/utf16.h"

#include <windows.h>

#include <climits>

namespace tvq::platform::win32 {

std::expected<std::wstring, std::string> to_utf16(std::string_view utf8) {
  // The converter fails on a zero length, so without this line an empty string would come back as
  // invalid UTF-8.
  if (utf8.empty()) return std::wstring();
  if (utf8.size() > INT_MAX) return std::unexpected(std::string("text is too long"));
  const int length = static_cast<int>(utf8.size());
  const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), length,
                                       nullptr, 0);
  if (size <= 0) return std::unexpected(std::string("text is not valid UTF-8"));
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), length, wide.data(), size);
  return wide;
}

std::expected<std::string, std::string> to_utf8(std::wstring_view utf16) {
  if (utf16.empty()) return std::string();
  if (utf16.size() > INT_MAX) return std::unexpected(std::string("text is too long"));
  const int length = static_cast<int>(utf16.size());
  const int size = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, utf16.data(), length,
                                       nullptr, 0, nullptr, nullptr);
  if (size <= 0) return std::unexpected(std::string("text is not valid UTF-16"));
  // The explicit length leaves out any terminator: the single unit U+00E9 gives size 2, and
  // exactly two bytes are filled.
  std::string narrow(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, utf16.data(), length, narrow.data(), size,
                      nullptr, nullptr);
  return narrow;
}

}  // namespace tvq::platform::win32
