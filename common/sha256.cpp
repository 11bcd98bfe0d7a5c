#include "common/sha256.h"

namespace tvq::common {
namespace {

std::expected<std::string, std::string> digest_hex(DigestKind kind, std::string_view bytes) {
  auto hash = Digest::start(kind);
  if (!hash) return std::unexpected(hash.error());
  if (auto fed = hash->update(bytes); !fed) return std::unexpected(fed.error());
  return hash->finish_hex();
}

}  // namespace

std::string_view digest_name(DigestKind kind) { return kind == DigestKind::sha1 ? "SHA-1" : "SHA-256"; }

std::expected<std::string, std::string> sha256_hex(std::string_view bytes) {
  return digest_hex(DigestKind::sha256, bytes);
}

std::expected<std::string, std::string> sha1_hex(std::string_view bytes) { return digest_hex(DigestKind::sha1, bytes); }

std::expected<std::string, std::string> sha256_raw(std::string_view bytes) {
  auto hex = sha256_hex(bytes);
  if (!hex) return std::unexpected(hex.error());
  const auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  std::string raw;
  raw.reserve(hex->size() / 2);
  for (std::size_t i = 0; i + 1 < hex->size(); i += 2) {
    raw += static_cast<char>((nibble((*hex)[i]) << 4) | nibble((*hex)[i + 1]));
  }
  return raw;
}

std::string hex_digits(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    hex += digits[byte >> 4];
    hex += digits[byte & 15];
  }
  return hex;
}

}  // namespace tvq::common
