#include <sys/stat.h>

#include <cerrno>

#include "platform/executable_bit.h"

namespace tvq::platform {

std::error_code mark_executable(const std::filesystem::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return {errno, std::generic_category()};
  const mode_t readable = info.st_mode & (S_IRUSR | S_IRGRP | S_IROTH);
  // Each read bit shifted onto its class's execute bit.
  const mode_t wanted = (info.st_mode & 07777) | (readable >> 2);
  if (::chmod(file.c_str(), wanted) != 0) return {errno, std::generic_category()};
  return {};
}

}  // namespace tvq::platform
