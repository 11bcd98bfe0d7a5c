#pragma once
// Streaming digests over the system's crypto library: OpenSSL on Linux and
// macOS, BCrypt on Windows (Debian has no mingw OpenSSL). Bytes are fed in
// pieces, so a package of gigabytes never sits in memory. SHA-256 checks
// packages and files; SHA-1 only names skin payloads, where both builds must
// agree on the same text.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace tvq::common {

enum class DigestKind : std::uint8_t { sha1, sha256 };

class Digest {
 public:
  // Fails only when the crypto library refuses to start a hash.
  static std::expected<Digest, std::string> start(DigestKind kind);
  Digest(Digest&&) noexcept;
  Digest& operator=(Digest&&) noexcept;
  ~Digest();

  std::expected<void, std::string> update(std::string_view bytes);
  // The digest as lower-case hexadecimal digits (40 for SHA-1, 64 for
  // SHA-256); the hash is spent after.
  std::expected<std::string, std::string> finish_hex();

  struct State;

 private:
  explicit Digest(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// "SHA-1" or "SHA-256", for messages.
std::string_view digest_name(DigestKind kind);

// Digests of bytes already in memory.
std::expected<std::string, std::string> sha256_hex(std::string_view bytes);
std::expected<std::string, std::string> sha1_hex(std::string_view bytes);
// The 32 raw bytes of a SHA-256 digest.
std::expected<std::string, std::string> sha256_raw(std::string_view bytes);

// Lower-case hexadecimal digits of raw bytes.
std::string hex_digits(std::string_view bytes);

}  // namespace tvq::common
