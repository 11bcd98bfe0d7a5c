/*
 * Decodes a whole zlib stream in one call and insists that it fills the stored bytes exactly.
 */
#include <zlib.h>

#include <climits>

#include "src/app/shell/asset_codec.h"

namespace tvq::assets {

std::string_view stored_encoding() { return "zlib"; }

std::expected<std::string, std::string> decode_stored(std::string_view stored, std::size_t capacity) {
  // uLong has 32 bits on Windows, so a larger size_t would be cut short by the casts below.
  if (stored.size() > ULONG_MAX || capacity > ULONG_MAX) return std::unexpected(std::string("stream too large"));
  std::string plain(capacity, '\0');
  uLongf size = static_cast<uLongf>(plain.size());
  // Goes in as the input length and comes back as the bytes read: a 100-byte stream with 4 bytes
  // after it gives 100 against 104 and is refused.
  uLong consumed = static_cast<uLong>(stored.size());
  const int result = uncompress2(reinterpret_cast<Bytef*>(plain.data()), &size,
                                 reinterpret_cast<const Bytef*>(stored.data()), &consumed);
  // Bytes after the stream's end are damage too.
  if (result != Z_OK || consumed != stored.size()) return std::unexpected(std::string("not a valid zlib stream"));
  plain.resize(size);
  return plain;
}

}  // namespace tvq::assets
