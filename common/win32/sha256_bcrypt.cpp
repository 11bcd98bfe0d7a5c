#include <windows.h>
#include <bcrypt.h>

#include <fmt/format.h>

#include <limits>
#include <vector>

#include "common/sha256.h"

namespace tvq::common {
namespace {

std::string failure(std::string_view step, NTSTATUS status) {
  return fmt::format("SHA-256 {} failed (NTSTATUS 0x{:08x})", step, static_cast<unsigned long>(status));
}

}  // namespace

struct Sha256::State {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  ~State() {
    if (hash) BCryptDestroyHash(hash);
    if (algorithm) BCryptCloseAlgorithmProvider(algorithm, 0);
  }
};

Sha256::Sha256(std::unique_ptr<State> state) : state_(std::move(state)) {}
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

std::expected<Sha256, std::string> Sha256::start() {
  auto state = std::make_unique<State>();
  NTSTATUS status = BCryptOpenAlgorithmProvider(&state->algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
  if (!BCRYPT_SUCCESS(status)) {
    state->algorithm = nullptr;
    return std::unexpected(failure("start", status));
  }
  // A null object buffer lets BCrypt allocate the hash object itself
  // (Windows 7 and later).
  status = BCryptCreateHash(state->algorithm, &state->hash, nullptr, 0, nullptr, 0, 0);
  if (!BCRYPT_SUCCESS(status)) {
    state->hash = nullptr;
    return std::unexpected(failure("start", status));
  }
  return Sha256(std::move(state));
}

std::expected<void, std::string> Sha256::update(std::string_view bytes) {
  if (!state_ || !state_->hash) return std::unexpected("SHA-256 already finished");
  // BCryptHashData takes a ULONG count.
  while (!bytes.empty()) {
    const std::size_t piece = std::min<std::size_t>(bytes.size(), std::numeric_limits<ULONG>::max());
    auto* data = reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data()));
    const NTSTATUS status = BCryptHashData(state_->hash, data, static_cast<ULONG>(piece), 0);
    if (!BCRYPT_SUCCESS(status)) return std::unexpected(failure("update", status));
    bytes.remove_prefix(piece);
  }
  return {};
}

std::expected<std::string, std::string> Sha256::finish_hex() {
  if (!state_ || !state_->hash) return std::unexpected("SHA-256 already finished");
  unsigned char digest[32];
  const NTSTATUS status = BCryptFinishHash(state_->hash, digest, sizeof digest, 0);
  BCryptDestroyHash(state_->hash);
  state_->hash = nullptr;
  if (!BCRYPT_SUCCESS(status)) return std::unexpected(failure("finish", status));
  return hex_digits(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

}  // namespace tvq::common
