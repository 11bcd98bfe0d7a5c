#pragma once
// SHA-256 checksum lists ("<digest> <name>" lines) and the pick of the one
// .msix entry of a package moniker. Log target codex_win_engine::checksums.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "codex-win-engine/src/error.h"

namespace tvq::win_engine {

struct ChecksumEntry {
  std::string sha256;     // 64 lower-case hexadecimal digits
  std::string file_name;  // leading '*' removed; may be empty
  friend bool operator==(const ChecksumEntry&, const ChecksumEntry&) = default;
};

std::expected<std::vector<ChecksumEntry>, WinEngineError> parse_checksums(std::string_view text);

// The digest of the single entry named "<moniker>.msix" (ASCII case ignored,
// any folder before it).
std::expected<std::string, WinEngineError> select_msix_checksum(std::string_view text, std::string_view moniker);

}  // namespace tvq::win_engine
