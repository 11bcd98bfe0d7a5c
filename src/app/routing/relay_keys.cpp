#include "src/app/routing/relay_keys.h"

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include <fmt/format.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "common/base64.h"
#include "src/app/routing/relay_request.h"
#include "platform/random_uuid.h"

namespace tvq::app::routing {
namespace {

constexpr int relay_key_bits = 3072;
constexpr unsigned long relay_key_exponent = 65537;
constexpr std::size_t gcm_nonce_bytes = 12;
constexpr std::size_t gcm_tag_bytes = 16;
constexpr std::size_t aes_key_bytes = 32;
constexpr std::string_view pkcs8_label = "PRIVATE KEY";

template <auto Free>
struct Freer {
  template <class T>
  void operator()(T* pointer) const {
    Free(pointer);
  }
};
using Bio = std::unique_ptr<BIO, Freer<BIO_free_all>>;
using Pkey = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY_free>>;
using PkeyContext = std::unique_ptr<EVP_PKEY_CTX, Freer<EVP_PKEY_CTX_free>>;
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, Freer<EVP_CIPHER_CTX_free>>;
using Bignum = std::unique_ptr<BIGNUM, Freer<BN_free>>;
using Pkcs8 = std::unique_ptr<PKCS8_PRIV_KEY_INFO, Freer<PKCS8_PRIV_KEY_INFO_free>>;

// Key bytes are wiped before they are given back.
struct SecretBytes {
  std::string bytes;
  ~SecretBytes() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

struct OpensslFree {
  void operator()(void* pointer) const { OPENSSL_free(pointer); }
};

// The library's words for its last failure (never key material); the
// queue is emptied so the next operation starts clean.
std::string openssl_text(std::string_view fallback) {
  const unsigned long code = ERR_peek_last_error();
  std::string text(fallback);
  if (code != 0) {
    char buffer[256] = {};
    ERR_error_string_n(code, buffer, sizeof buffer);
    text = buffer;
  }
  ERR_clear_error();
  return text;
}

std::expected<std::string, std::string> pem_of(const std::function<int(BIO*)>& write) {
  Bio bio(BIO_new(BIO_s_mem()));
  if (!bio || write(bio.get()) != 1) return std::unexpected(openssl_text("cannot write PEM"));
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &data);
  if (length <= 0 || data == nullptr) return std::unexpected(openssl_text("empty PEM"));
  return std::string(data, static_cast<std::size_t>(length));
}

bool only_whitespace(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// One unencrypted PKCS#8 block and nothing else but white space; its RSA
// key with consistent components.
std::expected<Pkey, std::string> read_private_key(std::string_view pem) {
  const auto begin = pem.find("-----BEGIN ");
  if (begin == std::string_view::npos || !only_whitespace(pem.substr(0, begin))) {
    return std::unexpected("no PEM block");
  }
  const std::string text(pem.substr(begin));
  Bio bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  if (!bio) return std::unexpected(openssl_text("cannot read PEM"));
  char* raw_name = nullptr;
  char* raw_header = nullptr;
  unsigned char* raw_data = nullptr;
  long length = 0;
  // PEM_read_bio only decodes: it never asks for a password.
  const int read = PEM_read_bio(bio.get(), &raw_name, &raw_header, &raw_data, &length);
  std::unique_ptr<char, OpensslFree> name(raw_name);
  std::unique_ptr<char, OpensslFree> header(raw_header);
  std::unique_ptr<unsigned char, OpensslFree> data(raw_data);
  if (read != 1) return std::unexpected(openssl_text("malformed PEM"));
  struct Wipe {
    unsigned char* bytes;
    long length;
    ~Wipe() {
      if (bytes != nullptr && length > 0) OPENSSL_cleanse(bytes, static_cast<std::size_t>(length));
    }
  } wipe{data.get(), length};
  if (pkcs8_label != name.get()) return std::unexpected(fmt::format("expected a {} block, found {}", pkcs8_label, name.get()));
  if (header && header.get()[0] != '\0') return std::unexpected("the PEM block carries headers");
  char* rest = nullptr;
  const long left = BIO_get_mem_data(bio.get(), &rest);
  if (left > 0 && !only_whitespace(std::string_view(rest, static_cast<std::size_t>(left)))) {
    return std::unexpected("more than one PEM block");
  }
  const unsigned char* cursor = data.get();
  Pkcs8 info(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &cursor, length));
  if (!info || cursor != data.get() + length) return std::unexpected(openssl_text("bad PKCS#8 DER"));
  Pkey key(EVP_PKCS82PKEY(info.get()));
  if (!key) return std::unexpected(openssl_text("bad PKCS#8 key"));
  if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) return std::unexpected("not an RSA key");
  PkeyContext check(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  if (!check || EVP_PKEY_private_check(check.get()) != 1 || EVP_PKEY_pairwise_check(check.get()) != 1) {
    return std::unexpected(openssl_text("inconsistent RSA key"));
  }
  return key;
}

ManagerError bundle_refusal(std::string_view text) { return ManagerError::engine(std::string(text)); }

std::expected<SecretBytes, ManagerError> unwrap_key(EVP_PKEY* key, std::string_view wrapped) {
  const auto fail = [] {
    ERR_clear_error();
    return std::unexpected(bundle_refusal("ZORVAPI 加密配置无法解密"));
  };
  PkeyContext context(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  if (!context || EVP_PKEY_decrypt_init(context.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_OAEP_PADDING) != 1 ||
      EVP_PKEY_CTX_set_rsa_oaep_md(context.get(), EVP_sha256()) != 1 ||
      EVP_PKEY_CTX_set_rsa_mgf1_md(context.get(), EVP_sha256()) != 1) {
    return fail();
  }
  const auto* in = reinterpret_cast<const unsigned char*>(wrapped.data());
  std::size_t length = 0;
  if (EVP_PKEY_decrypt(context.get(), nullptr, &length, in, wrapped.size()) != 1) return fail();
  SecretBytes out;
  out.bytes.resize(length);
  if (EVP_PKEY_decrypt(context.get(), reinterpret_cast<unsigned char*>(out.bytes.data()), &length, in,
                       wrapped.size()) != 1) {
    return fail();
  }
  out.bytes.resize(length);
  return out;
}

std::expected<SecretBytes, ManagerError> open_sealed(std::string_view key, std::string_view nonce,
                                                     std::string_view sealed) {
  const auto fail = [] {
    ERR_clear_error();
    return std::unexpected(bundle_refusal("ZORVAPI 加密配置校验失败"));
  };
  if (sealed.size() < gcm_tag_bytes) return fail();
  const std::string_view body = sealed.substr(0, sealed.size() - gcm_tag_bytes);
  std::string tag(sealed.substr(body.size()));
  CipherContext context(EVP_CIPHER_CTX_new());
  const auto* key_bytes = reinterpret_cast<const unsigned char*>(key.data());
  const auto* nonce_bytes = reinterpret_cast<const unsigned char*>(nonce.data());
  if (!context || EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) != 1 ||
      EVP_DecryptInit_ex(context.get(), nullptr, nullptr, key_bytes, nonce_bytes) != 1) {
    return fail();
  }
  SecretBytes out;
  out.bytes.resize(body.size() + gcm_tag_bytes);
  int written = 0;
  if (EVP_DecryptUpdate(context.get(), reinterpret_cast<unsigned char*>(out.bytes.data()), &written,
                        reinterpret_cast<const unsigned char*>(body.data()), static_cast<int>(body.size())) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag.size()), tag.data()) != 1) {
    return fail();
  }
  int tail = 0;
  if (EVP_DecryptFinal_ex(context.get(), reinterpret_cast<unsigned char*>(out.bytes.data()) + written, &tail) != 1) {
    return fail();
  }
  out.bytes.resize(static_cast<std::size_t>(written + tail));
  return out;
}

}  // namespace

