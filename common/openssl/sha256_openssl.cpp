#include <openssl/evp.h>

#include "common/sha256.h"

namespace tvq::common {

struct Sha256::State {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
};

Sha256::Sha256(std::unique_ptr<State> state) : state_(std::move(state)) {}
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

std::expected<Sha256, std::string> Sha256::start() {
  auto state = std::make_unique<State>();
  if (!state->context || EVP_DigestInit_ex(state->context.get(), EVP_sha256(), nullptr) != 1) {
    return std::unexpected("cannot start SHA-256");
  }
  return Sha256(std::move(state));
}

std::expected<void, std::string> Sha256::update(std::string_view bytes) {
  if (!state_ || !state_->context) return std::unexpected("SHA-256 already finished");
  if (EVP_DigestUpdate(state_->context.get(), bytes.data(), bytes.size()) != 1) {
    return std::unexpected("SHA-256 update failed");
  }
  return {};
}

std::expected<std::string, std::string> Sha256::finish_hex() {
  if (!state_ || !state_->context) return std::unexpected("SHA-256 already finished");
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  const bool done = EVP_DigestFinal_ex(state_->context.get(), digest, &length) == 1;
  state_->context.reset();
  if (!done) return std::unexpected("SHA-256 finish failed");
  return hex_digits(std::string_view(reinterpret_cast<const char*>(digest), length));
}

}  // namespace tvq::common
