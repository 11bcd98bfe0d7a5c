#pragma once
// Bringing the main window to the front and asking for the user's attention.
// Failures are logged and never reach the caller.

#include <string_view>

#include "src/lib/shell_context.h"

namespace tvq {

// Un-minimises, shows and focuses the main window once the web-view safety
// gate has passed; before that it only logs that the restore was deferred.
// A restore that leaves the window unfocused also requests attention.
void restore_main_window(ShellContext& shell, std::string_view reason);

// Informational attention (a flashing taskbar entry); never shows or focuses.
void request_main_window_attention(ShellContext& shell, std::string_view reason);

}  // namespace tvq
