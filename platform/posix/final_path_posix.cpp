/*
 * Resolves a path to its absolute form without symbolic links; an empty, missing or unresolvable
 * path gives nullopt.
 */
#include "platform/final_path.h"

#include <system_error>

namespace tvq::platform {

std::optional<std::filesystem::path> final_path(const std::filesystem::path& path) {
  if (path.empty()) return std::nullopt;
  std::error_code ec;
  auto resolved = std::filesystem::canonical(path, ec);
  if (ec) return std::nullopt;
  return resolved;
}

}  // namespace tvq::platform
