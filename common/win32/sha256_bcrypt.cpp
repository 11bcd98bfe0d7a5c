/*
 * Computes SHA-1 or SHA-256 piece by piece through BCrypt. `start` opens a provider and a hash
 * object, `update` may run many times, and `finish_hex` returns the digest as hex and ends the
 * object's use. A null hash handle in the State marks a finished digest, and a moved-from one has
 * no State at all; further calls on either get the same error.
 */
#include <windows.h>
#include <bcrypt.h>

#include <fmt/format.h>

#include <limits>
#include <vector>

#include "common/sha256.h"

namespace tvq::common {
namespace {

std::string failure(DigestKind kind, std::string_view step, NTSTATUS status) {
  return fmt::format("{} {} failed (NTSTATUS 0x{:08x})", digest_name(kind), step, static_cast<unsigned long>(status));
}

}  // namespace

struct Digest::State {
  DigestKind kind = DigestKind::sha256;
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  ULONG length = 0;
  ~State() {
    // The hash object goes first, since it was made from the provider.
    if (hash) BCryptDestroyHash(hash);
    if (algorithm) BCryptCloseAlgorithmProvider(algorithm, 0);
  }
};

Digest::Digest(std::unique_ptr<State> state) : state_(std::move(state)) {}
Digest::Digest(Digest&&) noexcept = default;
Digest& Digest::operator=(Digest&&) noexcept = default;
Digest::~Digest() = default;

std::expected<Digest, std::string> Digest::start(DigestKind kind) {
  auto state = std::make_unique<State>();
  state->kind = kind;
  // Any kind other than sha1 is treated as SHA-256 here and in the next line. Neither length
  // exceeds the 32-byte buffer in `finish_hex`.
  state->length = kind == DigestKind::sha1 ? 20 : 32;
  const wchar_t* name = kind == DigestKind::sha1 ? BCRYPT_SHA1_ALGORITHM : BCRYPT_SHA256_ALGORITHM;
  NTSTATUS status = BCryptOpenAlgorithmProvider(&state->algorithm, name, nullptr, 0);
  if (!BCRYPT_SUCCESS(status)) {
    state->algorithm = nullptr;
    return std::unexpected(failure(kind, "start", status));
  }
  // A null object buffer lets BCrypt allocate the hash object itself
  // (Windows 7 and later).
  status = BCryptCreateHash(state->algorithm, &state->hash, nullptr, 0, nullptr, 0, 0);
  if (!BCRYPT_SUCCESS(status)) {
    state->hash = nullptr;
    return std::unexpected(failure(kind, "start", status));
  }
  return Digest(std::move(state));
}

std::expected<void, std::string> Digest::update(std::string_view bytes) {
  if (!state_ || !state_->hash) return std::unexpected("digest already finished");
  // BCryptHashData takes a ULONG count.
  while (!bytes.empty()) {
    // Input of 4 GiB or more goes in several pieces, which hash the same as one run; empty input
    // makes no call.
    const std::size_t piece = std::min<std::size_t>(bytes.size(), std::numeric_limits<ULONG>::max());
    auto* data = reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data()));
    const NTSTATUS status = BCryptHashData(state_->hash, data, static_cast<ULONG>(piece), 0);
    if (!BCRYPT_SUCCESS(status)) return std::unexpected(failure(state_->kind, "update", status));
    bytes.remove_prefix(piece);
  }
  return {};
}

std::expected<std::string, std::string> Digest::finish_hex() {
  if (!state_ || !state_->hash) return std::unexpected("digest already finished");
  unsigned char digest[32];
  const NTSTATUS status = BCryptFinishHash(state_->hash, digest, state_->length, 0);
  // Destroyed before the status is looked at, so a failed finish also ends the digest.
  BCryptDestroyHash(state_->hash);
  state_->hash = nullptr;
  if (!BCRYPT_SUCCESS(status)) return std::unexpected(failure(state_->kind, "finish", status));
  return hex_digits(std::string_view(reinterpret_cast<const char*>(digest), state_->length));
}

}  // namespace tvq::common
