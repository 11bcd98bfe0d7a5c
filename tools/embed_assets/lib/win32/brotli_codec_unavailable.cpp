// Debian has no mingw build of Brotli: the Windows build stores with zlib.

#include "tools/embed_assets/lib/codec.h"

namespace tvq::embed {

std::expected<std::string, std::string> brotli_compress(std::string_view, bool) {
  return std::unexpected(std::string("this build has no Brotli encoder"));
}

}  // namespace tvq::embed
