// A bounded, seeded random-input run over the three decoders and the header
// reader: truncated and
// mutated PNG, JPEG and WebP bytes give a picture or an error text, never a
// crash, a hang or an unbounded allocation (the test build runs under
// ASan+UBSan, whose allocator fails loudly on huge requests). Replay a
// failure with TVQ_FUZZ_SEED=<seed printed by the run>.

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <random>
#include <span>

#include "codex-theme-engine/src/image.h"
#include "codex-theme-engine/src/image_header.h"
#include "codex-theme-engine/tests/image_fixtures.h"

namespace image_fuzz_test {

using namespace tvq::theme;
using namespace tvq::theme::testing;

namespace {

std::vector<std::string> seeds() {
  Image rgba{24, 17, 4, {}};
  for (std::uint32_t i = 0; i < 24 * 17 * 4; ++i) rgba.pixels.push_back(static_cast<std::uint8_t>(i * 37 + (i >> 5)));
  Image rgb{24, 17, 3, {}};
  for (std::uint32_t i = 0; i < 24 * 17 * 3; ++i) rgb.pixels.push_back(static_cast<std::uint8_t>(i * 11));
  PngSpec interlaced{.width = 24, .height = 17, .color = PngColor::Rgb, .interlaced = true, .rows = rgb.pixels};
  PngSpec palette{.width = 8, .height = 4, .color = PngColor::Palette, .bit_depth = 2,
                  .palette = {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255}, .alpha = {255, 128}, .rows = {}};
  for (int i = 0; i < 8; ++i) palette.rows.push_back(static_cast<std::uint8_t>(i * 0x1b));
  std::vector<std::uint8_t> cmyk;
  for (int i = 0; i < 16 * 8; ++i) cmyk.insert(cmyk.end(), {static_cast<std::uint8_t>(i), 10, 200, 255});
  return {png_of(rgba),          png_bytes(interlaced), png_bytes(palette),       jpeg_of(rgb, 90),
          adobe_cmyk_jpeg(16, 8, cmyk), webp_lossless_of(rgba), webp_lossless_of(rgb), webp_lossy_of(rgb), webp_lossy_of(rgba)};
}

std::string mutate(std::mt19937_64& rng, std::string bytes) {
  const auto pick = [&](std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(rng() % n); };
  switch (rng() % 5) {
    case 0:  // cut short
      bytes.resize(pick(bytes.size() + 1));
      break;
    case 1:  // flip a few bytes
      for (int i = 0, n = 1 + static_cast<int>(rng() % 8); i < n && !bytes.empty(); ++i) {
        bytes[pick(bytes.size())] = static_cast<char>(rng());
      }
      break;
    case 2:  // header fields: the first 40 bytes hold sizes and lengths
      for (int i = 0, n = 1 + static_cast<int>(rng() % 4); i < n && !bytes.empty(); ++i) {
        bytes[pick(std::min<std::size_t>(bytes.size(), 40))] = static_cast<char>(rng() % 2 ? 0xff : rng());
      }
      break;
    case 3: {  // drop a range
      const std::size_t from = pick(bytes.size());
      bytes.erase(from, pick(bytes.size() - from + 1));
      break;
    }
    default: {  // duplicate a range
      const std::size_t from = pick(bytes.size());
      bytes.insert(pick(bytes.size() + 1), bytes.substr(from, pick(std::min<std::size_t>(bytes.size() - from, 64) + 1)));
      break;
    }
  }
  return bytes;
}

std::uint64_t run_seed() {
  if (const char* given = std::getenv("TVQ_FUZZ_SEED")) return std::strtoull(given, nullptr, 10);
  return std::random_device{}();
}

}  // namespace

TEST(ImageDecodeFuzz, MutatedPngJpegAndWebp) {
  const std::uint64_t seed = run_seed();
  std::cout << "image decode fuzz seed=" << seed << " (replay with TVQ_FUZZ_SEED)\n";
  RecordProperty("seed", std::to_string(seed));
  std::mt19937_64 rng(seed);
  const auto originals = seeds();
  for (int i = 0; i < 3000; ++i) {
    std::string bytes = originals[i % originals.size()];
    for (int rounds = 1 + static_cast<int>(rng() % 3); rounds > 0; --rounds) bytes = mutate(rng, std::move(bytes));
    const std::span data(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    // The header reader that the Windows codec puts before WIC's decoders.
    if (const auto header = read_image_header(data)) {
      ASSERT_TRUE(image_size_refusal(header->width, header->height).empty()) << "seed=" << seed << " case " << i;
    } else {
      ASSERT_FALSE(header.error().empty()) << "seed=" << seed << " case " << i;
    }
    const auto image = system_image_codec().decode(data);
    if (image) {
      ASSERT_TRUE(image_size_refusal(image->width, image->height).empty()) << "seed=" << seed << " case " << i;
      ASSERT_TRUE(image->channels == 3 || image->channels == 4) << "seed=" << seed << " case " << i;
      ASSERT_EQ(image->pixels.size(), std::size_t{image->width} * image->height * image->channels)
          << "seed=" << seed << " case " << i;
    } else {
      ASSERT_FALSE(image.error().empty()) << "seed=" << seed << " case " << i;
    }
  }
}

}  // namespace image_fuzz_test
