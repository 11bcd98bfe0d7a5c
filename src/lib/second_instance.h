#pragma once
// A later start of the program, reported to the running instance.

#include <string>
#include <string_view>
#include <vector>

#include "src/lib/shell_context.h"

namespace tvq {

// Hands the arguments to the deep-link plugin and brings the window forward,
// or remembers the wish until the front end answers or the shell degrades.
void on_second_instance(ShellContext& shell, const std::vector<std::string>& args,
                        std::string_view cwd);

}  // namespace tvq
