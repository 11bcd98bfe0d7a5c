// Our Lanczos scaling: linear ramps come out as the ramp sampled at the new
// pixel centres, and a shrink averages fine detail (a kernel that is not
// widened by the scale would alias a checkerboard into stripes).

#include <gtest/gtest.h>

#include <cmath>

#include "codex-theme-engine/src/image.h"

using tvq::theme::Image;
using tvq::theme::resize_lanczos3;

namespace {

Image ramp(std::uint32_t width, std::uint32_t height) {
  Image image{width, height, 3, {}};
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      image.pixels.insert(image.pixels.end(), {static_cast<std::uint8_t>(10 + x), static_cast<std::uint8_t>(10 + y),
                                               static_cast<std::uint8_t>(100)});
    }
  }
  return image;
}

}  // namespace

TEST(Lanczos, LinearRampsStayLinear) {
  const Image source = ramp(200, 120);
  const struct {
    std::uint32_t width, height;
  } sizes[] = {{150, 90}, {67, 40}, {300, 180}, {200, 120}};
  for (const auto [width, height] : sizes) {
    const Image out = resize_lanczos3(source, width, height);
    ASSERT_EQ(out.width, width);
    ASSERT_EQ(out.height, height);
    ASSERT_EQ(out.pixels.size(), std::size_t{width} * height * 3);
    const double sx = 200.0 / width;
    const double sy = 120.0 / height;
    // Away from the border, where the kernel has all its taps.
    const auto margin_x = static_cast<std::uint32_t>(std::ceil(4 * std::max(1.0, sx) / sx));
    const auto margin_y = static_cast<std::uint32_t>(std::ceil(4 * std::max(1.0, sy) / sy));
    for (std::uint32_t y = margin_y; y + margin_y < height; ++y) {
      for (std::uint32_t x = margin_x; x + margin_x < width; ++x) {
        const std::uint8_t* px = &out.pixels[(std::size_t{y} * width + x) * 3];
        EXPECT_NEAR(px[0], 10 + (x + 0.5) * sx - 0.5, 1.0) << width << " x=" << x;
        EXPECT_NEAR(px[1], 10 + (y + 0.5) * sy - 0.5, 1.0) << height << " y=" << y;
        ASSERT_EQ(px[2], 100);
      }
    }
  }
}

TEST(Lanczos, ShrunkCheckerboardIsMidGrey) {
  Image board{300, 300, 3, {}};
  for (std::uint32_t y = 0; y < 300; ++y) {
    for (std::uint32_t x = 0; x < 300; ++x) {
      const std::uint8_t v = (x + y) % 2 ? 255 : 0;
      board.pixels.insert(board.pixels.end(), {v, v, v});
    }
  }
  const Image out = resize_lanczos3(board, 100, 100);
  for (std::uint32_t y = 2; y < 98; ++y) {
    for (std::uint32_t x = 2; x < 98; ++x) {
      ASSERT_NEAR(out.pixels[(std::size_t{y} * 100 + x) * 3], 127.5, 6) << x << "," << y;
    }
  }
}

TEST(Lanczos, ClampsOvershootAndKeepsAlphaAsAChannel) {
  // A hard edge rings; the ringing must not wrap around 0 or 255.
  Image edge{40, 1, 4, {}};
  for (std::uint32_t x = 0; x < 40; ++x) {
    const std::uint8_t v = x < 20 ? 0 : 255;
    edge.pixels.insert(edge.pixels.end(), {v, v, v, static_cast<std::uint8_t>(255 - v)});
  }
  const Image out = resize_lanczos3(edge, 97, 1);
  ASSERT_EQ(out.channels, 4);
  EXPECT_EQ(out.pixels[0], 0);
  EXPECT_EQ(out.pixels[3], 255);
  EXPECT_EQ(out.pixels[(96) * 4], 255);
  EXPECT_EQ(out.pixels[(96) * 4 + 3], 0);

  EXPECT_TRUE(resize_lanczos3(edge, 0, 5).pixels.empty());
  const Image one = resize_lanczos3(Image{1, 1, 3, {7, 8, 9}}, 3, 2);
  EXPECT_EQ(one.pixels, (std::vector<std::uint8_t>{7, 8, 9, 7, 8, 9, 7, 8, 9, 7, 8, 9, 7, 8, 9, 7, 8, 9}));
}
