// Message dialogs on Windows: the task dialog for questions with the
// shell's own button captions, MessageBoxW for the start-up error box.

#include <windows.h>
#include <commctrl.h>

#include <string>
#include <vector>

#include "logging/log.h"
#include "platform/dialogs.h"
#include "platform/main_loop.h"
#include "platform/win32/main_window_win32.h"
#include "platform/win32/utf16.h"
#include "platform/win32/win32_error.h"

namespace tvq::platform {
namespace {

// Ids of the dialog's own buttons; the first one accepts.
constexpr int first_button_id = 100;

using TaskDialogIndirectCall = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);

// Version 6 of the common controls has the task dialog; the program's
// manifest asks for it. Looked up, so that a process without that
// manifest (a test program) still starts and the dialog answers "not shown".
TaskDialogIndirectCall task_dialog() {
  static const TaskDialogIndirectCall call = [] {
    const HMODULE controls = LoadLibraryW(L"comctl32.dll");
    if (controls == nullptr) return TaskDialogIndirectCall{nullptr};
    return reinterpret_cast<TaskDialogIndirectCall>(
        reinterpret_cast<void*>(GetProcAddress(controls, "TaskDialogIndirect")));
  }();
  return call;
}

PCWSTR icon_of(MessageKind kind) {
  switch (kind) {
    case MessageKind::Info: return TD_INFORMATION_ICON;
    case MessageKind::Warning: return TD_WARNING_ICON;
    case MessageKind::Error: return TD_ERROR_ICON;
  }
  return TD_INFORMATION_ICON;
}

// A text for the user: a malformed byte shows as a replacement character
// rather than costing the whole message.
std::wstring wide_or_empty(std::string_view text) {
  if (auto exact = win32::to_utf16(text)) return *exact;
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (size <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

// Main thread; returns once the user has answered.
bool ask(const MessageDialog& dialog) {
  const auto call = task_dialog();
  if (call == nullptr) {
    TVQ_WARN(log::window_library_target, "message dialog not shown: the task dialog is not available");
    return false;
  }
  const std::wstring title = wide_or_empty(dialog.title);
  const std::wstring message = wide_or_empty(dialog.message);
  std::vector<std::wstring> captions;
  for (const auto& button : dialog.buttons) captions.push_back(wide_or_empty(button));
  std::vector<TASKDIALOG_BUTTON> buttons;
  for (std::size_t i = 0; i < captions.size(); ++i) {
    buttons.push_back({first_button_id + static_cast<int>(i), captions[i].c_str()});
  }
  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof config;
  // Owned windows go with their owner: a hidden or minimised main window
  // would take the question out of the user's sight.
  const HWND owner = win32::owner_handle(dialog.owner);
  config.hwndParent = owner != nullptr && IsWindowVisible(owner) && !IsIconic(owner) ? owner : nullptr;
  // Escape and the close box answer as a button other than the first.
  config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | (config.hwndParent != nullptr ? TDF_POSITION_RELATIVE_TO_WINDOW : 0);
  config.pszWindowTitle = title.c_str();
  config.pszMainIcon = icon_of(dialog.kind);
  config.pszContent = message.c_str();
  config.cButtons = static_cast<UINT>(buttons.size());
  config.pButtons = buttons.empty() ? nullptr : buttons.data();
  config.nDefaultButton = first_button_id;
  int pressed = 0;
  const HRESULT hr = call(&config, &pressed, nullptr, nullptr);
  if (FAILED(hr)) {
    TVQ_WARN(log::window_library_target, "message dialog not shown: {}", win32::error_text(static_cast<DWORD>(hr)));
    return false;
  }
  return pressed == first_button_id;
}

class TaskDialogs final : public MessageDialogs {
 public:
  void show(MessageDialog dialog, std::function<void(bool)> on_answer) override {
    // The dialog runs its own loop on the main thread, which goes on
    // serving posted work; the caller is not held up.
    post_to_main([dialog = std::move(dialog), on_answer = std::move(on_answer)] { on_answer(ask(dialog)); });
  }
};

}  // namespace

std::unique_ptr<MessageDialogs> system_message_dialogs() { return std::make_unique<TaskDialogs>(); }

void show_error_box(const std::string& title, const std::string& text) {
  const std::wstring caption = wide_or_empty(title);
  const std::wstring body = wide_or_empty(text);
  run_on_main([&] { MessageBoxW(nullptr, body.c_str(), caption.c_str(), MB_OK | MB_ICONERROR); });
}

}  // namespace tvq::platform
