#pragma once
// Ed25519 verification and the BLAKE2b-512 digest the minisign check runs
// on, from the build's crypto library: OpenSSL where the system has it,
// libsodium on Windows (BCrypt has neither).

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tvq::app::signature_primitives {

bool ed25519_verify(const std::array<std::uint8_t, 32>& public_key, const std::array<std::uint8_t, 64>& signature,
                    std::string_view message);

// The BLAKE2b-512 digest, fed in pieces.
class Blake2b512 {
 public:
  Blake2b512();
  ~Blake2b512();
  Blake2b512(const Blake2b512&) = delete;
  Blake2b512& operator=(const Blake2b512&) = delete;
  void update(std::string_view bytes);
  // The 64 bytes, or nothing when the library failed.
  std::optional<std::string> finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tvq::app::signature_primitives
