/*
 * Reports how much space the file system holding a path still offers to unprivileged users.
 */
#include <sys/statvfs.h>

#include <cerrno>

#include "platform/disk_space.h"

namespace tvq::platform {

std::expected<std::uint64_t, std::error_code> available_disk_bytes(
    const std::filesystem::path& path) {
  struct statvfs info{};
  if (::statvfs(path.c_str(), &info) != 0) {
    return std::unexpected(std::error_code(errno, std::generic_category()));
  }
  // f_bavail counts units of f_frsize bytes: 1000 units of 4096 give 4096000.
  return static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
}

}  // namespace tvq::platform
