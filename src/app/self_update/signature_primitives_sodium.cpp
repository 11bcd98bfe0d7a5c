/*
 * Does the Ed25519 check and the BLAKE2b-512 digest with libsodium, whose set-up both entry points
 * request through ready() before their first library call. A failed set-up makes verification
 * return false and leaves the digest's ok flag unset, so finish returns nothing.
 */
#include "src/app/self_update/signature_primitives.h"

#include <sodium.h>

namespace tvq::app::signature_primitives {
namespace {

// Picks the fastest implementations the processor offers; thread-safe and
// cheap after the first call.
bool ready() {
  // sodium_init gives 0 on the first set-up, 1 when already done and -1 on failure, hence the >=
  // 0. The static keeps the outcome, so a failure is not retried.
  static const bool initialised = sodium_init() >= 0;
  return initialised;
}

}  // namespace

bool ed25519_verify(const std::array<std::uint8_t, 32>& public_key, const std::array<std::uint8_t, 64>& signature,
                    std::string_view message) {
  if (!ready()) return false;
  return crypto_sign_verify_detached(signature.data(), reinterpret_cast<const unsigned char*>(message.data()),
                                     message.size(), public_key.data()) == 0;
}

struct Blake2b512::State {
  crypto_generichash_state hash{};
  bool ok = false;
};

Blake2b512::Blake2b512() : state_(std::make_unique<State>()) {
  // The null key of length 0 selects the unkeyed hash; 64 must match the digest size finish asks
  // for.
  state_->ok = ready() && crypto_generichash_init(&state_->hash, nullptr, 0, 64) == 0;
}

Blake2b512::~Blake2b512() = default;

void Blake2b512::update(std::string_view bytes) {
  state_->ok = state_->ok && crypto_generichash_update(&state_->hash, reinterpret_cast<const unsigned char*>(bytes.data()),
                                                       bytes.size()) == 0;
}

std::optional<std::string> Blake2b512::finish() {
  unsigned char digest[64];
  if (!state_->ok || crypto_generichash_final(&state_->hash, digest, sizeof digest) != 0) return std::nullopt;
  state_->ok = false;
  return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

}  // namespace tvq::app::signature_primitives
