#pragma once
// The decoder of the embedded front end's stored bytes: Brotli on Linux,
// zlib on Windows (tools/embed_assets/lib/codec.h says why). The build
// compiles one and has the table generated with the same codec.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace tvq::assets {

// The codec's name as the build step knows it: "br" or "zlib".
std::string_view stored_encoding();

// Decodes `stored` into at most `capacity` bytes; the error names what is
// wrong with the stream ("not a valid Brotli stream"). Longer output fails.
std::expected<std::string, std::string> decode_stored(std::string_view stored, std::size_t capacity);

}  // namespace tvq::assets
