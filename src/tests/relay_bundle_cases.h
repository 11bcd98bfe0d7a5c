#pragma once
// The sealed-bundle refusals in the order decrypt_bundle checks them, each
// with its text, over bundles made for one key pair: sealed by the test
// with OpenSSL (relay_keys_test) or fixed vectors (relay_bundle_vectors_test).

#include <optional>
#include <string>
#include <vector>

#include "common/base64.h"
#include "records/relay_sign_in_records.h"

namespace tvq::test {

struct BundleSet {
  records::EncryptedBundle sound;  // the payload with its providers
  records::EncryptedBundle for_another_key;
  records::EncryptedBundle iv_16_bytes;
  records::EncryptedBundle aes128_key;  // sealed under an unrelated AES-256 key
  records::EncryptedBundle changed_byte;
  records::EncryptedBundle without_providers;  // {"account":null}
};

struct BundleCase {
  std::string name;
  records::EncryptedBundle bundle;
  std::string text;
};

inline std::vector<BundleCase> bundle_refusal_cases(const BundleSet& set) {
  const auto with = [](records::EncryptedBundle bundle, auto change) {
    change(bundle);
    return bundle;
  };
  const std::string b64_16 = common::encode_base64(std::string(16, 'k'));
  return {
      {"wrapped key unpadded", with(set.sound, [](auto& b) { b.wrapped_key.pop_back(); }), "ZORVAPI 加密配置编码无效"},
      {"wrapped key url alphabet", with(set.sound, [](auto& b) { b.wrapped_key[0] = '-'; }),
       "ZORVAPI 加密配置编码无效"},
      {"wrapped key line break", with(set.sound, [](auto& b) { b.wrapped_key.insert(64, "\n"); }),
       "ZORVAPI 加密配置编码无效"},
      {"another pair's bundle", set.for_another_key, "ZORVAPI 加密配置无法解密"},
      {"wrapped key short", with(set.sound, [&](auto& b) { b.wrapped_key = b64_16; }), "ZORVAPI 加密配置无法解密"},
      {"iv unpadded before its length", with(set.sound, [](auto& b) { b.iv = "AAAAAAAAAAAAAAA"; }),
       "ZORVAPI 加密配置编码无效"},
      {"iv of 16 bytes", set.iv_16_bytes, "ZORVAPI 加密配置 IV 无效"},
      {"aes-128 key", set.aes128_key, "ZORVAPI 加密配置密钥无效"},
      {"key length before ciphertext", with(set.aes128_key, [](auto& b) { b.ciphertext = "!"; }),
       "ZORVAPI 加密配置密钥无效"},
      {"ciphertext padding", with(set.sound, [](auto& b) { b.ciphertext += "="; }), "ZORVAPI 加密配置编码无效"},
      {"changed byte", set.changed_byte, "ZORVAPI 加密配置校验失败"},
      {"shorter than a tag", with(set.sound, [](auto& b) { b.ciphertext = common::encode_base64("short"); }),
       "ZORVAPI 加密配置校验失败"},
      {"no providers", set.without_providers,
       "ZORVAPI 解密后的配置无效：missing field `providers` at line 1 column 16"},
  };
}

}  // namespace tvq::test
