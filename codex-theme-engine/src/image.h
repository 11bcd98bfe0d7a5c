#pragma once
// Raster images for the skin engine: 8-bit RGB or RGBA pixels, our own
// Lanczos scaling, and a codec seam (decode PNG, JPEG and WebP by content,
// encode JPEG) so the conversion logic can be driven with a stand-in codec.

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace tvq::theme {

struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t channels = 3;  // 3: RGB, 4: RGBA (straight alpha)
  std::vector<std::uint8_t> pixels = {};  // rows top to bottom, no padding
  friend bool operator==(const Image&, const Image&) = default;
};

// Decoders refuse larger images before taking any pixel memory: a small
// file can declare a picture of gigabytes.
inline constexpr std::uint32_t max_image_side = 16'384;
inline constexpr std::uint64_t max_image_pixels = 50'000'000;

// The reason an image of this size is refused, or empty when it is fine.
std::string image_size_refusal(std::uint64_t width, std::uint64_t height);

// Every failure is the decoder's or encoder's own text.
using ImageDecoder = std::function<std::expected<Image, std::string>(std::span<const std::uint8_t>)>;
// Quality 1..100; only red, green and blue are encoded, alpha is dropped
// without blending.
using JpegEncoder = std::function<std::expected<std::string, std::string>(const Image&, int quality)>;

// Why an encoder refuses this image and quality (1..100, 3 or 4 channels,
// pixels that match the size, a size the decoders would take), or empty.
std::string jpeg_encode_refusal(const Image& image, int quality);

struct ImageCodec {
  ImageDecoder decode;
  JpegEncoder encode_jpeg;
};

// libpng, libjpeg-turbo and libwebp on the native build; a build without
// them answers every call with a refusal that says so.
const ImageCodec& system_image_codec();

// Lanczos of radius 3, separable; when shrinking, the kernel is widened by
// the scale factor so fine detail averages out instead of aliasing. Each
// channel is filtered on its own and clamped to 0..255. Sizes of 0 give an
// empty image.
Image resize_lanczos3(const Image& source, std::uint32_t width, std::uint32_t height);

}  // namespace tvq::theme
