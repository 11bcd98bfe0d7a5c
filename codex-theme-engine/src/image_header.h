#pragma once
// What an image file declares before any pixel is decoded: its format (told
// by content), its size and whether it carries transparency. A codec whose
// library sizes its buffers from the header checks this first, so a small
// file that declares gigabytes is refused before anything is taken.

#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace tvq::theme {

enum class ImageFormat { png, jpeg, webp };

struct ImageHeader {
  ImageFormat format = ImageFormat::png;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool has_alpha = false;
};

// A progressive JPEG may hold any number of scans, each a pass over the
// whole picture: more than this are refused.
inline constexpr int max_jpeg_scans = 500;

// The header, or the reason the bytes cannot be decoded: an unknown format,
// a header cut short, a JPEG without its end marker or with too many scans,
// an animated WebP, or a size `image_size_refusal` refuses.
std::expected<ImageHeader, std::string> read_image_header(std::span<const std::uint8_t> data);

}  // namespace tvq::theme
