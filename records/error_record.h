#pragma once
// The rejection value of a failing command: a machine code the front end
// translates and the message it shows as details.

#include <string>

namespace tvq::records {

struct CommandError {
  std::string code;
  std::string message;

  bool operator==(const CommandError&) const = default;
};

// Compact: {"code":...,"message":...}.
void write_command_error(std::string& out, const CommandError& error);
std::string command_error_json(const CommandError& error);

}  // namespace tvq::records
