#pragma once
// The one Codex bundle directly inside an unpacked package (a mounted disk
// image or an unzipped archive). Its messages are English, as they are for
// update archives, and shown as they are.

#include <expected>
#include <filesystem>

#include "codex-mac-engine/src/tools.h"
#include "src/errors/manager_error.h"

namespace tvq::app {

// The bundle's path as listed (root joined with its name). A top-level
// ".app" that is a symbolic link is refused outright; other links (a disk
// image's link to the Applications folder), files and folders are skipped.
std::expected<std::filesystem::path, errors::ManagerError> find_codex_app_in_extraction(
    const mac_engine::MacTools& tools, const std::filesystem::path& root);

}  // namespace tvq::app
