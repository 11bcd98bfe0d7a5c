// The Windows build's test images: PNGs written here byte by byte (stored
// deflate blocks, so no compressor is needed) and JPEGs from the codec's own
// encoder (image_fixtures_shared.cpp). The system's imaging has no WebP encoder and cannot write Adobe
// CMYK: those fixtures exist in the native build only.

#include <cstdio>
#include <cstdlib>

#include "codex-theme-engine/tests/image_fixtures.h"

namespace tvq::theme::testing {

namespace {

std::uint32_t crc32(std::string_view bytes) {
  std::uint32_t crc = 0xffffffffu;
  for (const char c : bytes) {
    crc ^= static_cast<std::uint8_t>(c);
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void put_be32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(value >> shift));
}

void chunk(std::string& out, std::string_view type, std::string_view data) {
  put_be32(out, static_cast<std::uint32_t>(data.size()));
  const std::string body = std::string(type) + std::string(data);
  out += body;
  put_be32(out, crc32(body));
}

// A zlib stream of stored blocks.
std::string zlib_stored(std::string_view raw) {
  std::string out("\x78\x01", 2);
  std::size_t at = 0;
  do {
    const std::size_t n = std::min<std::size_t>(raw.size() - at, 65535);
    out.push_back(at + n == raw.size() ? 1 : 0);
    out.push_back(static_cast<char>(n & 0xff));
    out.push_back(static_cast<char>(n >> 8));
    out.push_back(static_cast<char>(~n & 0xff));
    out.push_back(static_cast<char>((~n >> 8) & 0xff));
    out.append(raw.substr(at, n));
    at += n;
  } while (at < raw.size());
  std::uint32_t a = 1;
  std::uint32_t b = 0;
  for (const char c : raw) {
    a = (a + static_cast<std::uint8_t>(c)) % 65521;
    b = (b + a) % 65521;
  }
  put_be32(out, (b << 16) | a);
  return out;
}

int samples_per_pixel(PngColor color) {
  switch (color) {
    case PngColor::Grey:
    case PngColor::Palette: return 1;
    case PngColor::GreyAlpha: return 2;
    case PngColor::Rgb: return 3;
    case PngColor::Rgba: return 4;
  }
  return 1;
}

// Adam7 passes: start and step of x and y.
constexpr int adam7[7][4] = {{0, 8, 0, 8}, {4, 8, 0, 8}, {0, 4, 4, 8}, {2, 4, 0, 4},
                             {0, 2, 2, 4}, {1, 2, 0, 2}, {0, 1, 1, 2}};

}  // namespace

std::string png_bytes(const PngSpec& spec) {
  const std::size_t stride = spec.rows.size() / spec.height;
  std::string raw;
  if (!spec.interlaced) {
    for (std::uint32_t y = 0; y < spec.height; ++y) {
      raw.push_back(0);  // filter: none
      raw.append(reinterpret_cast<const char*>(spec.rows.data()) + y * stride, stride);
    }
  } else {
    // Whole-byte pixels only (8 or 16 bits a sample): enough for the tests.
    if (spec.bit_depth < 8) {
      std::fprintf(stderr, "test PNG writer: interlacing needs 8 or 16 bits a sample\n");
      std::abort();
    }
    const std::size_t pixel = static_cast<std::size_t>(samples_per_pixel(spec.color)) * spec.bit_depth / 8;
    for (const auto& pass : adam7) {
      for (std::uint32_t y = pass[2]; y < spec.height; y += pass[3]) {
        std::string row;
        for (std::uint32_t x = pass[0]; x < spec.width; x += pass[1]) {
          row.append(reinterpret_cast<const char*>(spec.rows.data()) + y * stride + x * pixel, pixel);
        }
        if (!row.empty()) raw += '\0' + row;
      }
    }
  }
  std::string out("\x89PNG\r\n\x1a\n", 8);
  std::string header;
  put_be32(header, spec.width);
  put_be32(header, spec.height);
  header += {static_cast<char>(spec.bit_depth), static_cast<char>(spec.color), 0, 0,
             static_cast<char>(spec.interlaced ? 1 : 0)};
  chunk(out, "IHDR", header);
  if (!spec.palette.empty()) chunk(out, "PLTE", std::string(spec.palette.begin(), spec.palette.end()));
  if (!spec.alpha.empty()) chunk(out, "tRNS", std::string(spec.alpha.begin(), spec.alpha.end()));
  chunk(out, "IDAT", zlib_stored(raw));
  chunk(out, "IEND", "");
  return out;
}

}  // namespace tvq::theme::testing
