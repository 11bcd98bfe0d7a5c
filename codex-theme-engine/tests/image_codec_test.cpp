// The build's codec (libpng and libjpeg-turbo natively, the Windows Imaging
// Component on Windows): every PNG pixel layout comes out as 8-bit RGB or
// RGBA, the format is told by content, oversized pictures are refused from
// their header, and broken bytes give a text. CMYK and WebP:
// image_codec_formats_test.cpp and image_codec_wic_test.cpp.

#include <gtest/gtest.h>

#include <cstdlib>
#include <span>
#include <string>

#include "codex-theme-engine/src/image.h"
#include "codex-theme-engine/tests/image_fixtures.h"

namespace image_codec_test {

using namespace tvq::theme;
using namespace tvq::theme::testing;

namespace {

std::expected<Image, std::string> decode(std::string_view bytes) {
  return system_image_codec().decode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// One PNG layout with the decoded result it must give. Fields of the spec that a row leaves out
// keep the defaults of PngSpec.
struct LayoutCase {
  std::string name;
  PngSpec spec;
  std::uint8_t channels;
  std::vector<std::uint8_t> pixels;
};

}  // namespace

TEST(ImageDecode, PngLayoutsBecomeEightBitRgbOrRgba) {
  // Grey is repeated into three channels, and alpha appears in the result only if the file carries
  // it. One-bit samples run from the highest bit, so 101 becomes 255, 0, 255. Sixteen-bit samples
  // keep their high byte: 0x1234 becomes 0x12. In the 4-bit palette row, byte 0x01 holds index 0,
  // then index 1, which gives opaque red and fully transparent blue.
  const std::vector<LayoutCase> cases = {
      {"grey", {.width = 2, .color = PngColor::Grey, .rows = {10, 200}}, 3, {10, 10, 10, 200, 200, 200}},
      {"grey 1-bit", {.width = 3, .color = PngColor::Grey, .bit_depth = 1, .rows = {0b10100000}},
       3, {255, 255, 255, 0, 0, 0, 255, 255, 255}},
      {"grey and alpha", {.color = PngColor::GreyAlpha, .rows = {50, 128}}, 4, {50, 50, 50, 128}},
      {"rgb 16-bit", {.color = PngColor::Rgb, .bit_depth = 16, .rows = {0x12, 0x34, 0xab, 0xcd, 0xff, 0x00}},
       3, {0x12, 0xab, 0xff}},
      {"rgba 16-bit", {.color = PngColor::Rgba, .bit_depth = 16, .rows = {1, 0, 2, 0, 3, 0, 4, 0}},
       4, {1, 2, 3, 4}},
      {"palette", {.width = 2, .color = PngColor::Palette, .palette = {255, 0, 0, 0, 0, 255}, .rows = {1, 0}},
       3, {0, 0, 255, 255, 0, 0}},
      {"palette 4-bit with tRNS",
       {.width = 2, .color = PngColor::Palette, .bit_depth = 4, .palette = {255, 0, 0, 0, 0, 255},
        .alpha = {255, 0}, .rows = {0x01}},
       4, {255, 0, 0, 255, 0, 0, 255, 0}},
  };
  for (const auto& c : cases) {
    const auto image = decode(png_bytes(c.spec));
    ASSERT_TRUE(image) << c.name << ": " << image.error();
    EXPECT_EQ(image->channels, c.channels) << c.name;
    EXPECT_EQ(image->pixels, c.pixels) << c.name;
  }
}

TEST(ImageDecode, InterlacedPngGivesTheSamePixels) {
  // Neither side is a multiple of 8, so the interlacing passes, which work on 8x8 blocks, have
  // incomplete blocks at the edges.
  PngSpec spec{.width = 9, .height = 7, .color = PngColor::Rgb};
  for (std::uint32_t i = 0; i < 9 * 7 * 3; ++i) spec.rows.push_back(static_cast<std::uint8_t>(i * 7));
  const auto plain = decode(png_bytes(spec));
  spec.interlaced = true;
  const auto interlaced = decode(png_bytes(spec));
  ASSERT_TRUE(plain && interlaced);
  EXPECT_EQ(*interlaced, *plain);
  // Comparing with the source bytes as well rules out both decodes being wrong in the same way.
  EXPECT_EQ(plain->pixels, spec.rows);
}

TEST(ImageDecode, JpegByContent) {
  const Image rgb = solid(16, 8, {40, 90, 200});
  const auto jpeg = decode(jpeg_of(rgb));
  ASSERT_TRUE(jpeg) << jpeg.error();
  EXPECT_EQ(jpeg->channels, 3);
  EXPECT_EQ(jpeg->width, 16u);
  EXPECT_EQ(jpeg->height, 8u);
  // The colour is compared within 3 because JPEG does not keep exact values.
  EXPECT_NEAR(jpeg->pixels[0], 40, 3);
  EXPECT_NEAR(jpeg->pixels[2], 200, 3);
}

TEST(ImageDecode, RefusesOversizedPicturesFromTheHeader) {
  // Both helpers take the bytes by value and return a changed copy, so calls can be nested and the
  // source pictures stay intact. PNG and JPEG store sizes with the high byte first.
  const auto patch_be16 = [](std::string bytes, std::size_t at, unsigned value) {
    bytes[at] = static_cast<char>(value >> 8);
    bytes[at + 1] = static_cast<char>(value & 0xff);
    return bytes;
  };
  const auto patch_be32 = [](std::string bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (24 - 8 * i));
    return bytes;
  };
  const std::string png = png_of(solid(1, 1, {0, 0, 0}));
  const std::string jpeg = jpeg_of(solid(8, 8, {0, 0, 0}));
  // In the baseline frame header, the marker, length and precision take five bytes, so the height
  // is at sof + 5 and the width at sof + 7.
  const std::size_t sof = jpeg.find("\xff\xc0");
  ASSERT_NE(sof, std::string::npos);

