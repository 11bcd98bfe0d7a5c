#include "common/win32/bcrypt_support.h"

#include <gtest/gtest.h>

#include <cstring>

#include "common/base64.h"
#include "common/pem.h"
#include "src/tests/relay_seal.h"
#include "testing/relay_vectors.h"

namespace tvq::test {
namespace {

namespace bcrypt = common::bcrypt;

// crypt32's reading of a SubjectPublicKeyInfo PEM.
bool decode_public_key_info(const std::string& pem, bcrypt::LocalMemory& info) {
  auto block = common::read_single_pem_block(pem);
  if (!block || block->label != "PUBLIC KEY") return false;
  return CryptDecodeObjectEx(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO, reinterpret_cast<const BYTE*>(block->der.data()),
                             static_cast<DWORD>(block->der.size()), CRYPT_DECODE_ALLOC_FLAG, nullptr, &info.pointer,
                             &info.size) != 0;
}

std::string oaep_sha256_wrap(const std::string& public_pem, std::string key_bytes) {
  bcrypt::LocalMemory info;
  EXPECT_TRUE(decode_public_key_info(public_pem, info)) << "the public key does not parse";
  if (!info.pointer) return {};
  bcrypt::Key rsa;
  if (!CryptImportPublicKeyInfoEx2(X509_ASN_ENCODING, static_cast<CERT_PUBLIC_KEY_INFO*>(info.pointer), 0, nullptr,
                                   &rsa.handle)) {
    ADD_FAILURE() << bcrypt::last_error_text("cannot import the public key");
    return {};
  }
  BCRYPT_OAEP_PADDING_INFO padding{const_cast<wchar_t*>(BCRYPT_SHA256_ALGORITHM), nullptr, 0};
  auto* in = reinterpret_cast<PUCHAR>(key_bytes.data());
  const auto in_size = static_cast<ULONG>(key_bytes.size());
  ULONG size = 0;
  NTSTATUS status = BCryptEncrypt(rsa.handle, in, in_size, &padding, nullptr, 0, nullptr, 0, &size, BCRYPT_PAD_OAEP);
  EXPECT_TRUE(BCRYPT_SUCCESS(status)) << bcrypt::status_text("RSA-OAEP size", status);
  std::string wrapped(size, '\0');
  status = BCryptEncrypt(rsa.handle, in, in_size, &padding, nullptr, 0, reinterpret_cast<PUCHAR>(wrapped.data()), size,
                         &size, BCRYPT_PAD_OAEP);
  EXPECT_TRUE(BCRYPT_SUCCESS(status)) << bcrypt::status_text("RSA-OAEP", status);
  wrapped.resize(size);
  return wrapped;
}

// The ciphertext followed by its 16-byte tag.
std::string gcm_seal(std::string key, std::string nonce, std::string_view plaintext) {
  bcrypt::Algorithm algorithm;
  NTSTATUS status = BCryptOpenAlgorithmProvider(&algorithm.handle, BCRYPT_AES_ALGORITHM, nullptr, 0);
  EXPECT_TRUE(BCRYPT_SUCCESS(status)) << bcrypt::status_text("AES", status);
  status = BCryptSetProperty(algorithm.handle, BCRYPT_CHAINING_MODE,
                             reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(BCRYPT_CHAIN_MODE_GCM)),
                             sizeof(BCRYPT_CHAIN_MODE_GCM), 0);
  EXPECT_TRUE(BCRYPT_SUCCESS(status)) << bcrypt::status_text("GCM", status);
  bcrypt::Key handle;
  status = BCryptGenerateSymmetricKey(algorithm.handle, &handle.handle, nullptr, 0, reinterpret_cast<PUCHAR>(key.data()),
                                      static_cast<ULONG>(key.size()), 0);
  EXPECT_TRUE(BCRYPT_SUCCESS(status)) << bcrypt::status_text("AES key", status);
  std::string tag(16, '\0');
  BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info;
  BCRYPT_INIT_AUTH_MODE_INFO(info);
  info.pbNonce = reinterpret_cast<PUCHAR>(nonce.data());
  info.cbNonce = static_cast<ULONG>(nonce.size());
  info.pbTag = reinterpret_cast<PUCHAR>(tag.data());
  info.cbTag = static_cast<ULONG>(tag.size());
  // One spare byte each: BCrypt wants real buffers even for an empty text.
  std::string input(plaintext);
  input.push_back('\0');
  std::string sealed(input.size(), '\0');
  ULONG written = 0;
  status = BCryptEncrypt(handle.handle, reinterpret_cast<PUCHAR>(input.data()), static_cast<ULONG>(plaintext.size()),
                         &info, nullptr, 0, reinterpret_cast<PUCHAR>(sealed.data()),
                         static_cast<ULONG>(plaintext.size()), &written, 0);
  EXPECT_TRUE(BCRYPT_SUCCESS(status)) << bcrypt::status_text("AES-GCM", status);
  sealed.resize(written);
  return sealed + tag;
}

}  // namespace

