#include "tools/embed_assets/lib/csp_hash.h"

#include "common/base64.h"
#include "common/sha256.h"

namespace tvq::embed {

std::string csp_sha256(std::string_view bytes) {
  // Hashing bytes in memory fails only when the crypto library will not
  // start a hash at all: empty, which the bundle refuses.
  const auto digest = common::sha256_raw(bytes);
  if (!digest) return {};
  return "'sha256-" + common::encode_base64(*digest) + "'";
}

}  // namespace tvq::embed
