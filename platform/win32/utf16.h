#pragma once
// Win32 speaks UTF-16; the program speaks UTF-8. Every string crosses here,
// at the API call, and nowhere else.

#include <expected>
#include <string>
#include <string_view>

namespace tvq::platform::win32 {

// Exact conversions: malformed input (a bad UTF-8 sequence, a lone surrogate)
// is an error, never silently replaced. Embedded NULs are kept.
std::expected<std::wstring, std::string> to_utf16(std::string_view utf8);
std::expected<std::string, std::string> to_utf8(std::wstring_view utf16);

}  // namespace tvq::platform::win32
