/*
 * Decodes a whole Brotli stream in one call into a buffer of fixed capacity.
 */
#include <brotli/decode.h>

#include <cstdint>

#include "src/app/shell/asset_codec.h"

namespace tvq::assets {

std::string_view stored_encoding() { return "br"; }

std::expected<std::string, std::string> decode_stored(std::string_view stored, std::size_t capacity) {
  std::string plain(capacity, '\0');
  // Goes in as the room available and comes back as the decoded length, which the resize below
  // trims to. A stream needing more room fails like a damaged one.
  std::size_t size = plain.size();
  const BrotliDecoderResult result =
      BrotliDecoderDecompress(stored.size(), reinterpret_cast<const std::uint8_t*>(stored.data()), &size,
                              reinterpret_cast<std::uint8_t*>(plain.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::unexpected(std::string("not a valid Brotli stream"));
  plain.resize(size);
  return plain;
}

}  // namespace tvq::assets
