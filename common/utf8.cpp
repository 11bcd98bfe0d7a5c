/*
 * Checks, decodes and repairs UTF-8, with helpers for white space, control characters and ASCII
 * case. lead_bounds and valid_prefix hold the validity rules, and validation, error text, lossy
 * copy and next_code_point all go through them, so they agree on what is valid. The white space
 * and control character scans step with next_code_point, which moves forward even on a bad byte.
 */
#include "common/utf8.h"

#include <cstddef>
#include <cstdint>

#include <fmt/format.h>

namespace tvq::common {
namespace {

// What a lead byte starts: the sequence's width (0 for a byte that starts
// none) and the range its second byte must fall in (overlong forms,
// surrogates and values above U+10FFFF are invalid).
struct LeadBounds {
  std::size_t width = 0;
  std::uint8_t low = 0x80, high = 0xBF;
};

LeadBounds lead_bounds(std::uint8_t lead) {
  if (lead < 0x80) return {1};
  // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII.
  if (lead >= 0xC2 && lead <= 0xDF) return {2};
  if (lead >= 0xE0 && lead <= 0xEF) {
    // After 0xE0 a second byte below 0xA0 would encode a value under U+0800, which fits two bytes;
    // after 0xED one above 0x9F would give a surrogate.
    return {3, static_cast<std::uint8_t>(lead == 0xE0 ? 0xA0 : 0x80), static_cast<std::uint8_t>(lead == 0xED ? 0x9F : 0xBF)};
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    // 0xF0 needs at least 0x90 to reach U+10000, and 0xF4 at most 0x8F to stay within U+10FFFF.
    return {4, static_cast<std::uint8_t>(lead == 0xF0 ? 0x90 : 0x80), static_cast<std::uint8_t>(lead == 0xF4 ? 0x8F : 0xBF)};
  }
  return {};
}

// How many bytes from `pos` on form a valid prefix of the sequence there
// (the whole sequence when it is valid), never past the text's end.
std::size_t valid_prefix(std::string_view text, std::size_t pos, const LeadBounds& bounds) {
  // The lead byte counts as valid already, so bounds must have a width above 0. E2 82 41 returns
  // 2, as 41 is no continuation byte.
  std::size_t i = 1;
  for (; i < bounds.width && pos + i < text.size(); ++i) {
    const auto next = static_cast<std::uint8_t>(text[pos + i]);
    const bool fits = i == 1 ? (next >= bounds.low && next <= bounds.high) : (next >= 0x80 && next <= 0xBF);
    if (!fits) break;
  }
  return i;
}

// Length of the valid sequence starting at `pos`, or 0 when it is invalid.
std::size_t sequence_length(std::string_view text, std::size_t pos) {
  const LeadBounds bounds = lead_bounds(static_cast<std::uint8_t>(text[pos]));
  if (bounds.width == 0) return 0;
  return valid_prefix(text, pos, bounds) == bounds.width ? bounds.width : 0;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t length = sequence_length(text, pos);
    if (length == 0) return false;
    pos += length;
  }
  return true;
}

std::optional<std::string> utf8_error_text(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const LeadBounds bounds = lead_bounds(static_cast<std::uint8_t>(text[pos]));
    if (bounds.width == 0) return fmt::format("invalid utf-8 sequence of 1 bytes from index {}", pos);
    const std::size_t valid = valid_prefix(text, pos, bounds);
    if (valid == bounds.width) {
      pos += valid;
    } else if (pos + valid == text.size()) {
      // Reached only when the bytes ran out, since a byte that does not fit still lies before the
      // end. The text E2 82 ends here; E2 82 41 is reported below with 2 bytes.
      return fmt::format("incomplete utf-8 byte sequence from index {}", pos);
    } else {
      return fmt::format("invalid utf-8 sequence of {} bytes from index {}", valid, pos);
    }
  }
  return std::nullopt;
}

std::string utf8_lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t length = sequence_length(text, pos);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      // Moves on by one byte, so E2 82 41 gives two U+FFFD and then "A".
      ++pos;
    } else {
      out.append(text.substr(pos, length));
      pos += length;
    }
  }
  return out;
}

bool holds_control_character(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    // Testing bytes would be wrong: U+00C0 is C3 80, and its second byte looks like a control
    // character.
    const char32_t c = next_code_point(text, pos);
    if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) return true;
  }
  return false;
}

char32_t next_code_point(std::string_view text, std::size_t& pos) {
  // pos must lie inside the text, as the byte there is read without a check.
  const std::size_t length = sequence_length(text, pos);
  if (length == 0) {
    ++pos;
    return U'\uFFFD';
  }
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[pos + i]); };
  char32_t c;
  switch (length) {
    case 1:
      c = byte(0);
      break;
    case 2:
      c = (char32_t(byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
      break;
    case 3:
      // E2 82 AC gives 0x2000 | 0x80 | 0x2C = 0x20AC.
      c = (char32_t(byte(0) & 0x0F) << 12) | (char32_t(byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
      break;
    default:
      c = (char32_t(byte(0) & 0x07) << 18) | (char32_t(byte(1) & 0x3F) << 12) |
          (char32_t(byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
      break;
  }
  pos += length;
  return c;
}

bool is_unicode_whitespace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

std::string_view trim_unicode(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    if (!is_unicode_whitespace(next_code_point(text, next))) break;
    begin = next;
  }
  std::size_t end = begin;
  // Reading forward avoids decoding backwards: end moves behind each character that is not white
  // space, so the last one decides. Text of white space only leaves end at begin and gives an
  // empty view.
  for (std::size_t pos = begin; pos < text.size();) {
    if (!is_unicode_whitespace(next_code_point(text, pos))) end = pos;
  }
  return text.substr(begin, end - begin);
}

std::vector<std::string_view> split_unicode_whitespace(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t word_start = std::string_view::npos;
  for (std::size_t pos = 0; pos < text.size();) {
    // Keeps the character's start, since next_code_point moves pos past it and a word has to end
    // before the space.
    const std::size_t at = pos;
    const bool space = is_unicode_whitespace(next_code_point(text, pos));
    if (space && word_start != std::string_view::npos) {
      words.push_back(text.substr(word_start, at - word_start));
      word_start = std::string_view::npos;
    } else if (!space && word_start == std::string_view::npos) {
      word_start = at;
    }
  }
  if (word_start != std::string_view::npos) words.push_back(text.substr(word_start));
  return words;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Bytes from 0x80 up are untouched, so valid UTF-8 stays valid.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace tvq::common
