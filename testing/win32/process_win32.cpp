#include <windows.h>

#include <stdexcept>

#include "testing/process.h"

namespace tvq::testing {
namespace {

// The process block, not the C runtime's copy: only it can hold an empty
// value, and it is what the program reads and what children inherit.
std::wstring widen(const std::string& text) {
  if (text.empty()) return {};
  const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                       static_cast<int>(text.size()), nullptr, 0);
  if (size <= 0) throw std::invalid_argument("test text is not UTF-8");
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                      wide.data(), size);
  return wide;
}

std::string narrow(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size,
                      nullptr, nullptr);
  return text;
}

}  // namespace

std::optional<std::string> process_env(const std::string& name) {
  const auto key = widen(name);
  std::wstring value(256, L'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    const DWORD got =
        GetEnvironmentVariableW(key.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (got == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    if (got < value.size()) {
      value.resize(got);
      return narrow(value);
    }
    value.resize(got);
  }
}

void set_process_env(const std::string& name, const std::optional<std::string>& value) {
  const auto key = widen(name);
  if (value) {
    SetEnvironmentVariableW(key.c_str(), widen(*value).c_str());
  } else {
    SetEnvironmentVariableW(key.c_str(), nullptr);
  }
}

unsigned long process_id() { return GetCurrentProcessId(); }

bool running_under_wine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace tvq::testing
