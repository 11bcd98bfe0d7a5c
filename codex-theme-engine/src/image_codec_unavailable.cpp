// The codec of a build without the image libraries (the Windows build until
// it decodes through the system's own imaging): every call is refused.

#include "codex-theme-engine/src/image.h"

namespace tvq::theme {

namespace {

constexpr std::string_view unavailable = "image decoding is not available on this build";

}  // namespace

const ImageCodec& system_image_codec() {
  static const ImageCodec codec{
      [](std::span<const std::uint8_t>) -> std::expected<Image, std::string> {
        return std::unexpected(std::string(unavailable));
      },
      [](const Image&, int) -> std::expected<std::string, std::string> {
        return std::unexpected(std::string("image encoding is not available on this build"));
      }};
  return codec;
}

}  // namespace tvq::theme
