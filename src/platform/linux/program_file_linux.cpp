#include <unistd.h>

#include "src/platform/program_file.h"

namespace tvq::platform {

std::optional<std::filesystem::path> running_program_path() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return path;
}

}  // namespace tvq::platform
