#include "platform/path_text.h"

namespace tvq::platform {

// POSIX names are bytes: nothing to convert.
std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(std::string(text));
}

std::string path_to_utf8(const std::filesystem::path& path) { return path.native(); }

}  // namespace tvq::platform
