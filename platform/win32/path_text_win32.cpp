/*
 * Converts between UTF-8 and the native UTF-16 with two calls each way, one to measure and one to
 * fill. Empty input, or input longer than an int can count, gives an empty result.
 */
#include "platform/path_text.h"

#include <windows.h>

#include <climits>

namespace tvq::platform {

// Without the strict flags the conversions put U+FFFD in place of what does
// not convert, instead of failing.
std::filesystem::path path_from_utf8(std::string_view text) {
  if (text.empty() || text.size() > INT_MAX) return {};
  const int length = static_cast<int>(text.size());
  // Passing the length instead of -1 keeps a terminator out of the count: "é" goes in as 2 bytes
  // and size is 1, just what the string must hold.
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
  if (size > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), length, wide.data(), size);
  return std::filesystem::path(std::move(wide));
}

std::string path_to_utf8(const std::filesystem::path& path) {
  const std::wstring& wide = path.native();
  if (wide.empty() || wide.size() > INT_MAX) return {};
  const int length = static_cast<int>(wide.size());
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, nullptr, 0, nullptr,
                                       nullptr);
  std::string text(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) {
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, text.data(), size, nullptr, nullptr);
  }
  return text;
}

}  // namespace tvq::platform
