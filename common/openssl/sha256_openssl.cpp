#include <openssl/evp.h>

#include <fmt/format.h>

#include "common/sha256.h"

namespace tvq::common {

struct Digest::State {
  DigestKind kind = DigestKind::sha256;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
};

Digest::Digest(std::unique_ptr<State> state) : state_(std::move(state)) {}
Digest::Digest(Digest&&) noexcept = default;
Digest& Digest::operator=(Digest&&) noexcept = default;
Digest::~Digest() = default;

std::expected<Digest, std::string> Digest::start(DigestKind kind) {
  auto state = std::make_unique<State>();
  state->kind = kind;
  const EVP_MD* algorithm = kind == DigestKind::sha1 ? EVP_sha1() : EVP_sha256();
  if (!state->context || EVP_DigestInit_ex(state->context.get(), algorithm, nullptr) != 1) {
    return std::unexpected(fmt::format("cannot start {}", digest_name(kind)));
  }
  return Digest(std::move(state));
}

std::expected<void, std::string> Digest::update(std::string_view bytes) {
  if (!state_ || !state_->context) return std::unexpected("digest already finished");
  if (EVP_DigestUpdate(state_->context.get(), bytes.data(), bytes.size()) != 1) {
    return std::unexpected(fmt::format("{} update failed", digest_name(state_->kind)));
  }
  return {};
}

std::expected<std::string, std::string> Digest::finish_hex() {
  if (!state_ || !state_->context) return std::unexpected("digest already finished");
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  const bool done = EVP_DigestFinal_ex(state_->context.get(), digest, &length) == 1;
  state_->context.reset();
  if (!done) return std::unexpected(fmt::format("{} finish failed", digest_name(state_->kind)));
  return hex_digits(std::string_view(reinterpret_cast<const char*>(digest), length));
}

}  // namespace tvq::common
