#pragma once
// Small UTF-8 helpers for texts that come from the file system or the
// environment, where bytes are not guaranteed to be valid UTF-8.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tvq::common {

bool is_valid_utf8(std::string_view text);

// Nothing for valid UTF-8; otherwise where the first invalid sequence
// starts and how long it is: "invalid utf-8 sequence of {} bytes from index
// {}", or "incomplete utf-8 byte sequence from index {}" when the text ends
// inside a sequence that was valid so far.
std::optional<std::string> utf8_error_text(std::string_view text);

// The text with every invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view text);

// Decodes the code point at `pos` of a valid UTF-8 text and moves `pos`
// past it. An invalid byte decodes as U+FFFD and is skipped alone.
char32_t next_code_point(std::string_view text, std::size_t& pos);

// True when the text holds a character below U+0020 or in U+007F..U+009F.
bool holds_control_character(std::string_view text);

// The Unicode White_Space property.
bool is_unicode_whitespace(char32_t c);

// The text without leading and trailing Unicode white space.
std::string_view trim_unicode(std::string_view text);

// The words of a text split at runs of Unicode white space (none at either
// end), as views into it.
std::vector<std::string_view> split_unicode_whitespace(std::string_view text);

// ASCII letters lower-cased; every other byte kept.
std::string ascii_lower(std::string_view text);

}  // namespace tvq::common
