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

}  // namespace tvq::platform