  // In a PNG the width is at byte 16 and the height at byte 20. The header checksum is not
  // recomputed, yet the error must still name the size. The rows break different limits: 16385x1
  // has few pixels but one side too long, while 10000x6000 is within the side limit but holds 60
  // million pixels.
  const struct {
    std::string name;
    std::string bytes;
    std::string size;
  } cases[] = {
      {"png 30000 square", patch_be32(patch_be32(png, 16, 30000), 20, 30000), "30000x30000"},
      {"png wider than a side", patch_be32(png, 16, 16385), "16385x1"},
      {"png over 50 megapixels", patch_be32(patch_be32(png, 16, 10000), 20, 6000), "10000x6000"},
      {"jpeg 30000 square", patch_be16(patch_be16(jpeg, sof + 5, 30000), sof + 7, 30000), "30000x30000"},
  };
  for (const auto& c : cases) {
    const auto image = decode(c.bytes);
    ASSERT_FALSE(image) << c.name;
    // The size has to appear in the text, so a refusal for some other reason does not pass.
    EXPECT_NE(image.error().find(c.size), std::string::npos) << c.name << ": " << image.error();
    EXPECT_NE(image.error().find("larger than allowed"), std::string::npos) << c.name << ": " << image.error();
  }
}

TEST(ImageDecode, BrokenOrUnknownBytesGiveATextNeverAPicture) {
  Image noise{64, 64, 3, {}};
  // Varied pixels keep the files long enough that cutting them in half loses picture data.
  for (int i = 0; i < 64 * 64 * 3; ++i) noise.pixels.push_back(static_cast<std::uint8_t>((i * 7919) >> 3));
  const std::string png = png_of(noise);
  const std::string jpeg = jpeg_of(noise);
  // The GIF row gives its length of 13 because the literal contains zero bytes and would otherwise
  // end at the first. Thirty bytes of PNG end one byte into the header's checksum. The halved JPEG
  // has a readable header, and libjpeg by itself merely warns about missing data, so the codec has
  // to turn that into an error.
  const struct {
    std::string name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"text", "hello, this is not an image"},
      {"gif", std::string("GIF89a\x01\x00\x01\x00\x80\x00\x00", 13)},
      {"png cut in half", png.substr(0, png.size() / 2)},
      {"png header only", png.substr(0, 30)},
      {"jpeg cut in half", jpeg.substr(0, jpeg.size() / 2)},
      {"jpeg signature only", jpeg.substr(0, 3)},
  };
  for (const auto& c : cases) {
    const auto image = decode(c.bytes);
    ASSERT_FALSE(image) << c.name;
    EXPECT_FALSE(image.error().empty()) << c.name;
  }
}

TEST(JpegEncode, DropsAlphaWithoutBlendingAndRefusesBadInput) {
  // Fully transparent pixels keep their colour: no blend towards a backdrop.
  const auto encoded = system_image_codec().encode_jpeg(solid(16, 16, {200, 30, 40, 0}), 90);
  ASSERT_TRUE(encoded) << encoded.error();
  const auto back = decode(*encoded);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->channels, 3);
  EXPECT_NEAR(back->pixels[0], 200, 4);
  EXPECT_NEAR(back->pixels[1], 30, 4);
  EXPECT_NEAR(back->pixels[2], 40, 4);

  // encode_jpeg is a callable member, so it can be bound to a short name.
  const auto& encode = system_image_codec().encode_jpeg;
  // Quality runs from 1 to 100: the values just outside are refused here, and both ends are
  // accepted below.
  EXPECT_FALSE(encode(solid(2, 2, {1, 2, 3}), 0));
  EXPECT_FALSE(encode(solid(2, 2, {1, 2, 3}), 101));
  EXPECT_FALSE(encode(Image{}, 80));
  // The dimensions stay at 2x2 while the buffer loses a byte, so an encoder trusting the
  // dimensions would read past the end.
  Image short_pixels = solid(2, 2, {1, 2, 3});
  short_pixels.pixels.pop_back();
  EXPECT_FALSE(encode(short_pixels, 80));
  EXPECT_TRUE(encode(solid(1, 1, {1, 2, 3}), 1));
  EXPECT_TRUE(encode(solid(1, 1, {1, 2, 3}), 100));
}

}  // namespace image_codec_test
