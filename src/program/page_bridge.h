#pragma once
// The page's call channel: one JSON message {"id","cmd","args"} in, one JSON
// reply {"id","ok"} or {"id","err"} out. For now it carries the readiness
// handshake; the command dispatcher takes over every other name.

#include <string>
#include <string_view>

#include "src/lib/shell_context.h"

namespace tvq {

std::string handle_page_message(ShellContext& shell, std::string_view text);

}  // namespace tvq
