/*
 * Decrypts an AES-256-GCM message through the Windows BCrypt API and returns the plaintext only if
 * the authentication tag matches. Lengths are checked first; then the provider is opened, switched
 * to GCM and given the key, in that order, and one BCryptDecrypt call decrypts and verifies. Each
 * failed check or call returns its reason as text.
 */
#include <limits>

#include "common/aes_gcm.h"
#include "common/win32/bcrypt_support.h"

namespace tvq::common {

std::expected<SecretBytes, std::string> aes256_gcm_open(std::string_view key, std::string_view nonce,
                                                        std::string_view sealed) {
  if (key.size() != aes256_key_bytes) return std::unexpected("the AES-256 key is not 32 bytes");
  // BCrypt's GCM takes only the 12-byte nonce.
  if (nonce.size() != 12) return std::unexpected("the nonce has an unusable length");
  if (sealed.size() < gcm_tag_bytes) return std::unexpected("shorter than the authentication tag");
  // BCrypt takes lengths as ULONG, so a longer input would be cut short by the casts below.
  if (sealed.size() > std::numeric_limits<ULONG>::max()) return std::unexpected("too large");
  // The tag is the tail of sealed; input that holds nothing else gives an empty body.
  const std::string_view body = sealed.substr(0, sealed.size() - gcm_tag_bytes);
  std::string tag(sealed.substr(body.size()));
  std::string nonce_copy(nonce);

  bcrypt::Algorithm algorithm;
  NTSTATUS status = BCryptOpenAlgorithmProvider(&algorithm.handle, BCRYPT_AES_ALGORITHM, nullptr, 0);
  if (!BCRYPT_SUCCESS(status)) return std::unexpected(bcrypt::status_text("cannot open AES", status));
  // Has to come before the key is made, because the key takes its mode from the provider.
  status = BCryptSetProperty(algorithm.handle, BCRYPT_CHAINING_MODE,
                             reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(BCRYPT_CHAIN_MODE_GCM)),
                             sizeof(BCRYPT_CHAIN_MODE_GCM), 0);
  if (!BCRYPT_SUCCESS(status)) return std::unexpected(bcrypt::status_text("cannot choose GCM", status));
  SecretBytes key_copy(key);
  bcrypt::Key handle;
  status = BCryptGenerateSymmetricKey(algorithm.handle, &handle.handle, nullptr, 0,
                                      reinterpret_cast<PUCHAR>(key_copy.data()), static_cast<ULONG>(key_copy.size()), 0);
  if (!BCRYPT_SUCCESS(status)) return std::unexpected(bcrypt::status_text("cannot load the AES key", status));

  BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info;
  BCRYPT_INIT_AUTH_MODE_INFO(info);
  // info only points at nonce_copy and tag, so both must outlive the decrypt call.
  info.pbNonce = reinterpret_cast<PUCHAR>(nonce_copy.data());
  info.cbNonce = static_cast<ULONG>(nonce_copy.size());
  info.pbTag = reinterpret_cast<PUCHAR>(tag.data());
  info.cbTag = static_cast<ULONG>(tag.size());
  // One spare byte: BCrypt wants real buffers even for an empty body.
  std::string input(body);
  input.push_back('\0');
  SecretBytes out(body.size() + 1);
  ULONG written = 0;
  // Both lengths are body.size(), which keeps the spare bytes out of the data.
  status = BCryptDecrypt(handle.handle, reinterpret_cast<PUCHAR>(input.data()), static_cast<ULONG>(body.size()), &info,
                         nullptr, 0, reinterpret_cast<PUCHAR>(out.data()), static_cast<ULONG>(body.size()), &written, 0);
  if (!BCRYPT_SUCCESS(status)) {
    if (status == static_cast<NTSTATUS>(0xC000A002L)) return std::unexpected("the authentication tag does not match");
    return std::unexpected(bcrypt::status_text("AES-256-GCM failed", status));
  }
  // Cuts the spare byte off, so the caller gets the plaintext alone.
  out.shrink_to(written);
  return out;
}

}  // namespace tvq::common
