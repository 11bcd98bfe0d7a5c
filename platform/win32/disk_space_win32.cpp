/*
 * Tells how many bytes the calling user can still write on the volume holding an existing file or
 * folder; a disk quota can make this less than the volume's free space.
 */
#include <windows.h>

#include "platform/disk_space.h"
#include "platform/win32/win32_error.h"

namespace tvq::platform {

std::expected<std::uint64_t, std::error_code> available_disk_bytes(
    const std::filesystem::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return std::unexpected(win32::last_error());
  // The call wants a folder; a file's volume is its folder's.
  const auto folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? path : path.parent_path();
  // A bare name such as "a.bin" has an empty parent path; the null passed for it means the current
  // folder's disk.
  ULARGE_INTEGER available{};
  if (!GetDiskFreeSpaceExW(folder.empty() ? nullptr : folder.c_str(), &available, nullptr,
                           nullptr)) {
    return std::unexpected(win32::last_error());
  }
  return static_cast<std::uint64_t>(available.QuadPart);
}

}  // namespace tvq::platform
