// A stand-in for the setup program the manager's update hands over to
// (Windows only). It appends to the file named by TVQ_STAND_IN_SETUP_RECORD:
//   "program <its own path>"
//   "line <its command line, exactly as given>"
// and, when TVQ_STAND_IN_SETUP_WAIT is "1" and the line holds
// "/HANDOVER=<pid>", waits up to a minute for that
// process to end and appends "ended <its exit code>" (or "still running").
// Then it exits 0.

#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

std::string utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                       nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  return out;
}

void append(const wchar_t* record, const std::string& line) {
  // Opened for each line, so a reader sees what came before the wait.
  if (std::FILE* out = _wfopen(record, L"ab")) {
    std::fputs((line + "\n").c_str(), out);
    std::fclose(out);
  }
}

}  // namespace

int main() {
  const wchar_t* record = _wgetenv(L"TVQ_STAND_IN_SETUP_RECORD");
  if (record == nullptr || *record == L'\0') return 5;
  std::wstring self(32768, L'\0');
  self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
  const std::wstring line = GetCommandLineW();
  append(record, "program " + utf8(self));
  append(record, "line " + utf8(line));

  const wchar_t* wait = _wgetenv(L"TVQ_STAND_IN_SETUP_WAIT");
  const auto at = line.find(L" /HANDOVER=");
  if (wait == nullptr || std::wcscmp(wait, L"1") != 0 || at == std::wstring::npos) return 0;
  const DWORD pid = static_cast<DWORD>(std::wcstoul(line.c_str() + at + 11, nullptr, 10));
  HANDLE manager = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (manager == nullptr) {
    append(record, "ended before the wait");
    return 0;
  }
  if (WaitForSingleObject(manager, 60'000) != WAIT_OBJECT_0) {
    append(record, "still running");
  } else {
    DWORD code = 0;
    GetExitCodeProcess(manager, &code);
    append(record, "ended " + std::to_string(code));
  }
  CloseHandle(manager);
  return 0;
}
