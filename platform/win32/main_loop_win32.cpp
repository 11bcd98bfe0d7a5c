// The thread's message loop behind platform/main_loop.h. Work from other
// threads queues here and wakes the loop with a message to a message-only
// window: modal loops (message boxes, task dialogs, file dialogs, a window
// drag) dispatch it as well, where a thread message would be lost.

#include <windows.h>
#include <objbase.h>
#include <ole2.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "platform/main_loop.h"
#include "platform/win32/main_loop_win32.h"
#include "platform/win32/win32_error.h"

namespace tvq::platform {
namespace {

constexpr UINT wake_message = WM_APP + 1;
constexpr wchar_t window_class[] = L"TessarinMainLoop";

std::atomic<DWORD> main_thread_id{0};
std::atomic<int> exit_code{0};
std::function<bool()> exit_request_handler;  // main thread only

struct Queue {
  std::mutex mutex;
  std::deque<std::function<void()>> tasks;
  HWND window = nullptr;  // set once, before the loop runs
};

Queue& queue() {
  static Queue* instance = new Queue();  // never destroyed: other threads may post at exit
  return *instance;
}

void run_posted_tasks() {
  auto& q = queue();
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(q.mutex);
      if (q.tasks.empty()) return;
      task = std::move(q.tasks.front());
      q.tasks.pop_front();
    }
    task();
  }
}

LRESULT CALLBACK loop_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == wake_message) {
    run_posted_tasks();
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

void wake(HWND window) {
  // A full queue drops the message, but the task stays queued for the next one.
  if (window != nullptr) PostMessageW(window, wake_message, 0, 0);
}

// Turning DPI awareness on from code: the manifest asks for nothing but the
// common controls. Looked up, as older systems lack the call.
void become_dpi_aware() {
  using SetContext = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);
  const HMODULE user32 = GetModuleHandleW(L"user32.dll");
  const auto set = user32 != nullptr
                       ? reinterpret_cast<SetContext>(
                             reinterpret_cast<void*>(GetProcAddress(user32, "SetProcessDpiAwarenessContext")))
                       : nullptr;
  if (set != nullptr) set(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
}

class LoopExit final : public AppExit {
 public:
  void exit(int code) override { request_exit(code); }
};

void end_loop(int code) {
  exit_code.store(code);
  PostQuitMessage(code);
}

}  // namespace

std::expected<void, std::string> init_main_loop() {
  main_thread_id.store(GetCurrentThreadId());
  become_dpi_aware();
  // The web view, drag and drop and the shell's file dialogs need a
  // single-threaded apartment on this thread.
  if (const HRESULT hr = OleInitialize(nullptr); FAILED(hr)) {
    return std::unexpected(fmt::format("OleInitialize failed: {}", win32::error_text(static_cast<DWORD>(hr))));
  }
  WNDCLASSEXW type{};
  type.cbSize = sizeof type;
  type.lpfnWndProc = loop_window_proc;
  type.hInstance = GetModuleHandleW(nullptr);
  type.lpszClassName = window_class;
  if (RegisterClassExW(&type) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return std::unexpected(fmt::format("cannot register the loop's window class: {}", win32::error_text(GetLastError())));
  }
  const HWND window =
      CreateWindowExW(0, window_class, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, type.hInstance, nullptr);
  if (window == nullptr) {
    return std::unexpected(fmt::format("cannot create the loop's window: {}", win32::error_text(GetLastError())));
  }
  bool pending = false;
  {
    std::lock_guard lock(queue().mutex);
    queue().window = window;
    pending = !queue().tasks.empty();
  }
  // Work posted before the loop existed.
  if (pending) wake(window);
  return {};
}

bool on_main_thread() { return GetCurrentThreadId() == main_thread_id.load(); }

void post_to_main(std::function<void()> task) {
  auto& q = queue();
  HWND window = nullptr;
  {
    std::lock_guard lock(q.mutex);
    q.tasks.push_back(std::move(task));
    window = q.window;
  }
  wake(window);
}

int run_main_loop() {
  MSG message;
  for (;;) {
    const BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got == 0 || got == -1) break;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return exit_code.load();
}

void request_exit(int code) {
  post_to_main([code] {
    if (exit_request_handler && !exit_request_handler()) return;
    end_loop(code);
  });
}

void set_exit_request_handler(std::function<bool()> handler) { exit_request_handler = std::move(handler); }

void set_termination_handler(std::function<void(std::string_view)>) {
  // A program of the GUI subsystem gets no console signals; see end_session.
}

AppExit& main_loop_exit() {
  static LoopExit exit;
  return exit;
}

namespace win32 {

void end_session() {
  if (exit_request_handler && !exit_request_handler()) return;
  end_loop(0);
}

}  // namespace win32

}  // namespace tvq::platform
