/*
 * Turns bytes into hexadecimal digits and free text into plain ASCII, appending to the caller's
 * string so that a name can be built in pieces.
 */
#include "src/app/core/name_text.h"

#include "common/utf8.h"

namespace tvq::app {

void hex_encode_lower(std::span<const std::uint8_t> bytes, std::string& out) {
  static constexpr char digits[] = "0123456789abcdef";
  out.reserve(out.size() + bytes.size() * 2);
  for (const std::uint8_t byte : bytes) {
    out += digits[byte >> 4];
    out += digits[byte & 0x0F];
  }
}

void sanitize_name_component(std::string_view text, std::string& out) {
  // Work on characters, not bytes: invalid bytes become U+FFFD first.
  const std::string valid = common::utf8_lossy(text);
  for (std::size_t i = 0; i < valid.size();) {
    const auto lead = static_cast<unsigned char>(valid[i]);
    // The lead byte gives the character's length, which holds only because the text is valid UTF-8
    // by now. "é" is C3 A9: C3 is below E0, so both bytes are passed and one "_" is added.
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    const char c = valid[i];
    const bool keep = length == 1 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                      (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_');
    out += keep ? c : '_';
    i += length;
  }
}

}  // namespace tvq::app
