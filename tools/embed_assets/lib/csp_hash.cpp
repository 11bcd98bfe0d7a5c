#include "tools/embed_assets/lib/csp_hash.h"

#include <array>

#include <openssl/evp.h>
#include <openssl/sha.h>

namespace tvq::embed {

std::string csp_sha256(std::string_view bytes) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
  // EVP_EncodeBlock writes 4 characters per 3 bytes plus a terminating NUL.
  std::array<unsigned char, 4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1> base64{};
  const int length = EVP_EncodeBlock(base64.data(), digest.data(), SHA256_DIGEST_LENGTH);
  std::string out = "'sha256-";
  out.append(reinterpret_cast<const char*>(base64.data()), static_cast<std::size_t>(length));
  out += '\'';
  return out;
}

}  // namespace tvq::embed
