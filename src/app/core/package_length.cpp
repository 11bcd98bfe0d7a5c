/*
 * Measures a package path and accepts only a regular file of 1 to limit bytes, both ends included.
 */
#include "src/app/core/package_length.h"

#include "platform/file_entries.h"

namespace tvq::app {

namespace fs = std::filesystem;

std::expected<PackageLength, std::error_code> measure_package_file(const fs::path& path, std::uint64_t limit) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (ec) return std::unexpected(ec);
  if (fs::is_regular_file(status)) {
    const std::uint64_t size = fs::file_size(path, ec);
    if (ec) return std::unexpected(ec);
    return PackageLength{.bytes = size, .acceptable = size >= 1 && size <= limit};
  }
  // A folder, for instance, is an unacceptable result rather than an error, with 0 standing in for
  // an unreadable length.
  return PackageLength{.bytes = platform::metadata_length(path).value_or(0), .acceptable = false};
}

}  // namespace tvq::app
