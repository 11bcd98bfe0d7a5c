/*
 * Compresses a buffer with one call to the Brotli encoder and returns the exact compressed bytes
 * or a message.
 */
#include <brotli/encode.h>
#include <fmt/format.h>

#include "tools/embed_assets/lib/codec.h"

namespace tvq::embed {

std::expected<std::string, std::string> brotli_compress(std::string_view plain, bool text) {
  std::string out(BrotliEncoderMaxCompressedSize(plain.size()), '\0');
  // The bound is 0 only when it would overflow size_t; empty input still gets a non-zero bound.
  if (out.empty()) {
    return std::unexpected(fmt::format("input of {} bytes is too large", plain.size()));
  }
  // size goes in as the room in out and comes back as the bytes written, which the resize below
  // cuts to.
  std::size_t size = out.size();
  const int ok = BrotliEncoderCompress(
      BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, text ? BROTLI_MODE_TEXT : BROTLI_MODE_GENERIC,
      plain.size(), reinterpret_cast<const std::uint8_t*>(plain.data()), &size,
      reinterpret_cast<std::uint8_t*>(out.data()));
  if (ok != BROTLI_TRUE) return std::unexpected(std::string("Brotli compression failed"));
  out.resize(size);
  return out;
}

}  // namespace tvq::embed
