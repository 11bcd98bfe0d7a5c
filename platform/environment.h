#pragma once
// The one way the program reads its environment. Nothing in the program
// changes its own environment once threads run; values meant for child
// processes are passed to them explicitly.

#include <optional>
#include <string>
#include <string_view>

namespace tvq::platform {

// The variable's value, or nothing when it is unset. An empty value is
// returned as such; callers decide whether empty counts as unset.
std::optional<std::string> env_var(std::string_view name);

}  // namespace tvq::platform
