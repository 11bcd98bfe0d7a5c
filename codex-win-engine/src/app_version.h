#pragma once
// Dotted Codex versions as four numbers and as one sortable 64-bit key.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tvq::win_engine {

// One to four dot-separated unsigned decimal parts (an optional leading
// '+'), missing trailing parts 0; nothing otherwise.
std::optional<std::array<std::uint64_t, 4>> parse_dotted_version(std::string_view text);

// Each part clamped to 65535, first part in the top 16 bits; 0 when the text
// is not a dotted version. Comparing keys compares versions part by part.
std::uint64_t version_key(std::string_view text);

}  // namespace tvq::win_engine
