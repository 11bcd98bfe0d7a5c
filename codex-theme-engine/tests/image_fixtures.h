#pragma once
// Test images made in code, so no binary fixture is kept: PNGs of every
// pixel layout, JPEGs (CMYK too) and WebPs. The native build writes them with
// libpng, libjpeg-turbo and libwebp; the Windows build writes PNGs itself and
// has no CMYK or WebP writer (image_fixtures_win32.cpp).

#include <cstdint>
#include <string>
#include <vector>

#include "codex-theme-engine/src/image.h"

namespace tvq::theme::testing {

// PNG colour types, as in png.h.
enum class PngColor : int { Grey = 0, Rgb = 2, Palette = 3, GreyAlpha = 4, Rgba = 6 };

struct PngSpec {
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  PngColor color = PngColor::Rgb;
  int bit_depth = 8;
  bool interlaced = false;
  std::vector<std::uint8_t> palette = {};  // RGB triples
  std::vector<std::uint8_t> alpha = {};    // tRNS: palette alphas
  std::vector<std::uint8_t> rows = {};     // packed samples as stored, big-endian 16-bit
};

std::string png_bytes(const PngSpec& spec);
std::string png_of(const Image& image);
std::string jpeg_of(const Image& image, int quality = 95);
// CMYK samples stored as given, under an Adobe marker (which means inverted).
std::string adobe_cmyk_jpeg(std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& cmyk);
std::string webp_lossless_of(const Image& image);
std::string webp_lossy_of(const Image& image, float quality = 90);

// One colour everywhere.
Image solid(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> pixel);

}  // namespace tvq::theme::testing
