#pragma once
// Paths the user typed, judged by the rules of the host they are meant for
// rather than the machine the code runs on.

#include <string_view>

#include "src/app/core/host.h"

namespace tvq::app {

// Windows: a drive with a root ("C:\", "C:/") or a server or device prefix
// ("\\server\share", "\\?\...", "\\.\..."); "C:dir", "\dir" and relative
// texts are not. Elsewhere: a leading "/".
bool is_absolute_path_text(std::string_view text, Platform platform);

}  // namespace tvq::app
