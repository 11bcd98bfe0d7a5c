/*
 * Builds the text by inserting the command's name just as given.
 */
#include "src/commands/not_available.h"

#include <fmt/format.h>

namespace tvq::commands {

std::string not_available_text(std::string_view command) {
  return fmt::format("command {} is not available yet", command);
}

}  // namespace tvq::commands
