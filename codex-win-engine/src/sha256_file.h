#pragma once
// The part of sha256_file that does not depend on how the platform reads
// the file.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>

#include "codex-win-engine/src/error.h"
#include "codex-win-engine/src/process.h"
#include "common/sha256.h"

namespace tvq::win_engine {

inline constexpr std::size_t sha256_chunk_bytes = 128 * 1024;

// Hashing a large package reports its bytes about once per mebibyte, and
// once more at the end, so a watcher sees it move without being flooded.
inline constexpr std::uint64_t sha256_progress_step = 1024 * 1024;
inline void report_hashed(const ProgressSink& sink, std::uint64_t before, std::uint64_t after) {
  if (sink && after / sha256_progress_step != before / sha256_progress_step) sink(after);
}

// The digest, logged by its first digits only.
std::expected<std::string, WinEngineError> finish_sha256(common::Digest& hash, const std::string& shown);

}  // namespace tvq::win_engine
