#pragma once
// The relay stand-in's own crypto, apart from the code under test: sealing
// bundles as the relay does (RSA-OAEP-SHA-256 around a fresh AES-256-GCM
// key) and reading a public key's shape. Natively over OpenSSL
// (relay_seal/relay_seal_openssl.cpp), on Windows over BCrypt and crypt32
// (relay_seal/relay_seal_bcrypt.cpp). Failures are test failures.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "records/relay_sign_in_records.h"

namespace tvq::test {

// What a sealed bundle is made of; the defaults make a sound one.
struct SealShape {
  std::size_t key_bytes = 32;
  std::size_t iv_bytes = 12;
  bool flip_ciphertext_byte = false;
};

std::string random_bytes(std::size_t count);

// `plaintext` sealed for the holder of `public_pem`.
records::EncryptedBundle seal_for(const std::string& public_pem, std::string_view plaintext,
                                  const SealShape& shape = {});

struct PublicKeyShape {
  bool rsa = false;
  unsigned bits = 0;
  unsigned long exponent = 0;
};

// A P-256 key as an unencrypted PKCS#8 PEM ("PRIVATE KEY").
std::string ec_private_pem();
// An "ENCRYPTED PRIVATE KEY" PEM of `private_pem`'s key.
std::string encrypted_private_pem(const std::string& private_pem);

// A SubjectPublicKeyInfo PEM's algorithm, size and (RSA) public exponent;
// nothing when it does not parse.
std::optional<PublicKeyShape> public_key_shape(const std::string& public_pem);

}  // namespace tvq::test
