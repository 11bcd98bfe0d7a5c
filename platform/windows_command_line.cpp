/*
 * Builds command-line text in two dialects: one for a program that splits the line itself, one for
 * cmd.exe. Both refuse unusable text before building, so a caller gets a complete line or an
 * error. The first escapes quotes and doubles backslashes where needed; the second cannot escape a
 * quote, so check_batch_text must have passed a text before append_batch_quoted gets it.
 */
#include "platform/windows_command_line.h"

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
    // A run of backslashes is written only once the next character is known. For a\"b the count is
    // 1, so 3 backslashes precede the quote: a pair read as one, and one that escapes the quote.
    line.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, '\\');
  line += '"';
}

// Texts cmd.exe cannot carry inside quotes.
std::expected<void, std::string> check_batch_text(std::string_view text) {
  // The explicit length 5 keeps the NUL in the set; without it the set would end before it.
  if (text.find_first_of(std::string_view("%\"\r\n\0", 5)) == std::string_view::npos) return {};
  return std::unexpected(
      "an argument of a batch file cannot hold a percent sign, a quote or a line break");
}

void append_batch_quoted(std::string& line, std::string_view text) {
  line += '"';
  line += text;
  std::size_t trailing = 0;
  while (trailing < text.size() && text[text.size() - 1 - trailing] == '\\') ++trailing;
  line.append(trailing, '\\');
  line += '"';
}

}  // namespace

std::expected<std::string, std::string> batch_file_arguments(std::string_view batch_file,
                                                             const std::vector<std::string>& args) {
  if (batch_file.empty()) return std::unexpected("no program to start");
  if (auto ok = check_batch_text(batch_file); !ok) return std::unexpected(ok.error());
  for (const auto& arg : args) {
    if (auto ok = check_batch_text(arg); !ok) return std::unexpected(ok.error());
  }
  // With /s, cmd.exe drops the outer pair of quotes and runs the rest as
  // it stands; /d keeps AutoRun commands from the registry out.
  std::string line = "/d /s /c \"";
  append_batch_quoted(line, batch_file);
  for (const auto& arg : args) {
    line += ' ';
    append_batch_quoted(line, arg);
  }
  // Closes the outer pair: x.cmd with the argument a gives /d /s /c ""x.cmd" "a"".
  line += '"';
  return line;
}

std::expected<std::string, std::string> windows_command_line(std::string_view program,
                                                             const std::vector<std::string>& args) {
  if (program.empty()) return std::unexpected("no program to start");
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
