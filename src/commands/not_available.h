#pragma once
// The internal_error text of a command whose body this build or host does not
// have yet: "command {} is not available yet".

#include <string>
#include <string_view>

namespace tvq::commands {

std::string not_available_text(std::string_view command);

}  // namespace tvq::commands
