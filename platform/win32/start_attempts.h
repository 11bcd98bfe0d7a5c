#pragma once

// Wine answers a child that died in its own start-up, before any of its code
// ran, with ERROR_INTERNAL_ERROR: seen rarely, on a loaded machine, among the
// thousands of starts of a test run. Nothing of the child ran, so it is
// started afresh, a bounded number of times; any other failure is the answer
// at once.

#include <windows.h>

#include <string>

namespace tvq::platform::win32 {

inline constexpr int process_start_attempts = 3;

struct StartFailure {
  DWORD code = 0;
  std::string text;
};

// `attempt()` returns std::expected<T, StartFailure>.
template <class Attempt>
auto start_with_attempts(Attempt&& attempt) -> decltype(attempt()) {
  for (int tried = 1;; ++tried) {
    auto started = attempt();
    if (started || started.error().code != ERROR_INTERNAL_ERROR || tried == process_start_attempts) return started;
  }
}

// CreateProcessW under the same rule, for starts whose handles need nothing
// afresh. The line is copied for each attempt: CreateProcessW may write to it.
template <class... Rest>
BOOL create_process_with_attempts(LPCWSTR program, const std::wstring& line, Rest... rest) {
  for (int tried = 1;; ++tried) {
    std::wstring attempt_line = line;
    if (CreateProcessW(program, attempt_line.data(), rest...)) return TRUE;
    if (GetLastError() != ERROR_INTERNAL_ERROR || tried == process_start_attempts) return FALSE;
  }
}

}  // namespace tvq::platform::win32
