#pragma once
// How the program stores its front end's files. Brotli where the build has
// a decoder for it (Linux); zlib on Windows, whose build has no Brotli but
// links zlib already. The build picks one codec for the generated table and
// the program's decoder alike.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tvq::embed {

enum class Codec { brotli, zlib };

// "br" or "zlib"; the names the build and the program use.
std::string_view codec_name(Codec codec);
std::optional<Codec> codec_named(std::string_view name);

// Compresses at the codec's highest level; `text` tunes Brotli for UTF-8.
std::expected<std::string, std::string> compress(std::string_view plain, bool text, Codec codec);

// Each codec's own compressor; a build without one answers that it has none.
std::expected<std::string, std::string> brotli_compress(std::string_view plain, bool text);
std::expected<std::string, std::string> zlib_compress(std::string_view plain);

}  // namespace tvq::embed
