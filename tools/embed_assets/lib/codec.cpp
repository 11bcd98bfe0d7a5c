/*
 * Maps codecs to and from their names, routes compression to the chosen codec, and holds the zlib
 * compressor.
 */
#include "tools/embed_assets/lib/codec.h"

#include <climits>

#include <fmt/format.h>
#include <zlib.h>

namespace tvq::embed {

std::string_view codec_name(Codec codec) { return codec == Codec::brotli ? "br" : "zlib"; }

std::optional<Codec> codec_named(std::string_view name) {
  if (name == "br") return Codec::brotli;
  if (name == "zlib") return Codec::zlib;
  return std::nullopt;
}

std::expected<std::string, std::string> compress(std::string_view plain, bool text, Codec codec) {
  // The zlib path takes no text hint, so the flag affects Brotli alone.
  return codec == Codec::brotli ? brotli_compress(plain, text) : zlib_compress(plain);
}

std::expected<std::string, std::string> zlib_compress(std::string_view plain) {
  // zlib counts in unsigned long, which has 32 bits on Windows even where size_t has 64. Half the
  // range, 2147483647 there, keeps the casts below exact and leaves compressBound room to add its
  // overhead.
  if (plain.size() > ULONG_MAX / 2) return std::unexpected(fmt::format("input of {} bytes is too large", plain.size()));
  uLongf size = compressBound(static_cast<uLong>(plain.size()));
  std::string out(size, '\0');
  const int result = compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                               reinterpret_cast<const Bytef*>(plain.data()), static_cast<uLong>(plain.size()),
                               Z_BEST_COMPRESSION);
  if (result != Z_OK) return std::unexpected(fmt::format("zlib compression failed ({})", result));
  out.resize(size);
  return out;
}

}  // namespace tvq::embed
