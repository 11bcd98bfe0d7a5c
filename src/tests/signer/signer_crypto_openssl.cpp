// The test signer's key operations over OpenSSL.
#include <memory>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "src/tests/minisign_signer.h"

namespace tvq::testing::signer_crypto {
namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// Turns a 32-byte Ed25519 seed into a raw public key or a detached signature, and hashes bytes
// with BLAKE2b-512, through OpenSSL's EVP interface. Callers keep only the seed; public_key and
// sign each rebuild the private key from it through key_of, so no key object outlives a call and
// the calls share no state. Results are raw bytes held in strings, not a text encoding.
Key key_of(std::string_view seed) {
  Key key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(seed.data()),
                                       seed.size()),
          &EVP_PKEY_free);
  // OpenSSL returns null when the seed is not exactly 32 bytes, so a wrong length ends here,
  // before a caller uses the key.
  if (!key) throw std::runtime_error("Ed25519 key from seed");
  return key;
}

}  // namespace

std::string new_seed() {
  std::string seed(32, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(seed.data()), static_cast<int>(seed.size())) != 1) {
    throw std::runtime_error("random seed");
  }
  return seed;
}

std::string public_key(std::string_view seed) {
  const Key key = key_of(seed);
  std::string raw(32, '\0');
  std::size_t length = raw.size();
  EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(raw.data()), &length);
  return raw;
}

std::string sign(std::string_view seed, std::string_view message) {
  const Key key = key_of(seed);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  std::string out(64, '\0');
  std::size_t length = out.size();
  // The digest type stays null because Ed25519 does its own hashing, and the whole message goes
  // into one call because the scheme has no incremental update.
  if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(out.data()), &length,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1) {
    throw std::runtime_error("Ed25519 signing");
  }
  return out;
}

std::string blake2b512(std::string_view bytes) {
  unsigned char digest[64];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_blake2b512(), nullptr);
  return std::string(reinterpret_cast<const char*>(digest), length);
}

}  // namespace tvq::testing::signer_crypto
