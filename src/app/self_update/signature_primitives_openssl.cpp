/*
 * Checks Ed25519 signatures and computes BLAKE2b-512 digests through OpenSSL's EVP calls. The
 * digest object carries one ok flag from its constructor through update to finish: the first
 * failing call clears it, later calls then skip the library, and only finish reports the failure.
 */
#include "src/app/self_update/signature_primitives.h"

#include <openssl/evp.h>

namespace tvq::app::signature_primitives {
namespace {

struct KeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using MdContext = std::unique_ptr<EVP_MD_CTX, MdDeleter>;

}  // namespace

bool ed25519_verify(const std::array<std::uint8_t, 32>& public_key, const std::array<std::uint8_t, 64>& signature,
                    std::string_view message) {
  std::unique_ptr<EVP_PKEY, KeyDeleter> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size()));
  MdContext context(EVP_MD_CTX_new());
  if (!pkey || !context) return false;
  // The digest type stays null because Ed25519 does its own hashing; OpenSSL rejects a digest
  // named here.
  if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  // Only 1 means a valid signature. Other results, negative ones included, are failures, so a
  // plain non-zero test would accept errors.
  return EVP_DigestVerify(context.get(), signature.data(), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

struct Blake2b512::State {
  MdContext context{EVP_MD_CTX_new()};
  bool ok = false;
};

Blake2b512::Blake2b512() : state_(std::make_unique<State>()) {
  state_->ok = state_->context && EVP_DigestInit_ex(state_->context.get(), EVP_blake2b512(), nullptr) == 1;
}

Blake2b512::~Blake2b512() = default;

void Blake2b512::update(std::string_view bytes) {
  state_->ok = state_->ok && EVP_DigestUpdate(state_->context.get(), bytes.data(), bytes.size()) == 1;
}

std::optional<std::string> Blake2b512::finish() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!state_->ok || EVP_DigestFinal_ex(state_->context.get(), digest, &length) != 1 || length != 64) {
    return std::nullopt;
  }
  // A finalised context takes no more data; with the flag cleared, a second finish returns
  // nothing.
  state_->ok = false;
  return std::string(reinterpret_cast<const char*>(digest), length);
}

}  // namespace tvq::app::signature_primitives
