/*
 * Gives the test programs their Windows side: UTF-8 arguments, untranslated standard streams,
 * their own path, further copies of themselves and a window that notices WM_CLOSE. Both ways of
 * starting a copy build its command line from own_path() and the given arguments and return the
 * new process's id; they differ in the handles and the job the copy gets. The close watch runs on
 * its own thread and shares one atomic flag with take_polite_close().
 */
#include <windows.h>
#include <shellapi.h>

#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <cstdlib>

#include "platform/win32/start_attempts.h"
#include "platform/win32/utf16.h"
#include "platform/windows_command_line.h"
#include "testing/programs/program_support.h"

namespace tvq::testing::programs {

// Ignores main's parameters and splits the wide command line again, since a narrow argv on Windows
// is in the ANSI code page and can lose characters. Counting from 1 drops the program name.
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

// In text mode the C runtime turns \n into \r\n on output and takes Ctrl-Z as the end of input, so
// this has to run before the first read or write.
void binary_output() {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

std::filesystem::path own_path() {
  std::wstring self(32768, L'\0');
  // The call returns the length without the terminating null, so resizing cuts the buffer to the
  // path.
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
  // TRUE makes the NUL handle inheritable; without it the copy would get a handle value that means
  // nothing in its process.
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE null_out = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = share_output ? GetStdHandle(STD_OUTPUT_HANDLE) : null_out;
  startup.hStdError = share_output ? GetStdHandle(STD_ERROR_HANDLE) : null_out;
  PROCESS_INFORMATION info{};
  const BOOL started = platform::win32::create_process_with_attempts(
      self.c_str(), *wide_line, nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &startup, &info);
  CloseHandle(null_out);
  if (!started) std::exit(102);
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return info.dwProcessId;
}

std::uint32_t start_service_copy(const std::vector<std::string>& args) {
  const std::wstring self = own_path().native();
  auto self_text = platform::win32::to_utf8(self);
  if (!self_text) std::exit(101);
  auto line = platform::windows_command_line(*self_text, args);
  if (!line) std::exit(101);
  auto wide_line = platform::win32::to_utf16(*line);
  if (!wide_line) std::exit(101);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  const DWORD flags = CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP;
  // Inheriting no handle keeps the caller's output pipes out of the copy.
  BOOL started = platform::win32::create_process_with_attempts(self.c_str(), *wide_line, nullptr, nullptr, FALSE,
                                                               flags | CREATE_BREAKAWAY_FROM_JOB, nullptr, nullptr,
                                                               &startup, &info);
  // A job that does not permit breaking away makes the first start fail, so the second leaves that
  // flag out and the copy stays in the caller's job.
  if (!started) {
    started = platform::win32::create_process_with_attempts(self.c_str(), *wide_line, nullptr, nullptr, FALSE, flags,
                                                            nullptr, nullptr, &startup, &info);
  }
  if (!started) std::exit(102);
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return info.dwProcessId;
}

namespace {
std::atomic<bool> polite_close_seen{false};

// Returning 0 keeps WM_CLOSE from DefWindowProcW, which would destroy the window; it stays open
// and notices later closes too.
LRESULT CALLBACK close_watch_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_CLOSE) {
    polite_close_seen = true;
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}
}  // namespace

// EnumWindows lists top-level windows only, so the watcher is one (never shown).
void watch_polite_close() {
  std::thread([] {
    // Windows delivers a window's messages to the thread that made it, so creation and message
    // loop must share this thread.
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = close_watch_procedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"TvqTestChildCloseWatch";
    RegisterClassW(&window_class);
    HWND window = CreateWindowExW(0, window_class.lpszClassName, L"test child", WS_OVERLAPPED, 0, 0, 10, 10, nullptr,
                                  nullptr, window_class.hInstance, nullptr);
    if (window == nullptr) std::exit(104);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
  }).detach();
}

// Reads and clears the flag in one step; several closes between two calls count as one.
bool take_polite_close() { return polite_close_seen.exchange(false); }

void open_desktop() { (void)GetDesktopWindow(); }

}  // namespace tvq::testing::programs
