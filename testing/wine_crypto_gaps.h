#pragma once
// Wine 8's crypto lacks pieces that Windows has (measured): BCryptDecrypt
// with BCRYPT_PAD_OAEP answers STATUS_NOT_IMPLEMENTED, and crypt32 has no
// PKCS#8 (PKCS_PRIVATE_KEY_INFO) encoder or decoder and no PKCS#1 private
// key (PKCS_RSA_PRIVATE_KEY) encoder: CryptEncodeObjectEx and
// CryptDecodeObjectEx answer ERROR_FILE_NOT_FOUND. Tests of RSA private keys
// skip under Wine when, and only when, a probe meets one of these answers;
// natively and on Windows they always run. Include only where tvq_common
// is linked.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "common/pem.h"
#include "common/rsa_key.h"
#include "testing/process.h"
#include "testing/relay_vectors.h"

namespace tvq::testing {

// Why RSA private keys cannot be tested here, or nothing.
inline std::optional<std::string> wine_crypto_gap() {
  if (!running_under_wine()) return std::nullopt;
  static const std::optional<std::string> gap = []() -> std::optional<std::string> {
    constexpr std::string_view missing_coder = "(error 2)";
    constexpr std::string_view not_implemented = "(NTSTATUS 0xc0000002)";
    const auto pem = common::read_single_pem_block(vectors::rsa_private_pem);
    if (!pem) return std::nullopt;
    auto key = common::RsaPrivateKey::from_pkcs8_der(pem->der.view());
    if (!key) {
      if (key.error().find(missing_coder) == std::string::npos) return std::nullopt;
      return "Wine's crypt32 has no PKCS#8 decoder (CryptDecodeObjectEx: " + key.error() + ")";
    }
    auto generated = common::generate_rsa_key_pair(1024);
    if (!generated && generated.error().text.find(missing_coder) != std::string::npos) {
      return "Wine's crypt32 has no RSA private key encoder (CryptEncodeObjectEx: " + generated.error().text + ")";
    }
    // Only the status of the call matters: any input of the modulus' size does.
    auto unwrapped = key->decrypt_oaep_sha256(std::string(384, '\x01'));
    if (!unwrapped && unwrapped.error().find(not_implemented) != std::string::npos) {
      return "Wine's bcrypt has no RSA-OAEP (BCryptDecrypt: " + unwrapped.error() + ")";
    }
    return std::nullopt;
  }();
  return gap;
}

}  // namespace tvq::testing

#define TVQ_SKIP_ON_WINE_CRYPTO_GAP()                                    \
  if (const auto wine_gap = ::tvq::testing::wine_crypto_gap(); wine_gap) \
  GTEST_SKIP() << *wine_gap
