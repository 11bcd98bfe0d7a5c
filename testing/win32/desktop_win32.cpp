/*
 * Runs programs on a desktop of the test's own and finds and reads their windows there.
 * use_private_desktop comes first and records the desktop in chosen_desktop, which wait_for_window
 * uses to bring other threads onto it. The search polls EnumWindows with match as its callback,
 * and match compares process, visibility, class and title. Texts are fetched by messages with a
 * time limit, so a hung program cannot block the test for good.
 */
#include "testing/win32/desktop.h"

#include <stdexcept>
#include <thread>

#include "platform/win32/start_attempts.h"
#include "testing/win32/wide_text.h"

namespace tvq::testing {
namespace {

// Puts quotes around each argument but escapes nothing inside, so it is meant for arguments
// without quotes or a backslash at the end.
std::wstring quoted_line(const std::vector<std::string>& argv) {
  std::wstring line;
  for (const auto& arg : argv) {
    if (!line.empty()) line += L' ';
    line += L'"' + widen(arg) + L'"';
  }
  return line;
}

// What match looks for and what it found. The two pointers borrow the caller's strings, which must
// outlive the EnumWindows call.
struct Search {
  DWORD pid;
  const std::wstring* title;
  const std::wstring* type;
  HWND found = nullptr;
};

// An empty type accepts every window. The comparison ignores case, as Windows itself does with
// class names.
bool of_type(HWND window, const std::wstring& type) {
  if (type.empty()) return true;
  wchar_t name[64] = {};
  GetClassNameW(window, name, 64);
  return _wcsicmp(name, type.c_str()) == 0;
}

BOOL CALLBACK match(HWND window, LPARAM data) {
  auto* search = reinterpret_cast<Search*>(data);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  // The title comes last because reading it sends messages to the window and may wait for its
  // program; the cheaper tests rule out most windows first.
  if ((search->pid == 0 || owner == search->pid) && IsWindowVisible(window) && of_type(window, *search->type) &&
      window_text(window) == *search->title) {
    search->found = window;
    // FALSE ends the enumeration at the first match, TRUE goes on to the next window.
    return FALSE;
  }
  return TRUE;
}

// Set once by use_private_desktop and read without a lock, so it must be set before other threads
// search. The handle stays open as long as the process runs.
HDESK chosen_desktop = nullptr;

}  // namespace

bool use_private_desktop(const std::wstring& name) {
  HDESK desktop = CreateDesktopW(name.c_str(), nullptr, nullptr, 0, GENERIC_ALL, nullptr);
  // SetThreadDesktop refuses a thread that already has windows. chosen_desktop is set only after
  // it succeeds, so after a failure searches stay on the thread's own desktop.
  if (desktop == nullptr || !SetThreadDesktop(desktop)) return false;
  chosen_desktop = desktop;
  return true;
}

StartedProgram::StartedProgram(const std::vector<std::string>& argv, const std::wstring& desktop) {
  if (argv.empty()) throw std::invalid_argument("no program to start");
  std::wstring program = widen(argv[0]);
  for (auto& c : program) {
    if (c == L'/') c = L'\\';
  }
  std::wstring line = quoted_line(argv);
  // lpDesktop points to non-const text, so it gets a copy of its own that lives until the program
  // has started.
  std::wstring desktop_name = desktop;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.lpDesktop = desktop_name.data();
  PROCESS_INFORMATION info{};
  // FALSE: unlike ChildProcess, this program inherits none of our handles.
  if (!tvq::platform::win32::create_process_with_attempts(program.c_str(), line, nullptr, nullptr, FALSE, 0, nullptr,
                                                          nullptr, &startup, &info)) {
    throw std::runtime_error("CreateProcessW failed with error " + std::to_string(GetLastError()) + ": " + argv[0]);
  }
  CloseHandle(info.hThread);
  process_ = info.hProcess;
  id_ = info.dwProcessId;
}

StartedProgram::~StartedProgram() {
  // A program still running is ended with exit code 99, so that none outlives its test. The wait
  // for it is bounded at ten seconds to keep a stuck process from hanging the run.
  if (WaitForSingleObject(process_, 0) != WAIT_OBJECT_0) {
    TerminateProcess(process_, 99);
    WaitForSingleObject(process_, 10000);
  }
  CloseHandle(process_);
}

// The handle stays open, so this can be called again after a timeout, and again after the end for
// the same code.
std::optional<DWORD> StartedProgram::wait(std::chrono::milliseconds limit) {
  if (WaitForSingleObject(process_, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) return std::nullopt;
  DWORD code = 0;
  GetExitCodeProcess(process_, &code);
  return code;
}

HWND wait_for_window(DWORD pid, const std::wstring& title, std::chrono::milliseconds limit, HANDLE process,
                     const std::wstring& type) {
  const auto until = std::chrono::steady_clock::now() + limit;
  // A thread other than the one that took the private desktop still belongs
  // to the process's first one, where that desktop's windows count as
  // hidden (Wine): it joins, which a thread without windows may.
  if (chosen_desktop != nullptr && GetThreadDesktop(GetCurrentThreadId()) != chosen_desktop) {
    SetThreadDesktop(chosen_desktop);
  }
  for (;;) {
    // Each round starts with nothing found. The search comes before the time check, so even a
    // limit of 0 looks once.
    Search search{pid, &title, &type};
    EnumWindows(match, reinterpret_cast<LPARAM>(&search));
    if (search.found != nullptr) return search.found;
    if (std::chrono::steady_clock::now() >= until) return nullptr;
    // Nothing announces another process's window: look again shortly,
    // unless that process has ended meanwhile.
    if (process != nullptr && WaitForSingleObject(process, 25) == WAIT_OBJECT_0) return nullptr;
    // With a process given, the wait on its handle above was already the pause.
    if (process == nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
}

std::wstring window_text(HWND window) {
  // Asked of the window itself: GetWindowText reads another process's
  // controls as empty.
  DWORD_PTR length = 0;
  // A window that is hung, gone or silent for five seconds yields an empty text.
  if (!SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 5000, &length)) return {};
  // WM_GETTEXT counts the terminating null in the size it is given but not in its answer. For "OK"
  // the length is 2, the buffer 3 and the copied count 2, to which the text is then cut.
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  DWORD_PTR copied = 0;
  if (!SendMessageTimeoutW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()), SMTO_ABORTIFHUNG,
                           5000, &copied)) {
    return {};
  }
  text.resize(static_cast<std::size_t>(copied));
  return text;
}

std::vector<std::wstring> child_texts(HWND window, const std::wstring& type) {
  std::vector<std::wstring> texts;
  // GW_CHILD gives the first child and GW_HWNDNEXT its siblings, so grandchildren are not visited.
  for (HWND child = GetWindow(window, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
    if (of_type(child, type)) texts.push_back(window_text(child));
  }
  return texts;
}

}  // namespace tvq::testing
