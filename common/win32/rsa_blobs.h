#pragma once
// Between BCrypt's RSA key blobs (big-endian fields) and the standard DER
// forms, through CryptoAPI's key blobs (little-endian fields), which are
// what crypt32's RSA coders read and write. Windows only.

#include <windows.h>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "common/secret_bytes.h"

namespace tvq::common::rsa_blobs {

// A BCRYPT_RSAFULLPRIVATE_BLOB's fields, viewing into the blob.
struct FullPrivate {
  ULONG bits = 0;
  std::string_view exponent, modulus, prime1, prime2, exponent1, exponent2, coefficient, private_exponent;
};
std::optional<FullPrivate> split_full_private(std::string_view blob);

// The public exponent as a number, when it fits in 32 bits.
std::optional<DWORD> exponent_word(std::string_view big_endian);

// CryptoAPI's PRIVATEKEYBLOB of the key.
std::expected<SecretBytes, std::string> capi_private(const FullPrivate& key);

// The PKCS#8 (rsaEncryption) and SubjectPublicKeyInfo DER, by crypt32.
std::expected<SecretBytes, std::string> pkcs8_der(const FullPrivate& key);
std::expected<std::string, std::string> spki_der(const FullPrivate& key);

// CryptoAPI's PRIVATEKEYBLOB read by crypt32 from PKCS#8 DER (an
// rsaEncryption key only), or from the PKCS#1 RSAPrivateKey inside it.
std::expected<SecretBytes, std::string> capi_private_of_pkcs8(std::string_view der);
std::expected<SecretBytes, std::string> capi_private_of_pkcs1(std::string_view der);

// BCrypt's RSAPRIVATE blob (exponent, modulus, the two primes) of a
// CryptoAPI PRIVATEKEYBLOB; BCrypt derives the rest again.
std::expected<SecretBytes, std::string> bcrypt_private(std::string_view capi);

}  // namespace tvq::common::rsa_blobs
