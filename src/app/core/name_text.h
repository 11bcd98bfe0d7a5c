#pragma once
// Turning bytes and outside texts into safe parts of file names.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tvq::app {

// Appends two lower-case hexadecimal digits per byte.
void hex_encode_lower(std::span<const std::uint8_t> bytes, std::string& out);

// Appends the text with every character other than an ASCII letter or
// digit, "-", "." or "_" replaced by one "_" (one per character, however
// many bytes it has; an invalid byte counts as one character).
void sanitize_name_component(std::string_view text, std::string& out);

}  // namespace tvq::app
