/*
 * Turns a fed digest into hex text, logs its first twelve digits and returns the whole; a failure
 * becomes an io error naming the file.
 */
#include "codex-win-engine/src/sha256_file.h"

#include <fmt/format.h>

#include "logging/log.h"

namespace tvq::win_engine {

std::expected<std::string, WinEngineError> finish_sha256(common::Digest& hash, const std::string& shown) {
  auto hex = hash.finish_hex();
  if (!hex) return std::unexpected(WinEngineError::io(fmt::format("read {}: {}", shown, hex.error())));
  TVQ_INFO("codex_win_engine::download", "SHA256 calculation completed sha256_prefix={}", hex->substr(0, 12));
  return *hex;
}

}  // namespace tvq::win_engine
