// The test signer's key operations over libsodium.
#include <stdexcept>

#include <sodium.h>

#include "src/tests/minisign_signer.h"

namespace tvq::testing::signer_crypto {
namespace {

// Does the signer's key work over libsodium: seeds, public keys, detached signatures and
// BLAKE2b-512 hashes. It defines the same functions in the same namespace as the OpenSSL version,
// so a program links one of the two. Every public function passes through ready, directly or by
// way of pair_of, before it uses the library.
const unsigned char* bytes_of(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

void ready() {
  // sodium_init returns 1 when the library is already initialised, so only a negative value is a
  // failure and repeated calls are harmless.
  if (sodium_init() < 0) throw std::runtime_error("sodium_init");
}

struct KeyPair {
  unsigned char public_key[crypto_sign_PUBLICKEYBYTES];
  unsigned char secret_key[crypto_sign_SECRETKEYBYTES];
};

KeyPair pair_of(std::string_view seed) {
  ready();
  // crypto_sign_seed_keypair takes a bare pointer with no length, so a shorter seed would be read
  // past its end.
  if (seed.size() != crypto_sign_SEEDBYTES) throw std::runtime_error("Ed25519 seed size");
  KeyPair pair{};
  crypto_sign_seed_keypair(pair.public_key, pair.secret_key, bytes_of(seed));
  return pair;
}

}  // namespace

std::string new_seed() {
  ready();
  std::string seed(crypto_sign_SEEDBYTES, '\0');
  randombytes_buf(seed.data(), seed.size());
  return seed;
}

std::string public_key(std::string_view seed) {
  const KeyPair pair = pair_of(seed);
  return std::string(reinterpret_cast<const char*>(pair.public_key), sizeof pair.public_key);
}

std::string sign(std::string_view seed, std::string_view message) {
  const KeyPair pair = pair_of(seed);
  std::string out(crypto_sign_BYTES, '\0');
  crypto_sign_detached(reinterpret_cast<unsigned char*>(out.data()), nullptr, bytes_of(message), message.size(),
                       pair.secret_key);
  return out;
}

std::string blake2b512(std::string_view bytes) {
  ready();
  std::string digest(64, '\0');
  // The null key of length 0 selects unkeyed hashing. BLAKE2b mixes the output length into its
  // state, so asking for 64 bytes is what makes this BLAKE2b-512.
  crypto_generichash(reinterpret_cast<unsigned char*>(digest.data()), digest.size(), bytes_of(bytes), bytes.size(),
                     nullptr, 0);
  return digest;
}

}  // namespace tvq::testing::signer_crypto
