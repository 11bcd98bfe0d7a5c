#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "tools/embed_assets/lib/bundle.h"

namespace tvq::embed {

// A C++ string literal (quotes included) holding exactly these bytes; with
// `wrap`, split into adjacent literals of that many bytes, one per line.
std::string cpp_string_literal(std::string_view bytes, std::size_t wrap = 0);

// The source file that defines tvq::assets::embedded_assets() over the bundle.
std::string emit_cpp(const Bundle& bundle);

}  // namespace tvq::embed
