#pragma once
// The page's error reports in the log. The page is outside input: a report
// must not break the log's lines (a forged line would read like ours) nor
// flood the file, so every field is escaped and bounded.

#include <cstddef>
#include <string>
#include <string_view>

#include "records/shell_records.h"

namespace tvq::app {

// Bytes of one escaped field before it is cut.
inline constexpr std::size_t frontend_error_field_limit = 4096;

// The field with its control characters escaped ("\n", "\r", "\t", "\0",
// others as "\u{1b}"); past the limit it is cut at a character boundary and
// ends with "…[truncated from N bytes]", N being the field's own length.
std::string frontend_error_field(std::string_view text);

// "frontend error kind=… message=… stack=… component_stack=…", an absent
// stack being "none": one line, whatever the page sent.
std::string frontend_error_message(const records::FrontendErrorPayload& payload);

}  // namespace tvq::app
