#pragma once

#include <string>
#include <string_view>

namespace tvq::embed {

// The policy source that admits a script with exactly these bytes:
// "'sha256-" + standard Base64 of the SHA-256 digest + "'"; empty when the
// crypto library cannot hash.
std::string csp_sha256(std::string_view bytes);

}  // namespace tvq::embed
