#pragma once
// Texts kept on one line: every control character written out, so no text
// can break a log line or hide in it. The log writer passes every message
// through here; records' debugging prints use the same escapes.

#include <string>
#include <string_view>

namespace tvq::log {

// Appends `text` with its control characters (C0, DEL and C1) escaped:
// "\n", "\r", "\t" and "\0" by name, the others as "\u{1b}". Everything
// else, Chinese included, stays as it is; quotes and backslashes too unless
// `escape_quoting` asks for a backslash before each.
void append_escaped_controls(std::string& out, std::string_view text, bool escape_quoting = false);
std::string escaped_controls(std::string_view text);

// True when `text` holds a character append_escaped_controls would escape.
bool has_control_characters(std::string_view text);

}  // namespace tvq::log
