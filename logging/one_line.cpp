/*
 * Escapes control characters byte by byte while leaving other UTF-8 text intact. Detection and
 * escaping agree on what a control character is, and format_line relies on that: if escaped text
 * still tested positive, its recursion would not end.
 */
#include "logging/one_line.h"

#include <fmt/format.h>

namespace tvq::log {
namespace {

// U+0080..U+009F: two bytes in UTF-8, the first 0xc2.
bool is_c1_at(std::string_view text, std::size_t i) {
  // A 0xc2 as the last byte has no partner and passes as ordinary text.
  if (static_cast<unsigned char>(text[i]) != 0xc2 || i + 1 >= text.size()) return false;
  const auto next = static_cast<unsigned char>(text[i + 1]);
  return next >= 0x80 && next <= 0x9f;
}

bool is_c0_or_del(unsigned char byte) { return byte < 0x20 || byte == 0x7f; }

}  // namespace

void append_escaped_controls(std::string& out, std::string_view text, bool escape_quoting) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    switch (byte) {
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\0': out += "\\0"; continue;
      case '"':
      case '\\':
        if (escape_quoting) out += '\\';
        out += static_cast<char>(byte);
        continue;
      default: break;
    }
    if (is_c0_or_del(byte)) {
      out += fmt::format("\\u{{{:x}}}", byte);
    } else if (is_c1_at(text, i)) {
      out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[i + 1]));
      ++i;
    } else {
      out += static_cast<char>(byte);
    }
  }
}

std::string escaped_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_escaped_controls(out, text);
  return out;
}

bool has_control_characters(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (is_c0_or_del(static_cast<unsigned char>(text[i])) || is_c1_at(text, i)) return true;
  }
  return false;
}

}  // namespace tvq::log
