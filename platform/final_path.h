#pragma once
// The absolute path a path names once every link (and, on Windows, every
// junction) is followed, spelled as the system spells it: on Windows that is
// the form with the \\?\ prefix.

#include <filesystem>
#include <optional>

namespace tvq::platform {

// Nothing when the path cannot be resolved: missing, a link loop, access
// denied. Never throws.
std::optional<std::filesystem::path> final_path(const std::filesystem::path& path);

}  // namespace tvq::platform
