#pragma once
// Standard Base64 (RFC 4648 alphabet) decoding for keys and signatures.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tvq::app {

// The decoded bytes, or nothing for any character outside the alphabet,
// a misplaced "=" or an impossible length. Trailing "=" may be left out.
std::optional<std::string> decode_base64(std::string_view text);

}  // namespace tvq::app
