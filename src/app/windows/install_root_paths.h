#pragma once
// Install-root texts judged by the path rules of the host they are meant for
// (drive letters, both separators and case-blind names on Windows), so the
// Windows rules run and are tested anywhere.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/app/core/host.h"

namespace tvq::app {

struct PathShape {
  bool has_root = false;      // a separator after the prefix, or a prefix that implies one
  std::size_t components = 0;  // prefix, root and names, as the path's components
  std::optional<std::string> parent;  // nothing for a root, a bare prefix or a bare name
};

PathShape path_shape(std::string_view path, Platform platform);

// `folder` joined with one name by the host's separator.
std::string join_path(std::string_view folder, std::string_view name, Platform platform);

// "/" as "\", no trailing "\", ASCII letters lower-cased.
std::string normalize_path_for_compare(std::string_view path);

// ProgramFiles, ProgramFiles(x86), ProgramW6432, ProgramData, SystemRoot,
// WINDIR: each when set and not empty, in that order.
std::vector<std::string> protected_install_locations();

// Drive and share roots, paths without a parent, and anything at or below a
// protected location.
bool is_protected_install_location(std::string_view path, Platform platform,
                                   const std::vector<std::string>& protected_locations);

}  // namespace tvq::app
