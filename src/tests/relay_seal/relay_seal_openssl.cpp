/*
 * Encrypts a test's payload with a random AES-256-GCM key and wraps that key with RSA-OAEP for a
 * given public key, calling OpenSSL directly. seal_for does both steps and returns the wrapped
 * key, nonce and ciphertext in base64; its SealShape sets the key and nonce lengths and can spoil
 * one ciphertext byte. The other functions write an EC key or a passphrase-protected key as PEM,
 * and read the type, size and exponent of a public key. OpenSSL results are mostly checked with
 * EXPECT, which records a failure and lets the function run on, so a null key needs its own early
 * return.
 */
#include <gtest/gtest.h>

#include <memory>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include "common/base64.h"
#include "src/tests/relay_seal.h"

namespace tvq::test {
namespace {

// The memory BIO reads from the string's own buffer without copying, so pem must stay alive until
// the parse is done. Text that holds no readable public key gives a null pointer, which both
// callers test before use.
std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> public_key_of(const std::string& pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
  return {PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free};
}

}  // namespace

std::string random_bytes(std::size_t count) {
  std::string bytes(count, '\0');
  EXPECT_EQ(RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)), 1);
  return bytes;
}

records::EncryptedBundle seal_for(const std::string& public_pem, std::string_view plaintext, const SealShape& shape) {
  const auto key = public_key_of(public_pem);
  EXPECT_TRUE(key) << "the public key does not parse";
  // EXPECT_TRUE does not leave the function, so this return keeps a null key away from the
  // wrapping calls. The caller gets a bundle with default fields.
  if (!key) return {};
  const std::string aes_key = random_bytes(shape.key_bytes);
  const std::string iv = random_bytes(shape.iv_bytes);

  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> wrap(EVP_PKEY_CTX_new(key.get(), nullptr),
                                                                   &EVP_PKEY_CTX_free);
  std::size_t wrapped_size = 0;
  const auto* key_in = reinterpret_cast<const unsigned char*>(aes_key.data());
  EXPECT_EQ(EVP_PKEY_encrypt_init(wrap.get()), 1);
  // Padding comes first because the two digest setters below are refused unless OAEP is already
  // chosen. Both digests are named since OAEP falls back to SHA-1, and a reader using SHA-256
  // could not unwrap such a key.
  EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(wrap.get(), RSA_PKCS1_OAEP_PADDING), 1);
  EXPECT_EQ(EVP_PKEY_CTX_set_rsa_oaep_md(wrap.get(), EVP_sha256()), 1);
  EXPECT_EQ(EVP_PKEY_CTX_set_rsa_mgf1_md(wrap.get(), EVP_sha256()), 1);
  // With a null output this call only reports the largest size, for example 256 bytes for a
  // 2048-bit key. The second call writes the data and sets the true size, to which the string is
  // then cut.
  EXPECT_EQ(EVP_PKEY_encrypt(wrap.get(), nullptr, &wrapped_size, key_in, aes_key.size()), 1);
  std::string wrapped(wrapped_size, '\0');
  EXPECT_EQ(EVP_PKEY_encrypt(wrap.get(), reinterpret_cast<unsigned char*>(wrapped.data()), &wrapped_size, key_in,
                             aes_key.size()),
            1);
  wrapped.resize(wrapped_size);

  // A key of another length still seals with a proper AES-256 key: the
  // reader must refuse it on its length alone.
  const std::string cipher_key = shape.key_bytes == 32 ? aes_key : random_bytes(32);
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> seal(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  // The cipher is set without key or nonce because the nonce length has to be changed in between.
  // If the nonce were given here, GCM would read its default of 12 bytes whatever shape.iv_bytes
  // says.
  EXPECT_EQ(EVP_EncryptInit_ex(seal.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(EVP_CIPHER_CTX_ctrl(seal.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv.size()), nullptr), 1);
  EXPECT_EQ(EVP_EncryptInit_ex(seal.get(), nullptr, nullptr, reinterpret_cast<const unsigned char*>(cipher_key.data()),
                               reinterpret_cast<const unsigned char*>(iv.data())),
            1);
  // GCM output is as long as its input, and the 16 extra bytes are room to spare. Ten bytes of
  // plaintext give written 10 and tail 0, so the string is cut to 10 and grows to 26 with the tag.
  std::string sealed(plaintext.size() + 16, '\0');
  int written = 0;
  EXPECT_EQ(EVP_EncryptUpdate(seal.get(), reinterpret_cast<unsigned char*>(sealed.data()), &written,
                              reinterpret_cast<const unsigned char*>(plaintext.data()),
                              static_cast<int>(plaintext.size())),
            1);
  int tail = 0;
  EXPECT_EQ(EVP_EncryptFinal_ex(seal.get(), reinterpret_cast<unsigned char*>(sealed.data()) + written, &tail), 1);
  sealed.resize(static_cast<std::size_t>(written + tail));
  char tag[16];
  // The tag exists only once EncryptFinal has run. It is appended to the ciphertext, so the bundle
  // has no separate field for it.
  EXPECT_EQ(EVP_CIPHER_CTX_ctrl(seal.get(), EVP_CTRL_GCM_GET_TAG, 16, tag), 1);
  sealed.append(tag, 16);
  // One changed bit is enough to make the tag check fail on opening. Index 0 exists even for an
  // empty plaintext, because the 16 tag bytes are already in the string.
  if (shape.flip_ciphertext_byte) sealed[0] = static_cast<char>(sealed[0] ^ 0x01);
  return {common::encode_base64(wrapped), common::encode_base64(iv), common::encode_base64(sealed)};
}

namespace {

std::string bio_text(BIO* bio) {
  char* data = nullptr;
  // The pointer leads into the BIO's own buffer, which has no terminating zero. The text is
  // therefore copied by length, and before the caller's BIO is freed.
  const long length = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(length));
}

}  // namespace

