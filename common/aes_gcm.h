#pragma once
// AES-256-GCM over the system's crypto library (OpenSSL, or BCrypt on
// Windows).

#include <expected>
#include <string>
#include <string_view>

#include "common/secret_bytes.h"

namespace tvq::common {

inline constexpr std::size_t aes256_key_bytes = 32;
inline constexpr std::size_t gcm_tag_bytes = 16;

// Opens `sealed` (the ciphertext followed by its 16-byte tag) under a
// 32-byte key and the nonce, with no associated data. Any refusal (key or
// nonce size, too short for a tag, a tag that does not match) is a failure;
// no plaintext is given out unless the tag matched.
std::expected<SecretBytes, std::string> aes256_gcm_open(std::string_view key, std::string_view nonce,
                                                        std::string_view sealed);

}  // namespace tvq::common
