#pragma once
// Free room on the volume that holds a path.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <system_error>

namespace tvq::platform {

// Bytes available to the calling user (quotas and reserved blocks
// respected) on the volume of an existing path.
std::expected<std::uint64_t, std::error_code> available_disk_bytes(
    const std::filesystem::path& path);

}  // namespace tvq::platform
