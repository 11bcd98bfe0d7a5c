// BCrypt makes and uses the keys; crypt32's DER coders give their standard
// forms (common/win32/rsa_blobs.h).

#include <limits>
#include <optional>
#include <vector>

#include "common/rsa_key.h"
#include "common/win32/bcrypt_support.h"
#include "common/win32/rsa_blobs.h"

namespace tvq::common {
namespace {

using bcrypt::status_text;

// The length of the DER element at the start of `der`, header included.
std::optional<std::size_t> der_element_size(std::string_view der) {
  if (der.size() < 2) return std::nullopt;
  const auto first = static_cast<unsigned char>(der[1]);
  // Short form: the byte is the length itself, so 30 0A spans 12 bytes.
  if (first < 0x80) return 2 + first;
  const std::size_t count = first & 0x7F;
  // Long form: the low seven bits count the length bytes. Zero would be the indefinite form, which
  // DER does not allow. In 30 82 04 BE the count is two and the length 0x04BE, or 1214, so the
  // element takes 2 + 2 + 1214 = 1218 bytes.
  if (count == 0 || count > 4 || der.size() < 2 + count) return std::nullopt;
  std::size_t length = 0;
  for (std::size_t i = 0; i < count; ++i) length = (length << 8) | static_cast<unsigned char>(der[2 + i]);
  return 2 + count + length;
}

// A signature made with the private half and checked with the public
// half: a key whose primes do not make its modulus fails here.
std::expected<void, std::string> pairwise_check(BCRYPT_KEY_HANDLE key) {
  BYTE digest[32];
  // Any fixed 32 bytes will do, as only the agreement of the two key halves matters; these run 1,
  // 8, 15 and so on up to 218.
  for (BYTE i = 0; i < sizeof digest; ++i) digest[i] = static_cast<BYTE>(i * 7 + 1);
  BCRYPT_PKCS1_PADDING_INFO padding{BCRYPT_SHA256_ALGORITHM};
  ULONG size = 0;
  // With no output buffer the call only reports the signature's size. A failure here skips both
  // later steps and is reported at the end.
  NTSTATUS status = BCryptSignHash(key, &padding, digest, sizeof digest, nullptr, 0, &size, BCRYPT_PAD_PKCS1);
  std::vector<BYTE> signature(size);
  if (BCRYPT_SUCCESS(status)) {
    status = BCryptSignHash(key, &padding, digest, sizeof digest, signature.data(), size, &size, BCRYPT_PAD_PKCS1);
  }
  if (BCRYPT_SUCCESS(status)) {
    status = BCryptVerifySignature(key, &padding, digest, sizeof digest, signature.data(), size, BCRYPT_PAD_PKCS1);
  }
  if (!BCRYPT_SUCCESS(status)) return std::unexpected(status_text("inconsistent RSA key", status));
  return {};
}

}  // namespace

// Members are destroyed in reverse order, so the key goes before the provider it was made from.
struct RsaPrivateKey::State {
  bcrypt::Algorithm algorithm;
  bcrypt::Key key;
};

RsaPrivateKey::RsaPrivateKey(std::unique_ptr<State> state) : state_(std::move(state)) {}
RsaPrivateKey::RsaPrivateKey(RsaPrivateKey&&) noexcept = default;
RsaPrivateKey& RsaPrivateKey::operator=(RsaPrivateKey&&) noexcept = default;
RsaPrivateKey::~RsaPrivateKey() = default;

std::expected<RsaKeyPair, RsaKeyPairError> generate_rsa_key_pair(unsigned bits) {
  const auto fail = [](RsaKeyPairStep step, std::string text) {
    return std::unexpected(RsaKeyPairError{step, std::move(text)});
  };
  bcrypt::Algorithm algorithm;
  NTSTATUS status = BCryptOpenAlgorithmProvider(&algorithm.handle, BCRYPT_RSA_ALGORITHM, nullptr, 0);
  if (!BCRYPT_SUCCESS(status)) return fail(RsaKeyPairStep::generate, status_text("cannot open RSA", status));
  // BCrypt's public exponent is 65537; the export below confirms it.
  bcrypt::Key key;
  status = BCryptGenerateKeyPair(algorithm.handle, &key.handle, bits, 0);
  // BCrypt does not let a new key pair be used or exported until it is finalized.
  if (BCRYPT_SUCCESS(status)) status = BCryptFinalizeKeyPair(key.handle, 0);
  if (!BCRYPT_SUCCESS(status)) return fail(RsaKeyPairStep::generate, status_text("RSA key generation failed", status));
  ULONG size = 0;
  status = BCryptExportKey(key.handle, nullptr, BCRYPT_RSAFULLPRIVATE_BLOB, nullptr, 0, &size, 0);
  // After a failed size query the second export is skipped and this buffer goes unused.
  SecretBytes blob(size);
  if (BCRYPT_SUCCESS(status)) {
    status = BCryptExportKey(key.handle, nullptr, BCRYPT_RSAFULLPRIVATE_BLOB, reinterpret_cast<PUCHAR>(blob.data()),
                             size, &size, 0);
  }
  if (!BCRYPT_SUCCESS(status)) return fail(RsaKeyPairStep::encode_private, status_text("cannot export the key", status));
  blob.shrink_to(size);
  const auto parts = rsa_blobs::split_full_private(blob.view());
  // The views in `parts` point into `blob`, which has to outlive both encodings below. An exponent
  // that does not fit a DWORD comes back as nullopt, compares unequal to 65537 and is refused too.
  if (!parts || parts->bits != bits || rsa_blobs::exponent_word(parts->exponent) != DWORD{65537}) {
    return fail(RsaKeyPairStep::generate, "the generated key is not the one asked for");
  }
  auto private_der = rsa_blobs::pkcs8_der(*parts);
  if (!private_der) return fail(RsaKeyPairStep::encode_private, private_der.error());
  auto public_der = rsa_blobs::spki_der(*parts);
  if (!public_der) return fail(RsaKeyPairStep::encode_public, public_der.error());
  return RsaKeyPair{std::move(*private_der), std::move(*public_der)};
}

std::expected<RsaPrivateKey, std::string> RsaPrivateKey::from_pkcs8_der(std::string_view der) {
  // The element must fill the input exactly. Bytes after it, a cut-off element or an unreadable
  // length (nullopt never equals a size) are refused before crypt32 is called.
  if (der_element_size(der) != der.size()) return std::unexpected("bad PKCS#8 DER");
  // The key takes two hops, from PKCS#8 to a CryptoAPI blob and from there to the blob that BCrypt
  // imports.
  auto capi = rsa_blobs::capi_private_of_pkcs8(der);
  if (!capi) return std::unexpected(capi.error());
  auto blob = rsa_blobs::bcrypt_private(capi->view());
  if (!blob) return std::unexpected(blob.error());

  auto state = std::make_unique<State>();
  NTSTATUS status = BCryptOpenAlgorithmProvider(&state->algorithm.handle, BCRYPT_RSA_ALGORITHM, nullptr, 0);
  if (!BCRYPT_SUCCESS(status)) return std::unexpected(status_text("cannot open RSA", status));
  status = BCryptImportKeyPair(state->algorithm.handle, nullptr, BCRYPT_RSAPRIVATE_BLOB, &state->key.handle,
                               reinterpret_cast<PUCHAR>(blob->data()), static_cast<ULONG>(blob->size()), 0);
  if (!BCRYPT_SUCCESS(status)) {
    // Keeps the destructor from destroying a handle that the failed import did not make.
    state->key.handle = nullptr;
    return std::unexpected(status_text("inconsistent RSA key", status));
  }
  // Import alone is not taken as proof that the numbers belong together; a key is handed out only
  // after it has signed and verified once.
  if (auto checked = pairwise_check(state->key.handle); !checked) return std::unexpected(checked.error());
  return RsaPrivateKey(std::move(state));
}

std::expected<SecretBytes, std::string> RsaPrivateKey::decrypt_oaep_sha256(std::string_view ciphertext) const {
  // The bound keeps the copy below small and the ULONG casts exact.
  if (ciphertext.empty() || ciphertext.size() > 4096) return std::unexpected("RSA-OAEP input of an unusable length");
  // BCryptDecrypt takes a non-const input pointer, hence the copy.
  std::string input(ciphertext);
  BCRYPT_OAEP_PADDING_INFO padding{BCRYPT_SHA256_ALGORITHM, nullptr, 0};
  ULONG size = 0;
  NTSTATUS status = BCryptDecrypt(state_->key.handle, reinterpret_cast<PUCHAR>(input.data()),
                                  static_cast<ULONG>(input.size()), &padding, nullptr, 0, nullptr, 0, &size,
                                  BCRYPT_PAD_OAEP);
  if (!BCRYPT_SUCCESS(status)) return std::unexpected(status_text("RSA-OAEP failed", status));
  SecretBytes out(size);
  status = BCryptDecrypt(state_->key.handle, reinterpret_cast<PUCHAR>(input.data()), static_cast<ULONG>(input.size()),
                         &padding, nullptr, 0, reinterpret_cast<PUCHAR>(out.data()), size, &size, BCRYPT_PAD_OAEP);
  if (!BCRYPT_SUCCESS(status)) return std::unexpected(status_text("RSA-OAEP failed", status));
  // The first call's size is room for the message; the second call sets the true length, which can
  // be smaller.
  out.shrink_to(size);
  return out;
}

}  // namespace tvq::common
