#pragma once
// Tests that show windows (the main window, dialogs, the program's error
// box) need a display: the Wine run gives their binaries one (xvfb-run,
// cmake/Tessarin.cmake), but its own desktop has none, so they show their
// windows, and start programs that do, on a desktop of their own.

#include <windows.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tvq::testing {

// Makes a desktop named `name` this thread's and the one the functions
// below search; false when there is none to be had. Call before the thread
// has any window (a message-only one counts), once per process.
bool use_private_desktop(const std::wstring& name);

// A program started on a desktop, with the test's environment.
class StartedProgram {
 public:
  StartedProgram(const std::vector<std::string>& argv, const std::wstring& desktop);
  ~StartedProgram();
  StartedProgram(const StartedProgram&) = delete;
  StartedProgram& operator=(const StartedProgram&) = delete;

  DWORD id() const { return id_; }
  HANDLE handle() const { return process_; }
  // Its exit code once it ended within `limit`; none otherwise.
  std::optional<DWORD> wait(std::chrono::milliseconds limit);

 private:
  HANDLE process_ = nullptr;
  DWORD id_ = 0;
};

// The first visible top-level window of process `pid` (0: any process)
// titled `title` (and of class `type`, when given) on the private desktop
// (from any thread), once it exists; null when `limit` passed first or the
// process (when given) ended.
HWND wait_for_window(DWORD pid, const std::wstring& title, std::chrono::milliseconds limit,
                     HANDLE process = nullptr, const std::wstring& type = {});

std::wstring window_text(HWND window);
// The texts of the window's direct children of class `type` ("Button", "Static").
std::vector<std::wstring> child_texts(HWND window, const std::wstring& type);

}  // namespace tvq::testing
