#pragma once
// Texts as a debugging print shows them: on one line, with every control
// character written out (the log writer's own escapes, logging/one_line.h).
// Error messages and log fields quote outside texts through here.

#include <optional>
#include <string>
#include <string_view>

namespace tvq::records {

// Appends `text` with its control characters (C0, DEL and C1) escaped:
// "\n", "\r", "\t" and "\0" by name, the others as "\u{1b}". Everything
// else, quotes, backslashes and Chinese included, stays as it is.
void append_escaped_controls(std::string& out, std::string_view text);
std::string escaped_controls(std::string_view text);

// Appends `text` in double quotes, escaped as above and with its quotes and
// backslashes escaped too.
void append_debug_quoted(std::string& out, std::string_view text);

std::string debug_quoted(std::string_view text);

// "None", or "Some(" the quoted text ")".
std::string debug_optional_quoted(const std::optional<std::string>& text);

}  // namespace tvq::records
