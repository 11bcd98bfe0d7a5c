/*
 * Asks Windows for the message of an error code, trims its ending and converts it to UTF-8,
 * falling back to the bare number.
 */
#include "platform/win32/win32_error.h"

#include <fmt/format.h>

#include <memory>

#include "platform/win32/utf16.h"

namespace tvq::platform::win32 {

std::string error_text(DWORD code) {
  LPWSTR buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
  // On failure the buffer stays null, which unique_ptr never passes to LocalFree, and the length
  // of 0 makes the view empty.
  const std::unique_ptr<void, decltype(&LocalFree)> owned(buffer, &LocalFree);
  std::wstring_view text(buffer, length);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) {
    text.remove_suffix(1);
  }
  // The line break is gone by now, so "Denied.\r\n" ends as "Denied".
  if (text.ends_with(L'.')) text.remove_suffix(1);
  auto narrow = to_utf8(text);
  if (length == 0 || !narrow || narrow->empty()) return fmt::format("Windows error {}", code);
  return *narrow;
}

}  // namespace tvq::platform::win32
