#include <windows.h>
#include <shellapi.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>

#include "src/platform/win32/utf16.h"
#include "src/platform/windows_command_line.h"
#include "testing/programs/program_support.h"

namespace tvq::testing::programs {

std::vector<std::string> arguments(int, char**) {
  int count = 0;
  wchar_t** split = CommandLineToArgvW(GetCommandLineW(), &count);
  if (split == nullptr) std::exit(103);
  std::vector<std::string> out;
  for (int i = 1; i < count; ++i) {
    auto arg = platform::win32::to_utf8(split[i]);
    if (!arg) std::exit(103);
    out.push_back(std::move(*arg));
  }
  LocalFree(split);
  return out;
}

void binary_output() {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

std::filesystem::path own_path() {
  std::wstring self(32768, L'\0');
  self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
  return std::filesystem::path(self);
}

// Copies inherit this program's job, as any program's children do.
std::uint32_t start_copy(const std::vector<std::string>& args, bool share_output) {
  const std::wstring self = own_path().native();
  auto self_text = platform::win32::to_utf8(self);
  if (!self_text) std::exit(101);
  auto line = platform::windows_command_line(*self_text, args);
  if (!line) std::exit(101);
  auto wide_line = platform::win32::to_utf16(*line);
  if (!wide_line) std::exit(101);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE null_out = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = share_output ? GetStdHandle(STD_OUTPUT_HANDLE) : null_out;
  startup.hStdError = share_output ? GetStdHandle(STD_ERROR_HANDLE) : null_out;
  PROCESS_INFORMATION info{};
  const BOOL started = CreateProcessW(self.c_str(), wide_line->data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                                      nullptr, nullptr, &startup, &info);
  CloseHandle(null_out);
  if (!started) std::exit(102);
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return info.dwProcessId;
}

}  // namespace tvq::testing::programs
