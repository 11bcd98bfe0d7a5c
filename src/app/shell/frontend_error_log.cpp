/*
 * Turns a page's error report into one bounded log line; each field is escaped and cut on its own,
 * so a long message cannot use up the room of the stack behind it.
 */
#include "src/app/shell/frontend_error_log.h"

#include <fmt/format.h>

#include "records/debug_text.h"
#include "common/utf8.h"

namespace tvq::app {

std::string frontend_error_field(std::string_view text) {
  std::string out;
  std::string piece;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    common::next_code_point(text, pos);
    piece.clear();
    records::append_escaped_controls(piece, text.substr(start, pos - start));
    if (out.size() + piece.size() > frontend_error_field_limit) {
      return out + fmt::format("…[truncated from {} bytes]", text.size());
    }
    out += piece;
  }
  return out;
}

std::string frontend_error_message(const records::FrontendErrorPayload& payload) {
  const auto optional_field = [](const std::optional<std::string>& text) {
    return text ? frontend_error_field(*text) : std::string("none");
  };
  return fmt::format("frontend error kind={} message={} stack={} component_stack={}",
                     frontend_error_field(payload.kind), frontend_error_field(payload.message),
                     optional_field(payload.stack), optional_field(payload.component_stack));
}

}  // namespace tvq::app
