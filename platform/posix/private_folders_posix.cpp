#include "platform/private_folders.h"

#include <sys/stat.h>

#include <cerrno>

namespace tvq::platform {

std::error_code create_private_folders(const std::filesystem::path& folder) {
  std::error_code ec;
  if (folder.empty() || std::filesystem::is_directory(folder, ec)) return {};
  if (folder.has_parent_path() && folder.parent_path() != folder) {
    if (auto failed = create_private_folders(folder.parent_path())) return failed;
  }
  // mkdir's mode passes through the umask, which may only take bits away.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {errno, std::generic_category()};
  return {};
}

std::error_code create_fresh_private_folder(const std::filesystem::path& folder, PrivateFolderAccess) {
  // mkdir never follows a link at the last name: an existing entry of any
  // kind is EEXIST.
  if (::mkdir(folder.c_str(), 0700) != 0) return {errno, std::generic_category()};
  return {};
}

}  // namespace tvq::platform
