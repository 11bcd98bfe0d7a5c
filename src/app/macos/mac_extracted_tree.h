#pragma once
// Bounds on a bundle unpacked from a macOS package, checked before it is
// copied or moved on: a real folder (not a link), at most so many entries
// and so many bytes of files, and not empty. The tree is walked with an
// explicit stack of folders, never by recursion, so no depth can exhaust
// the thread's stack; symbolic links are neither followed nor sized.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>

#include "src/app/macos/mac_package_limits.h"
#include "src/errors/manager_error.h"

namespace tvq::app {

// What the walk makes of symbolic links. A bundle a different unpacker
// wrote from a zip may hold links that the archive's validation never saw
// in that form: `stay_in_bundle` refuses every link whose target leaves the
// bundle, read as text or resolved on disk link by link (a chain of links
// can leave where each one's text stays inside).
enum class UnpackedLinks : std::uint8_t { unchecked, stay_in_bundle };

// Labels naming the tree in the messages.
inline constexpr std::string_view disk_image_tree_label = "DMG 应用";
inline constexpr std::string_view zip_tree_label = "ZIP 应用";

// The total size in bytes of the files below `root`.
std::expected<std::uint64_t, errors::ManagerError> check_extracted_tree(const std::filesystem::path& root,
                                                                       std::string_view label,
                                                                       const MacPackageLimits& limits = {},
                                                                       UnpackedLinks links = UnpackedLinks::unchecked);

}  // namespace tvq::app
