#pragma once

#include <string_view>
#include <vector>

namespace tvq::embed {

// The bodies of the page's inline scripts (script elements without a src
// attribute), byte for byte as the browser hashes them. Scripts inside HTML
// comments are not scripts and are skipped.
std::vector<std::string_view> inline_scripts(std::string_view html);

}  // namespace tvq::embed
