/*
 * Forwards escaping to the log writer's functions and adds the quoted and optional forms. The
 * `log::` prefix is needed: without it the same-named functions would call themselves.
 */
#include "records/debug_text.h"

#include "logging/one_line.h"

namespace tvq::records {

void append_escaped_controls(std::string& out, std::string_view text) { log::append_escaped_controls(out, text); }

std::string escaped_controls(std::string_view text) { return log::escaped_controls(text); }

void append_debug_quoted(std::string& out, std::string_view text) {
  out += '"';
  log::append_escaped_controls(out, text, true);
  out += '"';
}

std::string debug_quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  append_debug_quoted(out, text);
  return out;
}

std::string debug_optional_quoted(const std::optional<std::string>& text) {
  // Keeps a missing text apart from an empty one, which gives `Some("")`.
  if (!text) return "None";
  std::string out = "Some(";
  append_debug_quoted(out, *text);
  out += ')';
  return out;
}

}  // namespace tvq::records
