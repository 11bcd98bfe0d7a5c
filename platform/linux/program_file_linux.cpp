/*
 * Finds the path of the running program through /proc/self/exe.
 */
#include <filesystem>
#include <string>

#include "platform/program_file.h"

namespace tvq::platform {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> read_program_link() {
  std::error_code ec;
  auto path = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return path;
}

}  // namespace

std::optional<fs::path> running_program_path() {
  // Read at the first call and kept, a failure included, so later calls agree even if the file is
  // moved.
  static const std::optional<fs::path> at_start = read_program_link();
  return at_start;
}

}  // namespace tvq::platform
