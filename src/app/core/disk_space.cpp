/*
 * Climbs from the given path to the first entry that exists, asks the platform for the free bytes
 * there and turns a failure into an internal error.
 */
#include "src/app/core/disk_space.h"

#include <fmt/format.h>

#include <system_error>

#include "platform/disk_space.h"

namespace tvq::app {

namespace fs = std::filesystem;

std::expected<std::uint64_t, errors::ManagerError> free_disk_space(const fs::path& path) {
  fs::path measured = path;
  for (fs::path probe = path;;) {
    std::error_code ec;
    if (fs::exists(probe, ec)) {
      measured = probe;
      break;
    }
    // A root is its own parent, so the loop would not end without this test; measured then keeps
    // the original path.
    if (!probe.has_parent_path() || probe.parent_path() == probe) break;
    probe = probe.parent_path();
  }
  auto bytes = platform::available_disk_bytes(measured);
  if (!bytes) {
    return std::unexpected(errors::ManagerError::internal(
        fmt::format("读取磁盘剩余空间失败: {}", bytes.error().message())));
  }
  return *bytes;
}

}  // namespace tvq::app
