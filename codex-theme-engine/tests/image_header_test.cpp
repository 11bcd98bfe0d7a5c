// What a file declares before any pixel is decoded: format by content, size,
// transparency, and the refusals a decoder must never get to see.

#include <gtest/gtest.h>

#include <span>
#include <string>

#include "codex-theme-engine/src/image_header.h"
#include "codex-theme-engine/tests/image_fixtures.h"

namespace image_header_test {

using namespace tvq::theme;
using namespace tvq::theme::testing;

namespace {

std::expected<ImageHeader, std::string> header_of(std::string_view bytes) {
  return read_image_header(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// Least significant byte first: le_bytes(640, 2) gives 0x80 0x02. Bytes above count are dropped.
std::string le_bytes(std::uint32_t value, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
  return out;
}

// The RIFF size counts what follows it: 4 bytes of "WEBP", 4 of chunk name, 4 of chunk length,
// then the data, hence 12 + data.size(). No pad byte is added after data of odd length.
std::string riff_webp(std::string_view chunk, const std::string& data) {
  return "RIFF" + le_bytes(static_cast<std::uint32_t>(12 + data.size()), 4) + "WEBP" + std::string(chunk) +
         le_bytes(static_cast<std::uint32_t>(data.size()), 4) + data;
}

}  // namespace

TEST(ImageHeader, DeclaredSizeAndTransparency) {
  const std::string jpeg = jpeg_of(solid(24, 9, {1, 2, 3}));
  // The WebP sizes are stored differently in each chunk kind. VP8L packs width - 1 and height - 1
  // into 14 bits each with alpha at bit 28, so 99 and 49 mean 100x50. VP8X stores each side minus
  // one in 3 bytes, so 1919 means 1920, and its 0x10 flag declares alpha. VP8 holds 640 and 480 as
  // they are. The palette PNG is transparent only through its tRNS chunk, and its height is the
  // default 1.
  const struct {
    std::string name;
    std::string bytes;
    ImageFormat format;
    std::uint32_t width, height;
    bool alpha;
  } cases[] = {
      {"png rgb", png_of(solid(7, 3, {1, 2, 3})), ImageFormat::png, 7, 3, false},
      {"png rgba", png_of(solid(2, 5, {1, 2, 3, 4})), ImageFormat::png, 2, 5, true},
      {"png palette with tRNS",
       png_bytes({.width = 2, .color = PngColor::Palette, .palette = {1, 2, 3, 4, 5, 6}, .alpha = {0}, .rows = {0, 1}}),
       ImageFormat::png, 2, 1, true},
      {"jpeg", jpeg, ImageFormat::jpeg, 24, 9, false},
      {"webp lossless with alpha", riff_webp("VP8L", "\x2f" + le_bytes(99 | (49u << 14) | (1u << 28), 4) + "xxxxx"),
       ImageFormat::webp, 100, 50, true},
      {"webp lossy", riff_webp("VP8 ", std::string("\x00\x00\x00\x9d\x01\x2a", 6) + le_bytes(640, 2) + le_bytes(480, 2)),
       ImageFormat::webp, 640, 480, false},
      {"webp extended with alpha", riff_webp("VP8X", "\x10" + std::string(3, '\0') + le_bytes(1919, 3) + le_bytes(1079, 3)),
       ImageFormat::webp, 1920, 1080, true},
  };
  for (const auto& c : cases) {
    const auto header = header_of(c.bytes);
    // Stops the test here on a refusal, as the checks below read through header.
    ASSERT_TRUE(header) << c.name << ": " << header.error();
    EXPECT_EQ(header->format, c.format) << c.name;
    EXPECT_EQ(header->width, c.width) << c.name;
    EXPECT_EQ(header->height, c.height) << c.name;
    EXPECT_EQ(header->has_alpha, c.alpha) << c.name;
  }
}

TEST(ImageHeader, RefusalsBeforeDecoding) {
  const std::string jpeg = jpeg_of(solid(8, 8, {9, 9, 9}));
  const std::size_t scan = jpeg.find("\xff\xda");
  const std::size_t end = jpeg.rfind("\xff\xd9");
  ASSERT_NE(scan, std::string::npos);
  // The end marker must be the last two bytes, so that substr(0, end) removes exactly that marker
  // and more segments can be appended in its place.
  ASSERT_EQ(end, jpeg.size() - 2);
  // 501 scans, each an empty start-of-scan segment: a cheap file that
  // would cost a decoder 501 passes.
  std::string many_scans = jpeg.substr(0, end);
  // The length field 8 covers itself and six bytes of parameters, which with the marker makes 10
  // bytes. The explicit 10 is needed because the literal contains zero bytes.
  for (int i = 0; i < 500; ++i) many_scans += std::string("\xff\xda\x00\x08\x01\x01\x00\x00\x3f\x00", 10);
  many_scans += "\xff\xd9";
  // The cut PNG keeps 20 bytes: signature, chunk length, chunk type and width, but no height. The
  // 16384 square WebP is within the limit for a side and is refused for its total, 268435456
  // pixels against 50000000.
  const struct {
    std::string name;
    std::string bytes;
    std::string error;
  } cases[] = {
      {"jpeg without its end", jpeg.substr(0, end), "JPEG data ended early"},
      {"jpeg cut in its first segment", jpeg.substr(0, 5), "JPEG data ended early"},
      {"jpeg with 501 scans", many_scans, "JPEG has more than 500 scans"},
      {"jpeg without a frame", std::string("\xff\xd8\xff\xd9", 4), "JPEG has no frame header"},
      {"png cut in its header", png_of(solid(1, 1, {0, 0, 0})).substr(0, 20), "truncated PNG header"},
      {"webp cut in its header", riff_webp("VP8L", "\x2f"), "truncated WebP header"},
      {"animated webp", riff_webp("VP8X", "\x02" + std::string(9, '\0')), "animated WebP is not supported"},
      {"webp lossless of 16384 square",
       riff_webp("VP8L", "\x2f" + le_bytes(16383 | (16383u << 14), 4) + "xxxxx"),
       "image of 16384x16384 pixels is larger than allowed (16384 pixels a side, 50000000 in all)"},
      {"gif", "GIF89a\x01\x00\x01\x00", "unrecognised image format (PNG, JPEG or WebP expected)"},
  };
  for (const auto& c : cases) {
    const auto header = header_of(c.bytes);
    ASSERT_FALSE(header) << c.name;
    // Compares the whole text, so rewording a refusal in the reader means changing it here too.
    EXPECT_EQ(header.error(), c.error) << c.name;
  }
  // The 12 bytes removed are the last 10-byte scan and the end marker, which is then put back.
  // That leaves the encoder's own scan plus 499 added ones, exactly at the limit.
  EXPECT_TRUE(header_of(many_scans.substr(0, many_scans.size() - 12) + "\xff\xd9")) << "500 scans are taken";
}

}  // namespace image_header_test
