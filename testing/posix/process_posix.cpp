/*
 * Reads and changes the environment through libc and judges from /proc whether a process still
 * runs.
 */
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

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

bool process_alive(unsigned long pid) {
  // Once a process is reaped its /proc entry is gone, so a failed read means it has ended.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // "pid (name) S ...": the state follows the last parenthesis.
  const auto close = line.rfind(')');
  // The name may itself hold parentheses: in "7 (a) b) S 1" only the last one leads to the state,
  // two characters on. Z is a zombie and X a dead process.
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z' && line[close + 2] != 'X';
}

bool running_under_wine() { return false; }

}  // namespace tvq::testing