std::string ec_private_pem() {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> ec_key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> ec_bio(BIO_new(BIO_s_mem()), &BIO_free);
  // A null cipher writes the PKCS#8 key unencrypted, so a reader fails on the key type and not on
  // a passphrase.
  EXPECT_EQ(PEM_write_bio_PKCS8PrivateKey(ec_bio.get(), ec_key.get(), nullptr, nullptr, 0, nullptr, nullptr), 1);
  return bio_text(ec_bio.get());
}

std::string encrypted_private_pem(const std::string& private_pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> in(BIO_new_mem_buf(private_pem.data(), static_cast<int>(private_pem.size())),
                                               &BIO_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, nullptr),
                                                          &EVP_PKEY_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> enc_bio(BIO_new(BIO_s_mem()), &BIO_free);
  char passphrase[] = "pass";
  // Naming a cipher turns the output into an encrypted PKCS#8 block. The length 4 counts the
  // passphrase without its terminating zero.
  EXPECT_EQ(PEM_write_bio_PKCS8PrivateKey(enc_bio.get(), key.get(), EVP_aes_256_cbc(), passphrase, 4, nullptr, nullptr),
            1);
  return bio_text(enc_bio.get());
}

// An empty result means that the text did not parse. A key of another type still gives a shape,
// with rsa false and the exponent left at its default.
std::optional<PublicKeyShape> public_key_shape(const std::string& public_pem) {
  const auto key = public_key_of(public_pem);
  if (!key) return std::nullopt;
  PublicKeyShape shape;
  shape.rsa = EVP_PKEY_get_base_id(key.get()) == EVP_PKEY_RSA;
  shape.bits = static_cast<unsigned>(EVP_PKEY_get_bits(key.get()));
  // Starting from null makes the getter allocate the number, which this function then owns.
  // BN_free accepts null, so the one call below also covers a key that is not RSA.
  BIGNUM* exponent = nullptr;
  if (shape.rsa && EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_RSA_E, &exponent) == 1) {
    shape.exponent = BN_get_word(exponent);
  }
  BN_free(exponent);
  return shape;
}

}  // namespace tvq::test
