/*
 * Looks up an environment variable and returns a copy of its value; a variable set to nothing
 * gives an empty string, not nullopt.
 */
#include <cstdlib>
#include <string>

#include "platform/environment.h"

namespace tvq::platform {

std::optional<std::string> env_var(std::string_view name) {
  const std::string key(name);
  const char* value = std::getenv(key.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace tvq::platform
