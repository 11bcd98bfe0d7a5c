/*
 * Produces PNG, Adobe CMYK JPEG and WebP files in memory by driving libpng, libjpeg and libwebp,
 * and returns each file's bytes in a std::string. The PNG writer appends to that string through a
 * callback as it goes, while the JPEG and WebP encoders fill a buffer of their own that is copied
 * out and then released with the matching free function. An error raised by libpng or libjpeg
 * prints its message and aborts the process, so callers get no error value from those two.
 */
#include "codex-theme-engine/tests/image_fixtures.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>
#include <png.h>
#include <webp/encode.h>

namespace tvq::theme::testing {

namespace {

// The fixtures' input is the test's own: a library error is a broken test.
[[noreturn]] void png_abort(png_structp, png_const_charp message) {
  std::fprintf(stderr, "test PNG writer: %s\n", message);
  std::abort();
}

// The io pointer is the one given to png_set_write_fn, the address of the result string in
// png_bytes.
void png_append(png_structp png, png_bytep data, std::size_t size) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), size);
}

// Has to exist although a string needs no flushing: given a null flush callback, libpng falls back
// to one that treats the io pointer as a FILE*.
void png_flush(png_structp) {}

// libjpeg requires error_exit not to return, since the compressor cannot carry on after a fatal
// error.
[[noreturn]] void jpeg_abort(j_common_ptr info) {
  char text[JMSG_LENGTH_MAX];
  (*info->err->format_message)(info, text);
  std::fprintf(stderr, "test JPEG writer: %s\n", text);
  std::abort();
}

}  // namespace

std::string png_bytes(const PngSpec& spec) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_abort, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &out, png_append, png_flush);
  png_set_IHDR(png, info, spec.width, spec.height, spec.bit_depth, static_cast<int>(spec.color),
               spec.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> palette;
  // A trailing incomplete triple is dropped: 7 values give two colours, from i = 0 and i = 3.
  for (std::size_t i = 0; i + 2 < spec.palette.size(); i += 3) {
    palette.push_back({spec.palette[i], spec.palette[i + 1], spec.palette[i + 2]});
  }
  if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
  if (!spec.alpha.empty()) {
    png_set_tRNS(png, info, spec.alpha.data(), static_cast<int>(spec.alpha.size()), nullptr);
  }
  png_write_info(png, info);
  // Rows are taken as equally long, so the stride follows from the data: 8 bytes over 4 rows is 2
  // bytes a row. The height must not be zero.
  const std::size_t stride = spec.rows.size() / spec.height;
  std::vector<png_bytep> rows(spec.height);
  for (std::uint32_t y = 0; y < spec.height; ++y) {
    rows[y] = const_cast<png_bytep>(spec.rows.data()) + y * stride;
  }
  // Takes full rows even for an interlaced image; libpng splits them into the Adam7 passes itself.
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// Needs width * height * 4 bytes in cmyk, four samples a pixel in row order.
std::string adobe_cmyk_jpeg(std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& cmyk) {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  // The error manager must be in place before jpeg_create_compress, which can already report
  // errors; error_exit is replaced afterwards because jpeg_std_error fills in the defaults.
  info.err = jpeg_std_error(&errors);
  errors.error_exit = jpeg_abort;
  jpeg_create_compress(&info);
  // A null buffer with size 0 makes jpeg_mem_dest allocate and grow its own; both variables hold
  // the final values only after jpeg_finish_compress.
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = width;
  info.image_height = height;
  info.input_components = 4;
  info.in_color_space = JCS_CMYK;
  jpeg_set_defaults(&info);
  // Keeps the samples as plain CMYK instead of YCCK, and also turns on the Adobe marker. It must
  // come after jpeg_set_defaults, which resets these choices.
  jpeg_set_colorspace(&info, JCS_CMYK);
  jpeg_set_quality(&info, 95, TRUE);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < height) {
    JSAMPROW row = const_cast<JSAMPROW>(cmyk.data()) + std::size_t{info.next_scanline} * width * 4;
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::string out(reinterpret_cast<const char*>(buffer), size);
  // jpeg_destroy_compress does not release the output buffer, which came from malloc.
  std::free(buffer);
  return out;
}

// Four channels are encoded as RGBA, anything else as RGB with tightly packed rows.
std::string webp_lossless_of(const Image& image) {
  std::uint8_t* output = nullptr;
  const int stride = static_cast<int>(image.width * image.channels);
  const std::size_t size =
      image.channels == 4
          ? WebPEncodeLosslessRGBA(image.pixels.data(), static_cast<int>(image.width),
                                   static_cast<int>(image.height), stride, &output)
          : WebPEncodeLosslessRGB(image.pixels.data(), static_cast<int>(image.width),
                                  static_cast<int>(image.height), stride, &output);
  std::string out(reinterpret_cast<const char*>(output), size);
  WebPFree(output);
  return out;
}

std::string webp_lossy_of(const Image& image, float quality) {
  std::uint8_t* output = nullptr;
  const int stride = static_cast<int>(image.width * image.channels);
  const std::size_t size =
      image.channels == 4
          ? WebPEncodeRGBA(image.pixels.data(), static_cast<int>(image.width), static_cast<int>(image.height),
                           stride, quality, &output)
          : WebPEncodeRGB(image.pixels.data(), static_cast<int>(image.width), static_cast<int>(image.height), stride,
                          quality, &output);
  std::string out(reinterpret_cast<const char*>(output), size);
  WebPFree(output);
  return out;
}

}  // namespace tvq::theme::testing
