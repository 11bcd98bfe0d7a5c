#include <sys/stat.h>

#include "testing/file_system.h"

namespace tvq::testing {

namespace fs = std::filesystem;

bool only_owner_can_access(const fs::path& path) {
  struct stat info{};
  return ::stat(path.c_str(), &info) == 0 && (info.st_mode & 0777) == 0600;
}

bool make_symlink(const fs::path& target, const fs::path& link, bool folder) {
  std::error_code ec;
  if (folder) {
    fs::create_directory_symlink(target, link, ec);
  } else {
    fs::create_symlink(target, link, ec);
  }
  return !ec;
}

void set_age(const fs::path& path, std::chrono::system_clock::duration age) {
  fs::last_write_time(path, fs::file_time_type::clock::now() - age);
}

}  // namespace tvq::testing
