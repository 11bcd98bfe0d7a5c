/*
 * Judges image sizes and encoder input, and scales pixels with a separable Lanczos filter. The two
 * refusal functions return a reason, or an empty string when there is none. The resize builds one
 * table of weights per axis, sums source rows already scaled across into each output row, and
 * rounds to bytes only at the end.
 */
#include "codex-theme-engine/src/image.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <fmt/format.h>

namespace tvq::theme {

std::string image_size_refusal(std::uint64_t width, std::uint64_t height) {
  if (width == 0 || height == 0) return fmt::format("image has no pixels ({}x{})", width, height);
  // The sides are tested before the product, which then cannot overflow: at most 16384 * 16384.
  // 10000x5000 is exactly the limit and passes.
  if (width > max_image_side || height > max_image_side || width * height > max_image_pixels) {
    return fmt::format("image of {}x{} pixels is larger than allowed ({} pixels a side, {} in all)", width,
                       height, max_image_side, max_image_pixels);
  }
  return {};
}

std::string jpeg_encode_refusal(const Image& image, int quality) {
  if (quality < 1 || quality > 100) return "JPEG quality must be from 1 to 100";
  if (image.width == 0 || image.height == 0) return "image has no pixels";
  // The encoder walks the pixels by width and channels, so a shorter buffer would be read past its
  // end.
  if ((image.channels != 3 && image.channels != 4) ||
      image.pixels.size() != std::size_t{image.width} * image.height * image.channels) {
    return "image pixels do not match its size";
  }
  return image_size_refusal(image.width, image.height);
}

namespace {

constexpr double lanczos_radius = 3.0;

double sinc(double x) {
  // The limit at zero, where the formula would divide 0 by 0.
  if (x == 0.0) return 1.0;
  const double px = std::numbers::pi * x;
  return std::sin(px) / px;
}

double lanczos3(double x) {
  if (x <= -lanczos_radius || x >= lanczos_radius) return 0.0;
  return sinc(x) * sinc(x / lanczos_radius);
}

// The source taps and normalised weights of every output coordinate.
struct Taps {
  std::vector<std::uint32_t> first;  // per output: first source index
  std::vector<std::uint32_t> count;  // per output: number of taps
  std::vector<float> weights;        // per output: `max_taps` slots
  std::uint32_t max_taps = 0;
};

Taps make_taps(std::uint32_t source_size, std::uint32_t target_size) {
  // Shrinking 300 to 100 gives a scale of 3, a support of 9 and 20 slots per output. Enlarging 100
  // to 300 keeps widen at 1, so the support stays 3 with 8 slots.
  const double scale = static_cast<double>(source_size) / target_size;
  const double widen = std::max(scale, 1.0);
  const double support = lanczos_radius * widen;
  Taps taps;
  taps.max_taps = static_cast<std::uint32_t>(std::ceil(support)) * 2 + 2;
  taps.first.resize(target_size);
  taps.count.resize(target_size);
  taps.weights.assign(static_cast<std::size_t>(target_size) * taps.max_taps, 0.0f);
  std::vector<double> raw(taps.max_taps);
  for (std::uint32_t i = 0; i < target_size; ++i) {
    // Pixel centres lie at halves. At a scale of 3, output 0 is centred on 1.5, the middle of
    // source pixel 1; with a support of 9 its taps run from -8 to 11 and are cut to 0 to 11.
    const double center = (i + 0.5) * scale;
    const auto lo = static_cast<std::int64_t>(std::floor(center - support));
    const auto hi = static_cast<std::int64_t>(std::ceil(center + support));
    const std::int64_t from = std::max<std::int64_t>(lo, 0);
    const std::int64_t to = std::min<std::int64_t>(hi, static_cast<std::int64_t>(source_size) - 1);
    double sum = 0.0;
    std::uint32_t n = 0;
    for (std::int64_t j = from; j <= to && n < taps.max_taps; ++j, ++n) {
      raw[n] = lanczos3((static_cast<double>(j) + 0.5 - center) / widen);
      sum += raw[n];
    }
    // Taps beyond the edge are dropped and the rest renormalised; a sum of
    // zero cannot happen for a centre inside the image, but stay safe.
    if (sum == 0.0) sum = 1.0;
    taps.first[i] = static_cast<std::uint32_t>(from);
    taps.count[i] = n;
    for (std::uint32_t k = 0; k < n; ++k) {
      // Dividing by the sum makes the weights add up to 1, so a flat colour keeps its value.
      taps.weights[static_cast<std::size_t>(i) * taps.max_taps + k] = static_cast<float>(raw[k] / sum);
    }
  }
  return taps;
}

// The kernel has negative lobes, so sums can leave 0..255; they are clamped first because casting
// a float outside the range is undefined. The negated test also sends NaN to 0.
std::uint8_t to_byte(float value) {
  const float rounded = std::round(value);
  if (!(rounded > 0.0f)) return 0;
  if (rounded >= 255.0f) return 255;
  return static_cast<std::uint8_t>(rounded);
}

}  // namespace

Image resize_lanczos3(const Image& source, std::uint32_t width, std::uint32_t height) {
  Image out;
  out.channels = source.channels;
  if (width == 0 || height == 0 || source.width == 0 || source.height == 0) return out;
  out.width = width;
  out.height = height;
  const std::size_t ch = source.channels;
  out.pixels.assign(static_cast<std::size_t>(width) * height * ch, 0);

  const Taps across = make_taps(source.width, width);
  const Taps down = make_taps(source.height, height);

  // Rows scaled across are made on demand and kept in a small ring: the
  // rows one output row needs form a window that only moves down, so memory
  // stays a few rows whatever the picture's height.
  const std::size_t row_floats = static_cast<std::size_t>(width) * ch;
  // One output row needs at most max_taps consecutive source rows, so no two of them share a slot.
  const std::uint32_t ring_size = down.max_taps;
  std::vector<float> ring(static_cast<std::size_t>(ring_size) * row_floats);
  std::vector<std::int64_t> ring_row(ring_size, -1);
  const auto scaled_row = [&](std::uint32_t y) -> const float* {
    float* row = ring.data() + static_cast<std::size_t>(y % ring_size) * row_floats;
    // With 8 slots, row 9 replaces row 1. The initial -1 matches no row, so an unused slot is
    // filled first.
    if (ring_row[y % ring_size] == y) return row;
    const std::uint8_t* in = source.pixels.data() + static_cast<std::size_t>(y) * source.width * ch;
    for (std::uint32_t x = 0; x < width; ++x) {
      const float* w = across.weights.data() + static_cast<std::size_t>(x) * across.max_taps;
      const std::uint8_t* px = in + static_cast<std::size_t>(across.first[x]) * ch;
      for (std::size_t c = 0; c < ch; ++c) {
        float sum = 0.0f;
        for (std::uint32_t k = 0; k < across.count[x]; ++k) sum += w[k] * px[k * ch + c];
        row[x * ch + c] = sum;
      }
    }
    ring_row[y % ring_size] = y;
    return row;
  };

  // The sums stay unrounded floats until to_byte, so overshoot from the first pass can still
  // cancel out in the second.
  std::vector<float> acc(row_floats);
  for (std::uint32_t y = 0; y < height; ++y) {
    std::fill(acc.begin(), acc.end(), 0.0f);
    const float* w = down.weights.data() + static_cast<std::size_t>(y) * down.max_taps;
    for (std::uint32_t k = 0; k < down.count[y]; ++k) {
      const float* row = scaled_row(down.first[y] + k);
      for (std::size_t i = 0; i < row_floats; ++i) acc[i] += w[k] * row[i];
    }
    std::uint8_t* dst = out.pixels.data() + static_cast<std::size_t>(y) * row_floats;
    for (std::size_t i = 0; i < row_floats; ++i) dst[i] = to_byte(acc[i]);
  }
  return out;
}

}  // namespace tvq::theme
