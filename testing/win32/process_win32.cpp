#include <windows.h>

#include <stdexcept>

#include "testing/process.h"
#include "testing/win32/wide_text.h"

namespace tvq::testing {

// The process block, not the C runtime's copy: only it can hold an empty
// value, and it is what the program reads and what children inherit.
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

bool process_alive(unsigned long pid) {
  HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (process == nullptr) return false;
  const bool alive = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  CloseHandle(process);
  return alive;
}

bool running_under_wine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace tvq::testing
