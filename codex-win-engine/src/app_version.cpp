#include "codex-win-engine/src/app_version.h"

#include <algorithm>
#include <charconv>

#include "common/utf8.h"

namespace tvq::win_engine {
namespace {

std::optional<std::uint64_t> parse_part(std::string_view piece) {
  if (piece.starts_with('+')) piece.remove_prefix(1);
  if (piece.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  if (error != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::array<std::uint64_t, 4>> parse_dotted_version(std::string_view text) {
  text = common::trim_unicode(text);
  std::array<std::uint64_t, 4> parts{};
  std::size_t count = 0;
  for (;;) {
    const auto dot = text.find('.');
    if (count == parts.size()) return std::nullopt;
    const auto part = parse_part(text.substr(0, dot));
    if (!part) return std::nullopt;
    parts[count++] = *part;
    if (dot == std::string_view::npos) return parts;
    text.remove_prefix(dot + 1);
  }
}

std::uint64_t version_key(std::string_view text) {
  const auto parts = parse_dotted_version(text);
  if (!parts) return 0;
  std::uint64_t key = 0;
  for (const std::uint64_t part : *parts) key = (key << 16) | std::min<std::uint64_t>(part, 65535);
  return key;
}

}  // namespace tvq::win_engine
