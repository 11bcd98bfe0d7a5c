#pragma once
// RSA over the system's crypto library (OpenSSL on Linux and macOS, BCrypt
// with crypt32's DER encoders on Windows): key pairs in their standard DER
// forms (PKCS#8 and SubjectPublicKeyInfo, never a library's own blob) and
// RSA-OAEP with SHA-256. Failure texts name the step and the library's
// status, never key material.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "common/secret_bytes.h"

namespace tvq::common {

struct RsaKeyPair {
  SecretBytes pkcs8_der;  // PrivateKeyInfo of an rsaEncryption key
  std::string spki_der;   // SubjectPublicKeyInfo
};

enum class RsaKeyPairStep : std::uint8_t { generate, encode_private, encode_public };

struct RsaKeyPairError {
  RsaKeyPairStep step;
  std::string text;
};

// A fresh two-prime key of `bits` bits with the public exponent 65537.
std::expected<RsaKeyPair, RsaKeyPairError> generate_rsa_key_pair(unsigned bits);

class RsaPrivateKey {
 public:
  // An unencrypted PKCS#8 rsaEncryption key whose components agree with
  // each other; nothing may follow the DER.
  static std::expected<RsaPrivateKey, std::string> from_pkcs8_der(std::string_view der);
  RsaPrivateKey(RsaPrivateKey&&) noexcept;
  RsaPrivateKey& operator=(RsaPrivateKey&&) noexcept;
  ~RsaPrivateKey();

  // RSA-OAEP, SHA-256 as the hash and for MGF1, empty label.
  std::expected<SecretBytes, std::string> decrypt_oaep_sha256(std::string_view ciphertext) const;

  struct State;

 private:
  explicit RsaPrivateKey(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace tvq::common
