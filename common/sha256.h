#pragma once
// Streaming SHA-256 over the system's crypto library: OpenSSL on Linux and
// macOS, BCrypt on Windows (Debian has no mingw OpenSSL). Bytes are fed in
// pieces, so a package of gigabytes never sits in memory.

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace tvq::common {

class Sha256 {
 public:
  // Fails only when the crypto library refuses to start a hash.
  static std::expected<Sha256, std::string> start();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  ~Sha256();

  std::expected<void, std::string> update(std::string_view bytes);
  // The digest as 64 lower-case hexadecimal digits; the hash is spent after.
  std::expected<std::string, std::string> finish_hex();

  struct State;

 private:
  explicit Sha256(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The digest of bytes already in memory.
std::expected<std::string, std::string> sha256_hex(std::string_view bytes);

// Lower-case hexadecimal digits of raw bytes.
std::string hex_digits(std::string_view bytes);

}  // namespace tvq::common
