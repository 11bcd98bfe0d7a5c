#pragma once
// Free room before unpacking or installing.

#include <cstdint>
#include <expected>
#include <filesystem>

#include "src/errors/manager_error.h"

namespace tvq::app {

// Bytes available to this user on the volume of `path`; a path that does
// not exist yet is measured at its nearest existing ancestor.
std::expected<std::uint64_t, errors::ManagerError> free_disk_space(
    const std::filesystem::path& path);

}  // namespace tvq::app
