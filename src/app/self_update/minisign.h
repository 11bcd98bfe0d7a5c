#pragma once
// minisign signatures: the public-key file, the signature file and their
// verification (Ed25519 over the file, or over its BLAKE2b-512 digest in the
// pre-hashed form; then over the signature and the trusted comment).
// Failure texts start with "signature verification failed: ".

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <filesystem>
#include <string>
#include <string_view>

namespace tvq::app {

using MinisignKeyId = std::array<std::uint8_t, 8>;

struct MinisignPublicKey {
  MinisignKeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
  enum class Algorithm : std::uint8_t { Legacy, Prehashed };  // "Ed", "ED"
  Algorithm algorithm = Algorithm::Prehashed;
  MinisignKeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// The key id as minisign prints it: 16 upper-case hexadecimal digits.
std::string key_id_text(const MinisignKeyId& id);

// The two-line public-key file ("untrusted comment: ...", key line).
std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view file_text);
// Base64 of that file, as the build configuration carries the updater key.
std::expected<MinisignPublicKey, std::string> decode_minisign_public_key(std::string_view base64);

// The four-line signature file.
std::expected<MinisignSignature, std::string> parse_minisign_signature(std::string_view file_text);

// Checks the key id, the signature over `bytes` and the trusted comment.
std::expected<void, std::string> verify_minisign(const MinisignPublicKey& key,
                                                 const MinisignSignature& signature,
                                                 std::string_view bytes);
// The next bytes of the signed content into the buffer: how many, 0 at the
// end, or why they could not be read.
using SignedBytesReader = std::function<std::expected<std::size_t, std::string>(char* buffer, std::size_t size)>;

// The same over content read piece by piece (a file held open). A legacy
// signature needs the whole content in memory, so it is refused beyond
// `max_legacy_bytes`.
std::expected<void, std::string> verify_minisign_stream(const MinisignPublicKey& key,
                                                        const MinisignSignature& signature,
                                                        const SignedBytesReader& read,
                                                        std::uint64_t max_legacy_bytes);

}  // namespace tvq::app
