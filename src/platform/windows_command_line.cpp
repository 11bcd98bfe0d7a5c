/*
 * Joins a program name and its arguments into one command line, checking all of them before any
 * text is built. Arguments are then appended one by one, each after a single space.
 */
#include "src/platform/windows_command_line.h"

namespace tvq::platform {
namespace {

void append_argument(std::string& line, std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) {
    line += arg;
    return;
  }
  line += '"';
  std::size_t backslashes = 0;
  for (const char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // A run of backslashes is held back until the next character is known. Before a quote, one
    // backslash becomes 2 * 1 + 1 = 3; before a letter it stays one.
    line.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    line += c;
  }
  // A trailing run meets the closing quote, which a single backslash would turn into a literal
  // one.
  line.append(backslashes * 2, '\\');
  line += '"';
}

}  // namespace

std::expected<std::string, std::string> windows_command_line(std::string_view program,
                                                             const std::vector<std::string>& args) {
  if (program.empty()) return std::unexpected("no program to start");
  // The started program's command line ends at the first NUL, so the rest would be lost.
  if (program.find('\0') != std::string_view::npos) return std::unexpected("a program name cannot hold a NUL character");
  if (program.find('"') != std::string_view::npos) {
    return std::unexpected("a program name cannot hold a quote");
  }
  for (const auto& arg : args) {
    if (arg.find('\0') != std::string::npos) return std::unexpected("an argument cannot hold a NUL character");
  }
  std::string line;
  line += '"';
  line += program;
  line += '"';
  for (const auto& arg : args) {
    line += ' ';
    append_argument(line, arg);
  }
  return line;
}

}  // namespace tvq::platform
