#include <limits>

#include <openssl/bn.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "common/openssl/openssl_support.h"
#include "common/rsa_key.h"

namespace tvq::common {
namespace {

using openssl::error_text;
using openssl::Pkey;
using openssl::PkeyContext;
using Bignum = std::unique_ptr<BIGNUM, openssl::Freer<BN_free>>;
using Pkcs8 = std::unique_ptr<PKCS8_PRIV_KEY_INFO, openssl::Freer<PKCS8_PRIV_KEY_INFO_free>>;

constexpr unsigned long public_exponent = 65537;

struct OpensslFree {
  void operator()(unsigned char* pointer) const { OPENSSL_free(pointer); }
};

}  // namespace

struct RsaPrivateKey::State {
  Pkey key;
};

RsaPrivateKey::RsaPrivateKey(std::unique_ptr<State> state) : state_(std::move(state)) {}
RsaPrivateKey::RsaPrivateKey(RsaPrivateKey&&) noexcept = default;
RsaPrivateKey& RsaPrivateKey::operator=(RsaPrivateKey&&) noexcept = default;
RsaPrivateKey::~RsaPrivateKey() = default;

std::expected<RsaKeyPair, RsaKeyPairError> generate_rsa_key_pair(unsigned bits) {
  const auto fail = [](RsaKeyPairStep step, std::string_view fallback) {
    return std::unexpected(RsaKeyPairError{step, error_text(fallback)});
  };
  PkeyContext context(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  Bignum exponent(BN_new());
  if (!context || !exponent || BN_set_word(exponent.get(), public_exponent) != 1 ||
      EVP_PKEY_keygen_init(context.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_keygen_bits(context.get(), static_cast<int>(bits)) != 1 ||
      EVP_PKEY_CTX_set_rsa_keygen_primes(context.get(), 2) != 1 ||
      EVP_PKEY_CTX_set1_rsa_keygen_pubexp(context.get(), exponent.get()) != 1) {
    return fail(RsaKeyPairStep::generate, "cannot set up RSA key generation");
  }
  EVP_PKEY* raw = nullptr;
  if (EVP_PKEY_generate(context.get(), &raw) != 1 || raw == nullptr) {
    return fail(RsaKeyPairStep::generate, "RSA key generation failed");
  }
  const Pkey key(raw);

  RsaKeyPair pair;
  Pkcs8 info(EVP_PKEY2PKCS8(key.get()));
  unsigned char* private_der = nullptr;
  const int private_length = info ? i2d_PKCS8_PRIV_KEY_INFO(info.get(), &private_der) : -1;
  const std::unique_ptr<unsigned char, OpensslFree> private_owner(private_der);
  if (private_length <= 0) return fail(RsaKeyPairStep::encode_private, "cannot encode the private key");
  pair.pkcs8_der = SecretBytes(std::string_view(reinterpret_cast<const char*>(private_der), private_length));
  wipe_bytes(private_der, static_cast<std::size_t>(private_length));

  unsigned char* public_der = nullptr;
  const int public_length = i2d_PUBKEY(key.get(), &public_der);
  const std::unique_ptr<unsigned char, OpensslFree> public_owner(public_der);
  if (public_length <= 0) return fail(RsaKeyPairStep::encode_public, "cannot encode the public key");
  pair.spki_der.assign(reinterpret_cast<const char*>(public_der), static_cast<std::size_t>(public_length));
  return pair;
}

std::expected<RsaPrivateKey, std::string> RsaPrivateKey::from_pkcs8_der(std::string_view der) {
  if (der.size() > static_cast<std::size_t>(std::numeric_limits<long>::max())) return std::unexpected("bad PKCS#8 DER");
  const auto* start = reinterpret_cast<const unsigned char*>(der.data());
  const unsigned char* cursor = start;
  Pkcs8 info(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &cursor, static_cast<long>(der.size())));
  if (!info || cursor != start + der.size()) return std::unexpected(error_text("bad PKCS#8 DER"));
  Pkey key(EVP_PKCS82PKEY(info.get()));
  if (!key) return std::unexpected(error_text("bad PKCS#8 key"));
  if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) return std::unexpected("not an RSA key");
  PkeyContext check(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  if (!check || EVP_PKEY_private_check(check.get()) != 1 || EVP_PKEY_pairwise_check(check.get()) != 1) {
    return std::unexpected(error_text("inconsistent RSA key"));
  }
  auto state = std::make_unique<State>();
  state->key = std::move(key);
  return RsaPrivateKey(std::move(state));
}

std::expected<SecretBytes, std::string> RsaPrivateKey::decrypt_oaep_sha256(std::string_view ciphertext) const {
  const auto fail = [](std::string_view fallback) { return std::unexpected(error_text(fallback)); };
  PkeyContext context(EVP_PKEY_CTX_new_from_pkey(nullptr, state_->key.get(), nullptr));
  if (!context || EVP_PKEY_decrypt_init(context.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_OAEP_PADDING) != 1 ||
      EVP_PKEY_CTX_set_rsa_oaep_md(context.get(), EVP_sha256()) != 1 ||
      EVP_PKEY_CTX_set_rsa_mgf1_md(context.get(), EVP_sha256()) != 1) {
    return fail("cannot set up RSA-OAEP");
  }
  const auto* in = reinterpret_cast<const unsigned char*>(ciphertext.data());
  std::size_t length = 0;
  if (EVP_PKEY_decrypt(context.get(), nullptr, &length, in, ciphertext.size()) != 1) return fail("RSA-OAEP failed");
  SecretBytes out(length);
  if (EVP_PKEY_decrypt(context.get(), reinterpret_cast<unsigned char*>(out.data()), &length, in, ciphertext.size()) !=
      1) {
    return fail("RSA-OAEP failed");
  }
  out.shrink_to(length);
  return out;
}

}  // namespace tvq::common
