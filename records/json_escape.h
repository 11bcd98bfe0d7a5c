#pragma once
// The escapes of a JSON string without its quotes, for a string written in
// pieces (a skin payload's style sheet of many megabytes is never joined).
// append_json_string (json_writer.h) is the quoted form.

#include <string>
#include <string_view>

namespace tvq::records {

void append_json_escaped(std::string& out, std::string_view text);

}  // namespace tvq::records
