#pragma once

#include <filesystem>

namespace tvq::testing {

// `folder` joined with a name that has no UTF-8 form on this platform: a
// stray byte where names are bytes (POSIX), a lone surrogate where they are
// UTF-16 (Windows).
inline std::filesystem::path non_utf8_path(const std::filesystem::path& folder) {
  using Char = std::filesystem::path::value_type;
  const std::filesystem::path::string_type name(
      1, static_cast<Char>(sizeof(Char) == 1 ? 0xFF : 0xD800));
  return folder / name;
}

}  // namespace tvq::testing
