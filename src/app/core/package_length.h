#pragma once
// The size check of a package file the user picked: a regular file (links
// followed) of 1 byte up to a limit. Anything else is measured by the length
// its metadata gives, so a refusal names what the file system reports (a
// folder's length, not 0).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <system_error>

namespace tvq::app {

struct PackageLength {
  std::uint64_t bytes = 0;
  bool acceptable = false;
};

// The error is the one reading the metadata met.
std::expected<PackageLength, std::error_code> measure_package_file(const std::filesystem::path& path,
                                                                   std::uint64_t limit);

}  // namespace tvq::app
