#include <unistd.h>

#include <cstdlib>

#include "testing/process.h"

namespace tvq::testing {

std::optional<std::string> process_env(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

void set_process_env(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

unsigned long process_id() { return static_cast<unsigned long>(::getpid()); }

bool running_under_wine() { return false; }

}  // namespace tvq::testing
