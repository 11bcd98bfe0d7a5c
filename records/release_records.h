#pragma once
// Release listings of the code-hosting service (read from its answers), the
// catalogue of installable releases and the local-package choice that the
// front end receives, and the three small enumerations of a release asset.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/json_writer.h"
#include "records/read_error.h"

namespace tvq::records {

enum class ReleasePlatform : std::uint8_t { Macos, Windows };
enum class ReleaseArch : std::uint8_t { Arm64, X64 };
enum class ReleaseFormat : std::uint8_t { Dmg, Zip, Msix };

std::string_view release_platform_text(ReleasePlatform platform);  // "macos", "windows"
std::string_view release_arch_text(ReleaseArch arch);              // "arm64", "x64"
std::string_view release_format_text(ReleaseFormat format);        // "dmg", "zip", "msix"

}  // namespace tvq::records
