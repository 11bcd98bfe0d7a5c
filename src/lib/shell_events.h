#pragma once
// Shell events (a quit confirmation request, a refused quit): handed to a
// ready front end as page events, held back while one may still become
// ready, or shown as native dialogs, one at a time, once the page generation
// has degraded.

#include <string_view>

#include "src/app/shell/shell.h"
#include "src/lib/shell_context.h"

namespace tvq {

inline constexpr std::string_view confirm_quit_event = "app://confirm-quit";
inline constexpr std::string_view quit_blocked_event = "app://quit-blocked";

inline constexpr std::string_view native_dialog_title = "Tessarin";
inline constexpr std::string_view confirm_quit_message =
    "The interface is not responding. Quit Tessarin safely?\n\n"
    "界面没有响应。是否安全退出 Tessarin？";
inline constexpr std::string_view quit_button = "Quit / 退出";
inline constexpr std::string_view keep_open_button = "Keep Open / 保持打开";
inline constexpr std::string_view ok_button = "OK / 知道了";

// The blocked notice with the decision's reason on its second line.
std::string quit_blocked_message(std::string_view reason);

// The one way to raise a shell event.
void dispatch_shell_event(ShellContext& shell, app::ShellEvent event);

// Hands one event to the page; a failed emission is logged and dropped.
void emit_shell_event(ShellContext& shell, const app::ShellEvent& event);

// Shows one event as a native dialog; returns before the user answers.
void show_native_shell_fallback(ShellContext& shell, const app::ShellEvent& event);

// After a native dialog's answer: shows the next queued event, if any.
void next_native_shell_event(ShellContext& shell);

// The answer of the native quit confirmation.
void on_native_quit_confirmation(ShellContext& shell, bool accepted);

}  // namespace tvq
