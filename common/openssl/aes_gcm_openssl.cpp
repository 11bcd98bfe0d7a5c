/*
 * Decrypts and checks an AES-256-GCM message in one call through OpenSSL's EVP interface. The
 * sizes are checked first, then the tag is split off the end, the body is decrypted into a
 * SecretBytes buffer, and the final step compares the tag. The buffer is returned only after that
 * step succeeds.
 */
#include <limits>

#include "common/aes_gcm.h"
#include "common/openssl/openssl_support.h"

namespace tvq::common {

std::expected<SecretBytes, std::string> aes256_gcm_open(std::string_view key, std::string_view nonce,
                                                        std::string_view sealed) {
  const auto fail = [](std::string_view fallback) { return std::unexpected(openssl::error_text(fallback)); };
  if (key.size() != aes256_key_bytes) return std::unexpected("the AES-256 key is not 32 bytes");
  if (nonce.empty() || nonce.size() > 64) return std::unexpected("the nonce has an unusable length");
  if (sealed.size() < gcm_tag_bytes) return std::unexpected("shorter than the authentication tag");
  // OpenSSL takes lengths as int, so this check keeps the casts below from overflowing.
  if (sealed.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return std::unexpected("too large");
  const std::string_view body = sealed.substr(0, sealed.size() - gcm_tag_bytes);
  std::string tag(sealed.substr(body.size()));
  openssl::CipherContext context(EVP_CIPHER_CTX_new());
  // The cipher is set first without key or nonce, because the nonce length must be known before
  // the nonce is read.
  if (!context || EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) != 1 ||
      EVP_DecryptInit_ex(context.get(), nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                         reinterpret_cast<const unsigned char*>(nonce.data())) != 1) {
    return fail("cannot set up AES-256-GCM");
  }
  // The spare 16 bytes keep the buffer non-empty when `sealed` is a tag alone; shrink_to cuts them
  // off.
  SecretBytes out(body.size() + gcm_tag_bytes);
  int written = 0;
  if (EVP_DecryptUpdate(context.get(), reinterpret_cast<unsigned char*>(out.data()), &written,
                        reinterpret_cast<const unsigned char*>(body.data()), static_cast<int>(body.size())) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag.size()), tag.data()) != 1) {
    return fail("AES-256-GCM failed");
  }
  int tail = 0;
  if (EVP_DecryptFinal_ex(context.get(), reinterpret_cast<unsigned char*>(out.data()) + written, &tail) != 1) {
    // Whatever was written before the tag check is not given out.
    return fail("the authentication tag does not match");
  }
  out.shrink_to(static_cast<std::size_t>(written + tail));
  return out;
}

}  // namespace tvq::common