std::expected<records::RedemptionState, ManagerError> generate_key_pair() {
  const auto generation_failure = [](std::string_view fallback) {
    return std::unexpected(ManagerError::internal(fmt::format("生成连接加密密钥失败：{}", openssl_text(fallback))));
  };
  PkeyContext context(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  Bignum exponent(BN_new());
  if (!context || !exponent || BN_set_word(exponent.get(), relay_key_exponent) != 1 ||
      EVP_PKEY_keygen_init(context.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_keygen_bits(context.get(), relay_key_bits) != 1 ||
      EVP_PKEY_CTX_set_rsa_keygen_primes(context.get(), 2) != 1 ||
      EVP_PKEY_CTX_set1_rsa_keygen_pubexp(context.get(), exponent.get()) != 1) {
    return generation_failure("cannot set up RSA key generation");
  }
  EVP_PKEY* raw = nullptr;
  if (EVP_PKEY_generate(context.get(), &raw) != 1 || raw == nullptr) return generation_failure("RSA key generation failed");
  const Pkey key(raw);

  auto private_pem = pem_of([&](BIO* bio) {
    return PEM_write_bio_PKCS8PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  });
  if (!private_pem) return std::unexpected(ManagerError::internal(fmt::format("编码连接私钥失败：{}", private_pem.error())));
  auto public_pem = pem_of([&](BIO* bio) { return PEM_write_bio_PUBKEY(bio, key.get()); });
  if (!public_pem) return std::unexpected(ManagerError::internal(fmt::format("编码连接公钥失败：{}", public_pem.error())));
  return records::RedemptionState{std::move(*private_pem), std::move(*public_pem), platform::random_uuid_v4()};
}

std::expected<records::CodexInstallPayload, ManagerError> decrypt_bundle(std::string_view private_key_pem,
                                                                        records::EncryptedBundle bundle) {
  auto key = read_private_key(private_key_pem);
  if (!key) return std::unexpected(ManagerError::internal(fmt::format("读取连接私钥失败：{}", key.error())));
  const auto decode = [](std::string_view text) -> std::expected<std::string, ManagerError> {
    auto bytes = common::decode_base64_strict(text);
    if (!bytes) return std::unexpected(bundle_refusal("ZORVAPI 加密配置编码无效"));
    return std::move(*bytes);
  };
  auto wrapped = decode(bundle.wrapped_key);
  if (!wrapped) return std::unexpected(wrapped.error());
  auto aes_key = unwrap_key(key->get(), *wrapped);
  if (!aes_key) return std::unexpected(aes_key.error());
  auto nonce = decode(bundle.iv);
  if (!nonce) return std::unexpected(nonce.error());
  if (nonce->size() != gcm_nonce_bytes) return std::unexpected(bundle_refusal("ZORVAPI 加密配置 IV 无效"));
  if (aes_key->bytes.size() != aes_key_bytes) return std::unexpected(bundle_refusal("ZORVAPI 加密配置密钥无效"));
  auto sealed = decode(bundle.ciphertext);
  if (!sealed) return std::unexpected(sealed.error());
  auto plain = open_sealed(aes_key->bytes, *nonce, *sealed);
  if (!plain) return std::unexpected(plain.error());
  auto payload = records::read_codex_install_payload_text(plain->bytes);
  if (!payload) {
    return std::unexpected(
        bundle_refusal(fmt::format("ZORVAPI 解密后的配置无效：{}", quoted_values_hidden(payload.error().message))));
  }
  return std::move(*payload);
}

}  // namespace tvq::app::routing
