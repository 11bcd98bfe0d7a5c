#include <windows.h>

#include "platform/environment.h"
#include "platform/win32/utf16.h"

namespace tvq::platform {

// Reads the process block rather than the C runtime's copy: only the block
// can hold an empty value, and it is what child processes inherit. A name or
// value that does not convert exactly counts as unset: no caller could use a
// mangled one.
std::optional<std::string> env_var(std::string_view name) {
  auto key = win32::to_utf16(name);
  if (!key || key->empty() || key->find(L'\0') != std::wstring::npos) return std::nullopt;
  std::wstring value(256, L'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    const DWORD got =
        GetEnvironmentVariableW(key->c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (got == 0 && GetLastError() != ERROR_SUCCESS) return std::nullopt;
    if (got < value.size()) {
      value.resize(got);
      break;
    }
    // Too small (or the variable grew meanwhile): `got` is the size needed.
    value.resize(got);
  }
  auto text = win32::to_utf8(value);
  if (!text) return std::nullopt;
  return std::move(*text);
}

}  // namespace tvq::platform
