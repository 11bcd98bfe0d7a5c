#pragma once
// Win32 failures as std::error_code. The library maps the common codes to
// std::errc conditions, so `ec == std::errc::no_such_file_or_directory`
// holds on every platform.

#include <windows.h>

#include <string>
#include <system_error>

namespace tvq::platform::win32 {

inline std::error_code error_from(DWORD code) { return {static_cast<int>(code), std::system_category()}; }

inline std::error_code last_error() { return error_from(GetLastError()); }

// The system's display text for `code` in UTF-8, without the closing period
// and line break. std::error_code::message() asks for the ANSI code page.
std::string error_text(DWORD code);

}  // namespace tvq::platform::win32
