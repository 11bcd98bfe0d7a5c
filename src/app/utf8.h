#pragma once
// Small UTF-8 helpers for texts that come from the file system or the
// environment, where bytes are not guaranteed to be valid UTF-8.

#include <string>
#include <string_view>

namespace tvq::app {

bool is_valid_utf8(std::string_view text);

// The text with every invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view text);

// ASCII letters lower-cased; every other byte kept.
std::string ascii_lower(std::string_view text);

}  // namespace tvq::app
