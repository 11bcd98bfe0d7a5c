/*
 * Recognises PNG, JPEG and WebP by their leading bytes and reads size and transparency straight
 * from the file's structure. read_image_header chooses one parser per format, and each parser
 * passes its numbers to sized, where the size limit is applied. PNG and WebP are read only as far
 * as these facts need, while a JPEG is walked marker by marker to its end. The parsers compare
 * lengths with the remaining bytes before they read, and report bad input as an error text.
 */
#include "codex-theme-engine/src/image_header.h"

#include <cstring>

#include <fmt/format.h>

#include "codex-theme-engine/src/image.h"

namespace tvq::theme {

namespace {

using Bytes = std::span<const std::uint8_t>;
using Header = std::expected<ImageHeader, std::string>;

// The length test comes first, so short or empty data simply does not match and memcmp stays
// within the span.
bool starts_with(Bytes data, std::string_view prefix, std::size_t at = 0) {
  return data.size() >= at + prefix.size() && std::memcmp(data.data() + at, prefix.data(), prefix.size()) == 0;
}

// PNG and JPEG store the high byte first, WebP the low byte: 07 80 is 1920 to be16. These readers
// check no bounds; the caller must have done so.
std::uint32_t be16(const std::uint8_t* p) { return (std::uint32_t{p[0]} << 8) | p[1]; }
std::uint32_t be32(const std::uint8_t* p) { return (be16(p) << 16) | be16(p + 2); }
std::uint32_t le16(const std::uint8_t* p) { return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8); }
std::uint32_t le24(const std::uint8_t* p) { return le16(p) | (std::uint32_t{p[2]} << 16); }
std::uint32_t le32(const std::uint8_t* p) { return le16(p) | (le16(p + 2) << 16); }

Header sized(ImageFormat format, std::uint32_t width, std::uint32_t height, bool has_alpha) {
  if (auto refusal = image_size_refusal(width, height); !refusal.empty()) return std::unexpected(std::move(refusal));
  return ImageHeader{format, width, height, has_alpha};
}

Header png_header(Bytes data) {
  // 33 bytes are the 8-byte signature and the whole IHDR chunk: length 4, type 4, content 13,
  // checksum 4. That covers the width at 16, the height at 20 and the colour type at 25.
  if (data.size() < 33 || !starts_with(data, "IHDR", 12)) return std::unexpected(std::string("truncated PNG header"));
  const std::uint8_t color_type = data[25];
  bool alpha = color_type == 4 || color_type == 6;
  // A tRNS chunk (before the pixel data) gives a palette or a colour alpha.
  for (std::size_t at = 8; !alpha && data.size() - at >= 8;) {
    const std::uint64_t length = be32(data.data() + at);
    if (starts_with(data, "IDAT", at + 4)) break;
    alpha = starts_with(data, "tRNS", at + 4);
    if (length > data.size() - at - 8) break;
    // Steps over length, type, content and checksum: from 8, an IHDR of 13 bytes leads to 33.
    at += 12 + length;
    // The checksum may be cut off even where the content fits. Going on past the end would make
    // the unsigned subtraction in the loop condition wrap round.
    if (at > data.size()) break;
  }
  return sized(ImageFormat::png, be32(data.data() + 16), be32(data.data() + 20), alpha);
}

bool is_frame_marker(std::uint8_t marker) {
  // c4, c8 and cc lie in the same range but are not frame headers: Huffman tables, a reserved code
  // and arithmetic coding settings.
  return marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
}

// Walks the markers to the end: the frame header names the size, every
// start of scan is counted, and a file without its end marker was cut short
// (a decoder would fill the rest with grey).
Header jpeg_header(Bytes data) {
  const std::string cut = "JPEG data ended early";
  std::size_t at = 2;
  int scans = 0;
  bool framed = false;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  while (true) {
    while (at < data.size() && data[at] != 0xff) ++at;  // stray bytes between segments
    while (at < data.size() && data[at] == 0xff) ++at;  // fill bytes
    if (at >= data.size()) return std::unexpected(cut);
    const std::uint8_t marker = data[at++];
    if (marker == 0xd9) break;
    if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7)) continue;  // no length
    if (data.size() - at < 2) return std::unexpected(cut);
    const std::size_t length = be16(data.data() + at);
    // The length counts its own two bytes, so less than 2 is invalid.
    if (length < 2 || length > data.size() - at) return std::unexpected(cut);
    if (is_frame_marker(marker) && !framed) {
      // Seven bytes hold the length, the precision, then height and width. 00 11 08 04 38 07 80
      // reads as height 1080 and width 1920.
      if (length < 7) return std::unexpected(std::string("JPEG frame header is too short"));
      height = be16(data.data() + at + 3);
      width = be16(data.data() + at + 5);
      framed = true;
      if (auto refusal = image_size_refusal(width, height); !refusal.empty()) return std::unexpected(std::move(refusal));
    }
    at += length;
    if (marker != 0xda) continue;
    if (!framed) return std::unexpected(std::string("JPEG scan before its frame header"));
    if (++scans > max_jpeg_scans) return std::unexpected(fmt::format("JPEG has more than {} scans", max_jpeg_scans));
    // Entropy-coded data runs to the next marker that is neither a stuffed
    // zero nor a restart.
    for (; at + 1 < data.size(); ++at) {
      if (data[at] != 0xff) continue;
      const std::uint8_t next = data[at + 1];
      if (next != 0x00 && next != 0xff && (next < 0xd0 || next > 0xd7)) break;
    }
  }
  if (!framed) return std::unexpected(std::string("JPEG has no frame header"));
  return sized(ImageFormat::jpeg, width, height, false);
}

