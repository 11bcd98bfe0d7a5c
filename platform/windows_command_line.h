#pragma once
// The command line of a Windows process: CreateProcessW takes one string and
// the started program splits it back into arguments by the rules of
// CommandLineToArgvW (and the C runtime). Built here so that every argument
// arrives exactly as given. Plain text work, tested on every platform.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tvq::platform {

// The program comes first, always quoted: the first word is read without
// backslash escapes, so a name holding a quote cannot be passed and is
// refused. Every argument is quoted when it is empty or holds a space, tab,
// line feed, vertical tab or quote; inside quotes, backslashes are doubled
// only where a quote (or the closing quote) follows them.
std::expected<std::string, std::string> windows_command_line(std::string_view program,
                                                             const std::vector<std::string>& args);

// What follows "cmd.exe" to run a batch file (".cmd", ".bat") with these
// arguments: "/d /s /c "" + the quoted file and arguments + """. cmd.exe
// reads "&", "|", "^", "<" and ">" outside quotes as its own, so every
// argument is quoted; it expands "%" even inside quotes and has no escape
// for a quote or a line break in a quoted argument, so a text holding one
// of those is refused, never passed. Backslashes before a closing quote are
// doubled for the program the batch file hands its arguments on to.
std::expected<std::string, std::string> batch_file_arguments(std::string_view batch_file,
                                                             const std::vector<std::string>& args);

}  // namespace tvq::platform
