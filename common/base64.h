#pragma once
// Standard Base64 (RFC 4648 alphabet with "+" and "/", "=" padding, no line
// breaks): keys and signatures are decoded, skin assets encoded.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tvq::common {

std::string encode_base64(std::string_view bytes);
// Appends the encoding to `out` (a data URL's prefix, say) without a copy.
void append_base64(std::string& out, std::string_view bytes);

// The URL-safe alphabet ("-" and "_" for "+" and "/") without padding, for
// values that travel in addresses unescaped.
std::string encode_base64url_unpadded(std::string_view bytes);

// The decoded bytes, or nothing for any character outside the alphabet,
// a misplaced "=" or an impossible length. Trailing "=" may be left out.
std::optional<std::string> decode_base64(std::string_view text);

// The same, strictly: the padding must be there and canonical (the length a
// multiple of four), the unused bits zero, and nothing outside the
// alphabet, white space and line breaks included. For material where two
// spellings of one value must not both pass.
std::optional<std::string> decode_base64_strict(std::string_view text);

}  // namespace tvq::common
