// The native codec's other formats: Adobe CMYK JPEG and WebP (lossless,
// lossy, with and without alpha), oversized and broken WebP.

#include <gtest/gtest.h>

#include <span>
#include <string>

#include "codex-theme-engine/src/image.h"
#include "codex-theme-engine/tests/image_fixtures.h"

namespace image_codec_formats_test {

using namespace tvq::theme;
using namespace tvq::theme::testing;

namespace {

std::expected<Image, std::string> decode(std::string_view bytes) {
  // The span only views the caller's bytes, which must outlive the call.
  return system_image_codec().decode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace

TEST(ImageDecode, JpegCmykAndWebpByContent) {
  // Adobe stores CMYK inverted: (255, 0, 0, 255) is pure red.
  std::vector<std::uint8_t> cmyk;
  for (int i = 0; i < 16 * 16; ++i) cmyk.insert(cmyk.end(), {255, 0, 0, 255});
  const auto red = decode(adobe_cmyk_jpeg(16, 16, cmyk));
  ASSERT_TRUE(red) << red.error();
  EXPECT_EQ(red->channels, 3);
  // JPEG is lossy even for a flat colour, hence the tolerance.
  EXPECT_NEAR(red->pixels[0], 255, 3);
  EXPECT_NEAR(red->pixels[1], 0, 3);
  EXPECT_NEAR(red->pixels[2], 0, 3);

  Image rgba = solid(5, 3, {1, 2, 3, 4});
  // Index 31 is the alpha of pixel 7, so the picture has mixed alpha. The other pixels keep alpha
  // 4, where colours as small as 1, 2, 3 would be lost if the decoder premultiplied them.
  rgba.pixels[4 * 7 + 3] = 255;
  const auto webp = decode(webp_lossless_of(rgba));
  ASSERT_TRUE(webp) << webp.error();
  EXPECT_EQ(*webp, rgba);
  const Image opaque = solid(4, 4, {9, 8, 7});
  const auto webp_rgb = decode(webp_lossless_of(opaque));
  ASSERT_TRUE(webp_rgb) << webp_rgb.error();
  EXPECT_EQ(*webp_rgb, opaque);
  const auto lossy = decode(webp_lossy_of(solid(16, 16, {200, 100, 50})));
  ASSERT_TRUE(lossy) << lossy.error();
  EXPECT_EQ(lossy->channels, 3);
  EXPECT_NEAR(lossy->pixels[0], 200, 6);
  EXPECT_NEAR(lossy->pixels[2], 50, 6);
}

TEST(ImageDecode, OversizedOrBrokenWebpGivesAText) {
  // VP8L: 14 bits of width - 1, 14 of height - 1, starting at byte 21.
  std::string huge = webp_lossless_of(solid(1, 1, {0, 0, 0}));
  // The fixed offsets below hold only if the first chunk, at byte 12, is the lossless one.
  ASSERT_EQ(huge.substr(12, 4), "VP8L");
  std::uint32_t bits = 0;
  // The field is stored with its lowest byte first.
  for (int i = 0; i < 4; ++i) bits |= std::uint32_t{static_cast<std::uint8_t>(huge[21 + i])} << (8 * i);
  // The top four bits stay as they were. Storing 16383 in both size fields means 16384x16384, the
  // most the format can express.
  bits = (bits & 0xf000'0000u) | 16383u | (16383u << 14);
  for (int i = 0; i < 4; ++i) huge[21 + i] = static_cast<char>(bits >> (8 * i));
  const auto refused = decode(huge);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("16384x16384"), std::string::npos) << refused.error();
  EXPECT_NE(refused.error().find("larger than allowed"), std::string::npos) << refused.error();

  Image noise{64, 64, 3, {}};
  for (int i = 0; i < 64 * 64 * 3; ++i) noise.pixels.push_back(static_cast<std::uint8_t>((i * 7919) >> 3));
  const std::string webp = webp_lossless_of(noise);
  // One cut falls inside the data; the other, at 16 bytes, ends right after the chunk tag, before
  // its length.
  for (const auto& broken : {webp.substr(0, webp.size() / 2), webp.substr(0, 16)}) {
    const auto image = decode(broken);
    ASSERT_FALSE(image) << broken.size();
    EXPECT_FALSE(image.error().empty());
  }
}

}  // namespace image_codec_formats_test
