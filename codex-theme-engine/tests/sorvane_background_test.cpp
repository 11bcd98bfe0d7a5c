// The background conversion with the real codec: sizes, the cap, alpha
// dropped without blending, and formats told by content.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <tuple>

#include "codex-theme-engine/src/sorvane.h"
#include "codex-theme-engine/src/theme.h"
#include "codex-theme-engine/tests/image_fixtures.h"
#include "codex-theme-engine/tests/skin_folder.h"
#include "testing/sandbox.h"

namespace sorvane_background_test {

using namespace tvq::theme;
using namespace tvq::theme::testing;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Gives each test its own folder, made before the test body and removed after it, since gtest
// builds a new fixture object for each test.
class SorvaneBackgroundFile : public ::testing::Test {
 protected:
  void TearDown() override { fs::remove_all(root_); }

  fs::path file(std::string_view name, std::string_view bytes) {
    tvq::testing::write_file(root_ / name, bytes);
    return root_ / name;
  }

  // A failed decode is recorded and an empty image returned, so the test goes on; a caller has to
  // assert the size before it reads any pixel.
  static Image decode_jpeg(const std::string& bytes) {
    auto image = system_image_codec().decode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    EXPECT_TRUE(image) << image.error();
    return image ? *image : Image{};
  }

  fs::path root_ = tvq::testing::make_temp_dir("tvq-sorvane-bg");
};

// A smooth picture compresses well, so the first width tried is enough. The values stay below 255:
// for width 3000 the last column gives 2999 * 255 / 3000 = 254. The width is widened to size_t
// before the product, so the reserve size is not worked out in 32 bits.
Image gradient(std::uint32_t width, std::uint32_t height) {
  Image image{width, height, 3, {}};
  image.pixels.reserve(std::size_t{width} * height * 3);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      image.pixels.insert(image.pixels.end(), {static_cast<std::uint8_t>(x * 255 / width),
                                               static_cast<std::uint8_t>(y * 255 / height), 90});
    }
  }
  return image;
}

}  // namespace

// 3000 by 2000 scaled to 1920 wide gives 2000 * 1920 / 3000 = 1280 rows; 800 is already below that
// width, so both sides stay as they are.
TEST_F(SorvaneBackgroundFile, WideImagesShrinkToTheFirstWidthNarrowOnesKeepTheirSize) {
  const auto wide = convert_sorvane_background(file("wide.png", png_of(gradient(3000, 2000))));
  ASSERT_TRUE(wide) << wide.error().display();
  const Image scaled = decode_jpeg(*wide);
  EXPECT_EQ(scaled.width, 1920u);
  EXPECT_EQ(scaled.height, 1280u);

  const auto narrow = convert_sorvane_background(file("narrow.jpg", jpeg_of(gradient(800, 450))));
  ASSERT_TRUE(narrow) << narrow.error().display();
  const Image kept = decode_jpeg(*narrow);
  EXPECT_EQ(kept.width, 800u);
  EXPECT_EQ(kept.height, 450u);
}

TEST_F(SorvaneBackgroundFile, TransparencyIsDroppedNotBlended) {
  // Left half fully transparent, right half opaque; a blend onto any
  // backdrop would change the left half's colour.
  Image image{64, 32, 4, {}};
  // With an alpha of 0 a blend would show only the backdrop, white for instance giving 255, 255,
  // 255 where 200, 30, 40 is expected.
  for (std::uint32_t y = 0; y < 32; ++y) {
    for (std::uint32_t x = 0; x < 64; ++x) {
      if (x < 32) image.pixels.insert(image.pixels.end(), {200, 30, 40, 0});
      else image.pixels.insert(image.pixels.end(), {20, 180, 60, 255});
    }
  }
  const auto jpeg = convert_sorvane_background(file("alpha.png", png_of(image)));
  ASSERT_TRUE(jpeg) << jpeg.error().display();
  const Image back = decode_jpeg(*jpeg);
  ASSERT_EQ(back.channels, 3);
  ASSERT_EQ(back.width, 64u);
  // Columns 8 and 56 of row 16 lie well inside their halves, away from the edge at 32 where JPEG
  // smears the colours; the tolerance of 6 allows for its loss. Column 8 starts at byte (16 * 64 +
  // 8) * 3 = 3096.
  for (const auto& [x, r, g, b] : {std::tuple{8, 200, 30, 40}, std::tuple{56, 20, 180, 60}}) {
    const std::uint8_t* px = &back.pixels[(std::size_t{16} * 64 + x) * 3];
    EXPECT_NEAR(px[0], r, 6) << x;
    EXPECT_NEAR(px[1], g, 6) << x;
    EXPECT_NEAR(px[2], b, 6) << x;
  }
}

TEST_F(SorvaneBackgroundFile, TheRealEncoderStaysUnderTheCap) {
  // Noise hardly compresses: the first widths and qualities are too large.
  std::mt19937 rng(7);
  // The generator has a fixed seed, so each run makes the same picture.
  Image noise{2400, 1500, 3, {}};
  noise.pixels.resize(std::size_t{2400} * 1500 * 3);
  for (auto& byte : noise.pixels) byte = static_cast<std::uint8_t>(rng());
  const auto jpeg = convert_sorvane_background(file("noise.jpg", jpeg_of(noise, 98)));
  ASSERT_TRUE(jpeg) << jpeg.error().display();
  EXPECT_LE(jpeg->size(), sorvane_background_max_bytes);
  const Image back = decode_jpeg(*jpeg);
  // Which width fits depends on the encoder, so the test asks only for one from the list and for
  // the height that belongs to it, for example 1000 rows at 1600.
  EXPECT_NE(std::find(sorvane_background_widths.begin(), sorvane_background_widths.end(), back.width),
            sorvane_background_widths.end());
  EXPECT_EQ(back.height, scaled_height(2400, 1500, back.width));
}

TEST_F(SorvaneBackgroundFile, GifsAndTextAreNotDecoded) {
  // The length 13 is given because the bytes contain zeros: read as a C string, the text would end
  // after 7.
  for (const auto& [name, bytes] : {std::pair{"bg.gif", std::string("GIF89a\x01\x00\x01\x00\x80\x00\x00", 13)},
                                    std::pair{"bg.png", std::string("just text")}}) {
    const auto jpeg = convert_sorvane_background(file(name, bytes));
    ASSERT_FALSE(jpeg) << name;
    EXPECT_TRUE(jpeg.error().message.starts_with("解码 Sorvane 背景失败: ")) << jpeg.error().message;
  }
}

TEST_F(SorvaneBackgroundFile, APackageConvertsWithTheProgramsOwnCodec) {
  const fs::path staging = root_ / "staging";
  SkinFolder(staging).text("images/bg.jpg", png_of(gradient(2000, 1000)));  // the name says JPEG, the bytes PNG
  const json sorvane = {{"schemaVersion", 1}, {"id", "dawn"}, {"image", "images/bg.jpg"},
                        {"colors", {{"background", "#101820"}, {"textMuted", "#aabbcc"}}}};
  // No codec is passed, so this also covers the default one.
  ASSERT_TRUE(convert_sorvane_package(staging, sorvane));
  const auto loaded = load_theme(staging);
  ASSERT_TRUE(loaded) << loaded.error().display();
  EXPECT_EQ(loaded->manifest.id, "dawn");
  EXPECT_EQ(loaded->manifest.colors.at("text-muted"), "#aabbcc");
  EXPECT_EQ(decode_jpeg(tvq::testing::read_file(staging / "assets" / "background.jpg")).width, 1920u);
}

}  // namespace sorvane_background_test
