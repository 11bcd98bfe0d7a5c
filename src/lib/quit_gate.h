#pragma once
// Every way of ending the program passes here: a window's close request,
// the quit menu item, the run loop's exit request and the termination
// signals. Each asks the quit hooks for the decision of this moment and
// applies it; the close and minimise menu items only hide or minimise.

#include <string_view>

#include "src/lib/shell_context.h"

namespace tvq {

inline constexpr std::string_view menu_close_id = "tvq-close";
inline constexpr std::string_view menu_minimize_id = "tvq-minimize";
inline constexpr std::string_view menu_quit_id = "tvq-quit";

// Allow: true, the caller lets the program end. Confirm: the front end (or
// the native dialog) is asked; false. Block: logged and shown; false.
bool quit_gate(ShellContext& shell, const app::QuitDecision& decision);

// A window's close request. The window itself is never closed here: an
// allowed quit ends the application with code 0, otherwise it stays open.
void on_window_close_requested(ShellContext& shell, std::string_view label);

// A menu item; unknown ids are ignored.
void on_menu_event(ShellContext& shell, std::string_view id);

// The run loop is about to end: true lets it, false prevents the exit.
bool on_exit_requested(ShellContext& shell);

// SIGTERM or SIGINT. Whoever sends it has already decided, so the decision
// is taken as confirmed; only a block keeps the program running.
void on_exit_signal(ShellContext& shell, std::string_view signal_name);

}  // namespace tvq
