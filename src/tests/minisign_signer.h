#pragma once
// A throwaway minisign signer for tests: a fresh Ed25519 key made on each
// run, the public-key file and signature files it would write. Nothing
// secret is ever stored. The key operations come from the build's crypto
// library (src/tests/signer/).

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/base64.h"

namespace tvq::testing {

namespace signer_crypto {
// A new Ed25519 key: its 32-byte seed.
std::string new_seed();
std::string public_key(std::string_view seed);
std::string sign(std::string_view seed, std::string_view message);
std::string blake2b512(std::string_view bytes);
}  // namespace signer_crypto

inline std::string base64(std::string_view bytes) { return common::encode_base64(bytes); }

class MinisignSigner {
 public:
  enum class Form { Prehashed, Legacy };

  explicit MinisignSigner(std::array<std::uint8_t, 8> key_id = {1, 2, 3, 4, 5, 6, 7, 8})
      : key_id_(key_id), seed_(signer_crypto::new_seed()) {}

  std::string public_key_bytes() const { return signer_crypto::public_key(seed_); }

  std::string key_id_hex() const {
    std::string out;
    for (int i = 7; i >= 0; --i) {
      static constexpr char digits[] = "0123456789ABCDEF";
      out += digits[key_id_[static_cast<std::size_t>(i)] >> 4];
      out += digits[key_id_[static_cast<std::size_t>(i)] & 0xF];
    }
    return out;
  }

  std::string key_id_bytes() const { return std::string(reinterpret_cast<const char*>(key_id_.data()), 8); }

  // The public-key file, as `minisign -G` writes it.
  std::string public_key_file() const {
    return "untrusted comment: minisign public key " + key_id_hex() + "\n" +
           base64("Ed" + key_id_bytes() + public_key_bytes()) + "\n";
  }
  // The build configuration's form of the key.
  std::string public_key_config() const { return base64(public_key_file()); }

  // The signature file for `bytes`.
  std::string sign(std::string_view bytes, Form form = Form::Prehashed,
                   std::string_view trusted_comment = "timestamp:1 file:package") const {
    const std::string message = form == Form::Prehashed ? blake2b(bytes) : std::string(bytes);
    const std::string signature = signer_crypto::sign(seed_, message);
    const std::string global = signer_crypto::sign(seed_, signature + std::string(trusted_comment));
    return "untrusted comment: signature from a test key\n" +
           base64(std::string(form == Form::Prehashed ? "ED" : "Ed") + key_id_bytes() + signature) + "\n" +
           "trusted comment: " + std::string(trusted_comment) + "\n" + base64(global) + "\n";
  }

  static std::string blake2b(std::string_view bytes) { return signer_crypto::blake2b512(bytes); }

 private:
  std::array<std::uint8_t, 8> key_id_;
  std::string seed_;
};

}  // namespace tvq::testing
