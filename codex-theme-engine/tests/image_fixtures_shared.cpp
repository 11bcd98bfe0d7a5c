// The fixtures both builds make the same way: whole images as PNG through
// the build's own PNG writer, JPEGs from the codec under test's encoder.

#include <cstdio>
#include <cstdlib>

#include "codex-theme-engine/tests/image_fixtures.h"

namespace tvq::theme::testing {

std::string png_of(const Image& image) {
  return png_bytes({.width = image.width,
                    .height = image.height,
                    .color = image.channels == 4 ? PngColor::Rgba : PngColor::Rgb,
                    .rows = image.pixels});
}

std::string jpeg_of(const Image& image, int quality) {
  auto bytes = system_image_codec().encode_jpeg(image, quality);
  if (!bytes) {
    std::fprintf(stderr, "test JPEG writer: %s\n", bytes.error().c_str());
    std::abort();
  }
  return *bytes;
}

Image solid(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> pixel) {
  Image image{width, height, static_cast<std::uint8_t>(pixel.size()), {}};
  image.pixels.reserve(std::size_t{width} * height * pixel.size());
  for (std::size_t i = 0; i < std::size_t{width} * height; ++i) {
    image.pixels.insert(image.pixels.end(), pixel.begin(), pixel.end());
  }
  return image;
}

}  // namespace tvq::theme::testing
