#pragma once

#include <filesystem>
#include <string_view>

namespace tvq::testing {

// `folder` joined with `stem` (ASCII) and then a character that has no UTF-8
// form on this platform: a stray byte where names are bytes (POSIX), a lone
// surrogate where they are UTF-16 (Windows).
inline std::filesystem::path non_utf8_path(const std::filesystem::path& folder,
                                           std::string_view stem = "") {
  using Char = std::filesystem::path::value_type;
  std::filesystem::path::string_type name(stem.begin(), stem.end());
  name.push_back(static_cast<Char>(sizeof(Char) == 1 ? 0xFF : 0xD800));
  return folder / name;
}

}  // namespace tvq::testing
