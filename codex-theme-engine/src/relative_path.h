#pragma once
// Relative paths that come from outside (manifests, archive entries, package
// fields) read the Windows way on every OS: `/` and `\` both separate, and a
// drive ("C:"), UNC or device prefix ("\\server\share", "\\?\C:") or a
// leading separator makes a path absolute. std::filesystem on Linux knows no
// drives and takes `\` for a letter, hence a splitter of our own.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tvq::theme {

struct PathComponent {
  enum class Kind : std::uint8_t { CurrentDir, ParentDir, Name } kind;
  std::string_view text;
  friend bool operator==(const PathComponent&, const PathComponent&) = default;
};

struct SplitPath {
  enum class Prefix : std::uint8_t { None, Drive, Unc, Device, Verbatim } prefix = Prefix::None;
  bool has_root = false;
  // Repeated separators give nothing; `.` is kept only as the first
  // component of a path without prefix or root.
  std::vector<PathComponent> components;
};

SplitPath split_windows_path(std::string_view text);

// A path whose components are all plain names (possibly none).
struct RelativePath {
  std::vector<std::string> names;
  friend bool operator==(const RelativePath&, const RelativePath&) = default;
};

// The text as a relative path when every component is a plain name: no
// prefix, no root, no leading `.`, no `..` anywhere. `a//b` and `a/./b`
// pass, the empty text passes with no names.
std::optional<RelativePath> safe_relative_path(std::string_view text);

// `folder` followed by the names, each appended with the native separator
// (never through operator/, which a name like "C:x" would replace on
// Windows). No names: `folder` itself.
std::filesystem::path join_relative(const std::filesystem::path& folder, const RelativePath& relative);

}  // namespace tvq::theme