Header webp_header(Bytes data) {
  const auto truncated = [] { return std::unexpected(std::string("truncated WebP header")); };
  // The chunk's own header: 5 bytes lossless, 10 otherwise.
  const std::size_t needed = starts_with(data, "VP8L", 12) ? 25 : 30;
  if (data.size() < needed) return truncated();
  const std::uint8_t* chunk = data.data() + 20;
  if (starts_with(data, "VP8X", 12)) {
    if (chunk[0] & 0x02) return std::unexpected(std::string("animated WebP is not supported"));
    // The canvas is stored as 24-bit values less one: 1919 means 1920.
    return sized(ImageFormat::webp, le24(chunk + 4) + 1, le24(chunk + 7) + 1, (chunk[0] & 0x10) != 0);
  }
  if (starts_with(data, "VP8L", 12)) {
    if (chunk[0] != 0x2f) return std::unexpected(std::string("WebP bitstream error"));
    // From the lowest bit up: 14 bits of width less one, 14 of height less one, one of alpha.
    // 0x8001 gives 2 by 3 without alpha.
    const std::uint32_t bits = le32(chunk + 1);
    return sized(ImageFormat::webp, (bits & 0x3fff) + 1, ((bits >> 14) & 0x3fff) + 1, ((bits >> 28) & 1) != 0);
  }
  if (starts_with(data, "VP8 ", 12)) {
    if (chunk[3] != 0x9d || chunk[4] != 0x01 || chunk[5] != 0x2a) {
      return std::unexpected(std::string("WebP bitstream error"));
    }
    // Here the sizes are stored as they are; the mask drops the two scaling bits above each.
    return sized(ImageFormat::webp, le16(chunk + 6) & 0x3fff, le16(chunk + 8) & 0x3fff, false);
  }
  return std::unexpected(std::string("WebP bitstream error"));
}

}  // namespace

std::expected<ImageHeader, std::string> read_image_header(std::span<const std::uint8_t> data) {
  if (starts_with(data, "\x89PNG\r\n\x1a\n")) return png_header(data);
  if (starts_with(data, "\xff\xd8\xff")) return jpeg_header(data);
  if (starts_with(data, "RIFF") && starts_with(data, "WEBP", 8)) return webp_header(data);
  return std::unexpected(std::string("unrecognised image format (PNG, JPEG or WebP expected)"));
}

}  // namespace tvq::theme
