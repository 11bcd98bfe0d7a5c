#pragma once

#include <string>
#include <string_view>

#include "tools/embed_assets/lib/bundle.h"

namespace tvq::embed {

// A C++ string literal (quotes included) holding exactly these bytes.
std::string cpp_string_literal(std::string_view bytes);

// The source file that defines tvq::assets::embedded_assets() over the bundle.
std::string emit_cpp(const Bundle& bundle);

}  // namespace tvq::embed
