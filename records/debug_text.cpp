#include "records/debug_text.h"

#include <fmt/format.h>

namespace tvq::records {
namespace {

void append_escaped(std::string& out, std::string_view text, bool escape_quoting) {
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
    if (byte < 0x20 || byte == 0x7f) {
      out += fmt::format("\\u{{{:x}}}", byte);
    } else if (byte == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      // U+0080..U+009F: two bytes in UTF-8.
      out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[i + 1]));
      ++i;
    } else {
      out += static_cast<char>(byte);
    }
  }
}

}  // namespace

void append_escaped_controls(std::string& out, std::string_view text) { append_escaped(out, text, false); }

std::string escaped_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_escaped(out, text, false);
  return out;
}

void append_debug_quoted(std::string& out, std::string_view text) {
  out += '"';
  append_escaped(out, text, true);
  out += '"';
}

std::string debug_quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  append_debug_quoted(out, text);
  return out;
}

std::string debug_optional_quoted(const std::optional<std::string>& text) {
  if (!text) return "None";
  std::string out = "Some(";
  append_debug_quoted(out, *text);
  out += ')';
  return out;
}

}  // namespace tvq::records
