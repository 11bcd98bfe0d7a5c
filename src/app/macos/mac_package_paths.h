#pragma once
// Path rules for what a macOS package holds, worked out on names alone:
// nothing here touches the disk, so a hostile archive is judged before any
// of it is written.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tvq::app {

// The components an archive's stored name keeps: "/" separates, a leading
// root and "." are dropped, ".." takes back the last kept name. Nothing
// when the name holds a NUL or a ".." finds no name to take back.
std::optional<std::vector<std::string>> package_relative_path(std::string_view stored_name);

// The components joined by "/".
std::string join_package_path(const std::vector<std::string>& components);

// A name whose extension is exactly "app" (lower case), as a bundle
// folder's is; ".app" alone has none.
bool is_app_bundle_name(std::string_view name);

// Whether a symbolic link's target, resolved from the link's folder (its
// components, the bundle folder's name first), stays inside that bundle: a
// root escapes, ".." may not take back the bundle folder itself. Decided on
// the text alone.
bool link_target_stays_in_bundle(const std::vector<std::string>& link_folder, std::string_view target);

}  // namespace tvq::app
