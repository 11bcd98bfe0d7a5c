#pragma once
// The part of sha256_file that does not depend on how the platform reads
// the file.

#include <cstddef>
#include <expected>
#include <string>

#include "codex-win-engine/src/error.h"
#include "common/sha256.h"

namespace tvq::win_engine {

inline constexpr std::size_t sha256_chunk_bytes = 128 * 1024;

// The digest, logged by its first digits only.
std::expected<std::string, WinEngineError> finish_sha256(common::Digest& hash, const std::string& shown);

}  // namespace tvq::win_engine
