/*
 * Tells what kind of entry a path names and how long a file is. The two differ on symbolic links:
 * entry_kind reports the link itself, metadata_length follows it to its target.
 */
#include "platform/file_entries.h"

#include <sys/stat.h>

#include <cerrno>

namespace tvq::platform {

namespace fs = std::filesystem;

std::expected<EntryKind, std::error_code> entry_kind(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(path, ec);
  // Tested before `ec`, which may be set for a missing entry as well; Missing is an answer here,
  // not an error.
  if (status.type() == fs::file_type::not_found) return EntryKind::Missing;
  if (ec) return std::unexpected(ec);
  switch (status.type()) {
    case fs::file_type::directory:
      return EntryKind::Directory;
    case fs::file_type::regular:
      return EntryKind::File;
    case fs::file_type::symlink:
      return EntryKind::Link;
    default:
      return EntryKind::Other;
  }
}

std::expected<std::uint64_t, std::error_code> metadata_length(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  return info.st_size > 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
}

}  // namespace tvq::platform