std::string random_bytes(std::size_t count) {
  std::string bytes(count, '\0');
  const NTSTATUS status = BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(bytes.data()), static_cast<ULONG>(count),
                                          BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  EXPECT_TRUE(BCRYPT_SUCCESS(status)) << bcrypt::status_text("random bytes", status);
  return bytes;
}

records::EncryptedBundle seal_for(const std::string& public_pem, std::string_view plaintext, const SealShape& shape) {
  const std::string aes_key = random_bytes(shape.key_bytes);
  const std::string iv = random_bytes(shape.iv_bytes);
  const std::string wrapped = oaep_sha256_wrap(public_pem, aes_key);
  // A key of another length still seals with a proper AES-256 key: the
  // reader must refuse it on its length alone. BCrypt's GCM takes 12-byte
  // nonces only, so a bundle with another nonce length is sealed under its
  // first 12 bytes: the reader must refuse that length before opening.
  const std::string cipher_key = shape.key_bytes == 32 ? aes_key : random_bytes(32);
  std::string nonce = iv;
  nonce.resize(12, '\0');
  std::string sealed = gcm_seal(cipher_key, nonce, plaintext);
  if (shape.flip_ciphertext_byte) sealed[0] = static_cast<char>(sealed[0] ^ 0x01);
  return {common::encode_base64(wrapped), common::encode_base64(iv), common::encode_base64(sealed)};
}

std::string ec_private_pem() {
  return common::write_pem("PRIVATE KEY", common::decode_base64(testing::vectors::p256_pkcs8).value_or(""));
}

// BCrypt and crypt32 have no PKCS#8 encryption; the reader refuses this
// block on its label alone, so the key's own body under that label stands in.
std::string encrypted_private_pem(const std::string& private_pem) {
  auto block = common::read_single_pem_block(private_pem);
  EXPECT_TRUE(block) << "the private key is not one PEM block";
  return block ? common::write_pem("ENCRYPTED PRIVATE KEY", block->der.view()) : std::string();
}

std::optional<PublicKeyShape> public_key_shape(const std::string& public_pem) {
  bcrypt::LocalMemory info;
  if (!decode_public_key_info(public_pem, info)) return std::nullopt;
  const auto* key = static_cast<const CERT_PUBLIC_KEY_INFO*>(info.pointer);
  PublicKeyShape shape;
  shape.rsa = key->Algorithm.pszObjId != nullptr && std::strcmp(key->Algorithm.pszObjId, szOID_RSA_RSA) == 0;
  if (!shape.rsa) return shape;
  bcrypt::LocalMemory blob;
  if (!CryptDecodeObjectEx(X509_ASN_ENCODING, RSA_CSP_PUBLICKEYBLOB, key->PublicKey.pbData, key->PublicKey.cbData,
                           CRYPT_DECODE_ALLOC_FLAG, nullptr, &blob.pointer, &blob.size) ||
      blob.size < sizeof(PUBLICKEYSTRUC) + sizeof(RSAPUBKEY)) {
    return std::nullopt;
  }
  RSAPUBKEY header;
  std::memcpy(&header, static_cast<const BYTE*>(blob.pointer) + sizeof(PUBLICKEYSTRUC), sizeof header);
  shape.bits = header.bitlen;
  shape.exponent = header.pubexp;
  return shape;
}

}  // namespace tvq::test
