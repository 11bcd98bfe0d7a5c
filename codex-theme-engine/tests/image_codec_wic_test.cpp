// What the Windows codec adds over the shared codec tests: Adobe CMYK from
// WIC's JPEG decoder, and WebP — decoded where the system has WIC's WebP
// decoder, otherwise refused with a text naming what is missing. The
// samples were written once by libjpeg-turbo and libwebp.

#include <gtest/gtest.h>

#include <span>
#include <string>

#include "codex-theme-engine/src/image.h"

namespace image_codec_wic_test {

using namespace tvq::theme;

namespace {

std::expected<Image, std::string> decode(std::string_view bytes) {
  return system_image_codec().decode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// 8x8, every pixel C=255 M=0 Y=0 K=255 under an Adobe marker (inverted):
// pure red.
const std::string adobe_cmyk_red(
    "\xff\xd8\xff\xee\x00\x0e\x41\x64\x6f\x62\x65\x00\x64\x00\x00\x00\x00\x00\xff\xdb\x00\x43\x00\x02"
    "\x01\x01\x01\x01\x01\x02\x01\x01\x01\x02\x02\x02\x02\x02\x04\x03\x02\x02\x02\x02\x05\x04\x04\x03"
    "\x04\x06\x05\x06\x06\x06\x05\x06\x06\x06\x07\x09\x08\x06\x07\x09\x07\x06\x06\x08\x0b\x08\x09\x0a"
    "\x0a\x0a\x0a\x0a\x06\x08\x0b\x0c\x0b\x0a\x0c\x09\x0a\x0a\x0a\xff\xc0\x00\x14\x08\x00\x08\x00\x08"
    "\x04\x43\x11\x00\x4d\x11\x00\x59\x11\x00\x4b\x11\x00\xff\xc4\x00\x15\x00\x01\x01\x00\x00\x00\x00"
    "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x09\x0a\xff\xc4\x00\x14\x10\x01\x00\x00\x00\x00\x00\x00"
    "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\xff\xda\x00\x0e\x04\x43\x00\x4d\x00\x59\x00\x4b\x00\x00"
    "\x3f\x00\x7f\x13\xfe\x9f\xf3\xf8\xff\xd9"
    , 178);

// 2x2 lossless, pixels (10,20,30,255) (40,50,60,128) (70,80,90,0)
// (100,110,120,255).
const std::string webp_rgba(
    "\x52\x49\x46\x46\x3a\x00\x00\x00\x57\x45\x42\x50\x56\x50\x38\x4c\x2e\x00\x00\x00\x2f\x01\x40\x00"
    "\x10\x1f\x20\x24\x20\x53\x46\xc8\x96\x10\x12\x90\x29\xd9\x08\x4b\x08\x04\x52\x3c\x49\x24\x0b\x48"
    "\x08\xcf\x65\xb9\x80\x50\x97\x7e\xa1\x24\x40\x00\x14\x65\x24\xa2\xff\xc1"
    , 66);

}  // namespace

TEST(WicDecode, AdobeCmykJpegComesOutAsRgb) {
  const auto red = decode(adobe_cmyk_red);
  ASSERT_TRUE(red) << red.error();
  EXPECT_EQ(red->width, 8u);
  EXPECT_EQ(red->channels, 3);
  for (std::size_t at = 0; at < red->pixels.size(); at += 3) {
    EXPECT_NEAR(red->pixels[at], 255, 3) << at;
    EXPECT_NEAR(red->pixels[at + 1], 0, 3) << at;
    EXPECT_NEAR(red->pixels[at + 2], 0, 3) << at;
  }
}

TEST(WicDecode, WebpDecodesOrSaysTheSystemHasNoDecoder) {
  const auto image = decode(webp_rgba);
  RecordProperty("webp", image ? "decoded" : "no decoder");
  if (!image) {
    EXPECT_EQ(image.error(),
              "WebP images cannot be decoded on this system: Windows has no WebP decoder installed (the WebP Image "
              "Extension adds one)");
    return;
  }
  ASSERT_EQ(image->channels, 4);
  ASSERT_EQ(image->width, 2u);
  ASSERT_EQ(image->height, 2u);
  // The encoder may change the colour under a fully transparent pixel.
  const std::vector<std::uint8_t> alpha = {image->pixels[3], image->pixels[7], image->pixels[11], image->pixels[15]};
  EXPECT_EQ(alpha, (std::vector<std::uint8_t>{255, 128, 0, 255}));
  EXPECT_EQ(std::vector(image->pixels.begin(), image->pixels.begin() + 3), (std::vector<std::uint8_t>{10, 20, 30}));
  EXPECT_EQ(std::vector(image->pixels.begin() + 12, image->pixels.end() - 1), (std::vector<std::uint8_t>{100, 110, 120}));
}

}  // namespace image_codec_wic_test
