// The image codec over libpng, libjpeg-turbo and libwebp. The C libraries
// report errors by longjmp: every function that calls setjmp keeps its state
// in a struct owned by its caller and holds no C++ object of its own, so a
// jump skips no destructor.

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>
#include <png.h>
#include <webp/decode.h>

#include "codex-theme-engine/src/image.h"

namespace tvq::theme {

namespace {

constexpr std::uint8_t png_signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
// A progressive JPEG may hold any number of scans; each costs a pass over
// the whole picture, so a small file could keep the decoder busy for hours.
constexpr int max_jpeg_scans = 500;

// The length is checked first, so data that is too short gives false and is not read.
bool starts_with(std::span<const std::uint8_t> data, std::span<const std::uint8_t> prefix, std::size_t at = 0) {
  return data.size() >= at + prefix.size() && std::memcmp(data.data() + at, prefix.data(), prefix.size()) == 0;
}

// Each byte is widened before the shift, since shifting a promoted int by 24 could reach the sign
// bit. Bytes 0, 0, 1, 0 give 256.
std::uint32_t big_endian_u32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// ---- PNG

struct PngState {
  std::span<const std::uint8_t> data;
  std::size_t offset = 0;
  std::jmp_buf jump;
  char error[256] = {};
  Image image;
  // Pointers into image.pixels, one per row; resizing the pixels after these are filled would
  // leave them dangling.
  std::vector<png_bytep> rows;
};

// libpng requires that its error handler does not return. The text is copied into the state first,
// cut to fit, because the message may live in a frame that the jump abandons.
[[noreturn]] void png_fail(png_structp png, png_const_charp message) {
  auto* state = static_cast<PngState*>(png_get_error_ptr(png));
  std::snprintf(state->error, sizeof state->error, "%s", message ? message : "PNG error");
  std::longjmp(state->jump, 1);
}

// Takes the place of libpng's default handler, which prints to stderr.
void png_ignore_warning(png_structp, png_const_charp) {}

void png_read_bytes(png_structp png, png_bytep out, std::size_t count) {
  auto* state = static_cast<PngState*>(png_get_io_ptr(png));
  // The offset never passes the size, so the subtraction cannot wrap. png_error does not return,
  // so the copy runs only when enough bytes are left.
  if (state->data.size() - state->offset < count) png_error(png, "unexpected end of PNG data");
  std::memcpy(out, state->data.data() + state->offset, count);
  state->offset += count;
}

bool png_decode_into(PngState* state, png_structp png, png_infop info) {
  // Returns 0 when first passed. A later libpng error comes back here with 1, and the caller then
  // frees the structures and reads the text from the state.
  if (setjmp(state->jump)) return false;
  png_set_read_fn(png, state, png_read_bytes);
  png_set_user_limits(png, max_image_side, max_image_side);
  png_read_info(png, info);
  png_set_expand(png);  // palette to RGB, low-bit grey to 8 bits, tRNS to alpha
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  png_set_interlace_handling(png);
  // Applies the conversions requested above, so it must follow them and precede the queries below:
  // a palette image then reports 3 channels, or 4 with tRNS.
  png_read_update_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  const int channels = png_get_channels(png, info);
  // The row pointers are spaced by width times channels. If libpng's rows were longer, it would
  // write beyond them.
  if ((channels != 3 && channels != 4) || png_get_rowbytes(png, info) != std::size_t{width} * channels) {
    png_error(png, "unsupported PNG pixel layout");
  }
  Image& image = state->image;
  image.width = width;
  image.height = height;
  image.channels = static_cast<std::uint8_t>(channels);
  image.pixels.resize(std::size_t{width} * height * channels);
  state->rows.resize(height);
  for (png_uint_32 y = 0; y < height; ++y) state->rows[y] = image.pixels.data() + std::size_t{y} * width * channels;
  png_read_image(png, state->rows.data());
  return true;
}

std::expected<Image, std::string> decode_png(std::span<const std::uint8_t> data) {
  // The size is in IHDR, right after the signature: refuse before libpng
  // takes any memory, and name the size.
  if (data.size() < 24) return std::unexpected(std::string("truncated PNG header"));
  // Eight bytes of signature, four of chunk length and four of chunk type put the width at 16 and
  // the height at 20, hence the minimum of 24 bytes.
  if (auto refusal = image_size_refusal(big_endian_u32(data.data() + 16), big_endian_u32(data.data() + 20));
      !refusal.empty()) {
    return std::unexpected(std::move(refusal));
  }
  PngState state;
  state.data = data;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, png_fail, png_ignore_warning);
  if (!png) return std::unexpected(std::string("PNG decoder could not start"));
  png_infop info = png_create_info_struct(png);
  const bool ok = info && png_decode_into(&state, png, info);
  // Runs after success and failure alike, since a jump only leaves png_decode_into.
  png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
  // The error text is empty when the info structure could not be created, so that case needs its
  // own words.
  if (!ok) return std::unexpected(std::string(state.error[0] ? state.error : "PNG decoder could not start"));
  // The image is a member, not a local variable, so without the move its pixels would be copied.
  return std::move(state.image);
}

// ---- JPEG (both ways)

struct JpegError {
  // Must stay the first member: the handlers cast libjpeg's pointer to the manager back to the
  // whole JpegError.
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  char text[JMSG_LENGTH_MAX] = {};
};

// Stands in for libjpeg's default handler, which ends the process. The text is formatted before
// the jump, into a buffer of the size format_message expects.
[[noreturn]] void jpeg_fail(j_common_ptr info) {
  auto* error = reinterpret_cast<JpegError*>(info->err);
  (*info->err->format_message)(info, error->text);
  std::longjmp(error->jump, 1);
}

// A file cut short is refused; libjpeg would fill the rest with grey.
void jpeg_message(j_common_ptr info, int level) {
  // Level -1 is a warning, 0 and above are trace messages. Other warnings are dropped, so a file
  // with milder damage still decodes.
  if (level == -1 && info->err->msg_code == JWRN_JPEG_EOF) jpeg_fail(info);
}

// libjpeg calls this as it works through the data, which allows a decode to be stopped in the
// middle of a long library call.
void jpeg_count_scans(j_common_ptr info) {
  if (!info->is_decompressor) return;
  const auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
  if (decompress->input_scan_number > max_jpeg_scans) {
    auto* error = reinterpret_cast<JpegError*>(info->err);
    std::snprintf(error->text, sizeof error->text, "JPEG has more than %d scans", max_jpeg_scans);
    std::longjmp(error->jump, 1);
  }
}

jpeg_error_mgr* jpeg_errors(JpegError& error) {
  // Fills in the default handlers, so the two replacements have to come after it.
  jpeg_error_mgr* manager = jpeg_std_error(&error.manager);
  manager->error_exit = jpeg_fail;
  manager->emit_message = jpeg_message;
  return manager;
}

// libjpeg's structure holds pointers to the error manager and progress members, so the state must
// stay in place while decoding.
struct JpegReadState {
  JpegError error;
  jpeg_decompress_struct info{};  // zero: destroying it before creation is a no-op
  jpeg_progress_mgr progress{};
  std::span<const std::uint8_t> data;
  char refusal[256] = {};
  Image image;
  std::vector<std::uint8_t> cmyk_row;
};

// Adobe writes CMYK inverted; other writers store it plain.
void cmyk_to_rgb(const std::uint8_t* cmyk, std::uint8_t* rgb, std::uint32_t width, bool inverted) {
  for (std::uint32_t x = 0; x < width; ++x, cmyk += 4, rgb += 3) {
    // Both forms are brought to the light that is left, where 255 means no ink, so `ink` is large
    // where little ink is printed.
    const unsigned k = inverted ? cmyk[3] : 255u - cmyk[3];
    for (int c = 0; c < 3; ++c) {
      const unsigned ink = inverted ? cmyk[c] : 255u - cmyk[c];
      // Adding 127 rounds to the nearest value: 180 * 100 / 255 is 70.6 and gives 71.
      rgb[c] = static_cast<std::uint8_t>((ink * k + 127) / 255);
    }
  }
}

bool jpeg_decode_into(JpegReadState* state) {
  jpeg_decompress_struct* info = &state->info;
  if (setjmp(state->error.jump)) return false;
  // The error manager has to be set before creation, which already reports through it. The
  // progress pointer has to be set after creation, which clears the rest of the structure.
  info->err = jpeg_errors(state->error);
  jpeg_create_decompress(info);
  info->progress = &state->progress;
  jpeg_mem_src(info, state->data.data(), static_cast<unsigned long>(state->data.size()));
  jpeg_read_header(info, TRUE);
  {
    // Names the size; copied out so no C++ object lives across a jump.
    const std::string refusal = image_size_refusal(info->image_width, info->image_height);
    if (!refusal.empty()) {
      std::snprintf(state->refusal, sizeof state->refusal, "%s", refusal.c_str());
      return false;
    }
  }
  // libjpeg turns YCCK into CMYK but offers no conversion from CMYK to RGB, so those files are
  // decoded to four channels and converted row by row. The choice must be made between reading the
  // header and starting.
  const bool cmyk = info->jpeg_color_space == JCS_CMYK || info->jpeg_color_space == JCS_YCCK;
  info->out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
  // For a file with several scans this call reads them all, so the scan limit can take effect
  // here.
  jpeg_start_decompress(info);
  if (info->output_components != (cmyk ? 4 : 3)) {
    std::snprintf(state->refusal, sizeof state->refusal, "unsupported JPEG colour layout");
    return false;
  }
  Image& image = state->image;
  image.width = info->output_width;
  image.height = info->output_height;
  image.channels = 3;
  image.pixels.resize(std::size_t{image.width} * image.height * 3);
  if (cmyk) state->cmyk_row.resize(std::size_t{image.width} * 4);
  while (info->output_scanline < info->output_height) {
    // jpeg_read_scanlines advances output_scanline, so the row address is taken before the call.
    std::uint8_t* row = image.pixels.data() + std::size_t{info->output_scanline} * image.width * 3;
    // A CMYK row needs four bytes per pixel and the image has room for three, so it goes through
    // the scratch row.
    JSAMPROW target = cmyk ? state->cmyk_row.data() : row;
    if (jpeg_read_scanlines(info, &target, 1) != 1) {
      std::snprintf(state->refusal, sizeof state->refusal, "JPEG data ended early");
      return false;
    }
    if (cmyk) cmyk_to_rgb(state->cmyk_row.data(), row, image.width, info->saw_Adobe_marker);
  }
  jpeg_finish_decompress(info);
  return true;
}

std::expected<Image, std::string> decode_jpeg(std::span<const std::uint8_t> data) {
  JpegReadState state;
  state.data = data;
  state.progress.progress_monitor = jpeg_count_scans;
  const bool ok = jpeg_decode_into(&state);
  jpeg_destroy_decompress(&state.info);
  // Refusals written by this code come first; error.text holds what the error handlers wrote.
  if (!ok) return std::unexpected(std::string(state.refusal[0] ? state.refusal : state.error.text));
  return std::move(state.image);
}

struct JpegWriteState {
  JpegError error;
  jpeg_compress_struct info{};  // zero: destroying it before creation is a no-op
  // Starts as null so that jpeg_mem_dest allocates it with malloc; encode_jpeg copies the bytes
  // into a string and releases it with free.
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  const Image* image = nullptr;
  int quality = 0;
  std::vector<std::uint8_t> row;
};

bool jpeg_encode_into(JpegWriteState* state) {
  jpeg_compress_struct* info = &state->info;
  if (setjmp(state->error.jump)) return false;
  info->err = jpeg_errors(state->error);
  jpeg_create_compress(info);
  const Image& image = *state->image;
  jpeg_mem_dest(info, &state->buffer, &state->size);
  info->image_width = image.width;
  info->image_height = image.height;
  info->input_components = 3;
  info->in_color_space = JCS_RGB;
  // Derives its settings from the input colour space, so that is set before. It also resets the
  // quality and optimize_coding, so those are set after.
  jpeg_set_defaults(info);
  jpeg_set_quality(info, state->quality, TRUE);
  info->optimize_coding = TRUE;
  jpeg_start_compress(info, TRUE);
  state->row.resize(std::size_t{image.width} * 3);
  const std::size_t stride = std::size_t{image.width} * image.channels;
  while (info->next_scanline < info->image_height) {
    const std::uint8_t* in = image.pixels.data() + std::size_t{info->next_scanline} * stride;
    // Copies three bytes of each pixel but steps by the channel count, which is how alpha is left
    // out.
    for (std::uint32_t x = 0; x < image.width; ++x) std::memcpy(&state->row[x * 3], in + x * image.channels, 3);
    JSAMPROW row = state->row.data();
    jpeg_write_scanlines(info, &row, 1);
  }
  jpeg_finish_compress(info);
  return true;
}

std::expected<std::string, std::string> encode_jpeg(const Image& image, int quality) {
  // jpeg_encode_into relies on this check for its channel count, pixel size and quality and
  // repeats none of it.
  if (auto refusal = jpeg_encode_refusal(image, quality); !refusal.empty()) return std::unexpected(std::move(refusal));
  JpegWriteState state;
  state.image = &image;
  state.quality = quality;
  const bool ok = jpeg_encode_into(&state);
  jpeg_destroy_compress(&state.info);
  std::string bytes;
  if (ok) bytes.assign(reinterpret_cast<const char*>(state.buffer), state.size);
  std::free(state.buffer);
  if (!ok) return std::unexpected(std::string(state.error.text));
  return bytes;
}

// ---- WebP

std::string_view webp_status_text(VP8StatusCode status) {
  switch (status) {
    case VP8_STATUS_OK: return "ok";
    case VP8_STATUS_OUT_OF_MEMORY: return "WebP decoder out of memory";
    case VP8_STATUS_INVALID_PARAM: return "invalid WebP parameter";
    case VP8_STATUS_BITSTREAM_ERROR: return "WebP bitstream error";
    case VP8_STATUS_UNSUPPORTED_FEATURE: return "unsupported WebP feature";
    case VP8_STATUS_SUSPENDED: return "WebP decoding suspended";
    case VP8_STATUS_USER_ABORT: return "WebP decoding aborted";
    case VP8_STATUS_NOT_ENOUGH_DATA: return "not enough WebP data";
  }
  return "WebP decoder error";
}

std::expected<Image, std::string> decode_webp(std::span<const std::uint8_t> data) {
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return std::unexpected(std::string("WebP decoder version mismatch"));
  // Reads only the header, so animation and size can be refused before any pixel memory is taken.
  if (const auto status = WebPGetFeatures(data.data(), data.size(), &config.input); status != VP8_STATUS_OK) {
    return std::unexpected(std::string(webp_status_text(status)));
  }
  if (config.input.has_animation) return std::unexpected(std::string("animated WebP is not supported"));
  if (auto refusal = image_size_refusal(static_cast<std::uint32_t>(config.input.width),
                                        static_cast<std::uint32_t>(config.input.height));
      !refusal.empty()) {
    return std::unexpected(std::move(refusal));
  }
  Image image;
  image.width = static_cast<std::uint32_t>(config.input.width);
  image.height = static_cast<std::uint32_t>(config.input.height);
  image.channels = config.input.has_alpha ? 4 : 3;
  image.pixels.resize(std::size_t{image.width} * image.height * image.channels);
  config.output.colorspace = config.input.has_alpha ? MODE_RGBA : MODE_RGB;
  // The decoder writes straight into image.pixels, which must not be resized until it is done;
  // WebPFreeDecBuffer leaves such memory alone.
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = image.pixels.data();
  config.output.u.RGBA.stride = static_cast<int>(image.width * image.channels);
  config.output.u.RGBA.size = image.pixels.size();
  const auto status = WebPDecode(data.data(), data.size(), &config);
  WebPFreeDecBuffer(&config.output);
  if (status != VP8_STATUS_OK) return std::unexpected(std::string(webp_status_text(status)));
  return image;
}

std::expected<Image, std::string> decode_by_content(std::span<const std::uint8_t> data) {
  static constexpr std::uint8_t jpeg_signature[3] = {0xff, 0xd8, 0xff};
  static constexpr std::uint8_t riff[4] = {'R', 'I', 'F', 'F'};
  static constexpr std::uint8_t webp[4] = {'W', 'E', 'B', 'P'};
  if (starts_with(data, png_signature)) return decode_png(data);
  if (starts_with(data, jpeg_signature)) return decode_jpeg(data);
  // RIFF is a general container that WAV files use too, so the form name is checked as well; it
  // follows the four-byte size, at offset 8.
  if (starts_with(data, riff) && starts_with(data, webp, 8)) return decode_webp(data);
  return std::unexpected(std::string("unrecognised image format (PNG, JPEG or WebP expected)"));
}

}  // namespace

const ImageCodec& system_image_codec() {
  // Built once on the first call, even when threads race for it, so the reference stays valid for
  // later callers.
  static const ImageCodec codec{decode_by_content, encode_jpeg};
  return codec;
}

}  // namespace tvq::theme
