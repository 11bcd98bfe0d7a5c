#pragma once
// Unsigned decimal numbers in outside texts (HTTP lengths, bundle build
// numbers), read as strictly as Rust's u64 parse: at most one leading "+",
// then one or more ASCII digits, and a value that fits 64 bits.

#include <cstdint>
#include <optional>
#include <string_view>

namespace tvq::common {

std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text);

}  // namespace tvq::common
