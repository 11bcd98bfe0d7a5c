#pragma once
// A throwaway minisign signer for tests: a fresh Ed25519 key made with
// OpenSSL on each run, the public-key file and signature files it would
// write. Nothing secret is ever stored.

#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include <openssl/evp.h>

namespace tvq::testing {

inline std::string base64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                      reinterpret_cast<const unsigned char*>(bytes.data()),
                                      static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(written));
  return out;
}

class MinisignSigner {
 public:
  enum class Form { Prehashed, Legacy };

  explicit MinisignSigner(std::array<std::uint8_t, 8> key_id = {1, 2, 3, 4, 5, 6, 7, 8}) : key_id_(key_id) {
    EVP_PKEY* made = nullptr;
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
        EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), &EVP_PKEY_CTX_free);
    if (!context || EVP_PKEY_keygen_init(context.get()) != 1 || EVP_PKEY_keygen(context.get(), &made) != 1) {
      throw std::runtime_error("Ed25519 key generation");
    }
    key_.reset(made);
  }

  std::string public_key_bytes() const {
    std::string raw(32, '\0');
    std::size_t length = raw.size();
    EVP_PKEY_get_raw_public_key(key_.get(), reinterpret_cast<unsigned char*>(raw.data()), &length);
    return raw;
  }

  std::string key_id_hex() const {
    std::string out;
    for (int i = 7; i >= 0; --i) {
      static constexpr char digits[] = "0123456789ABCDEF";
      out += digits[key_id_[static_cast<std::size_t>(i)] >> 4];
      out += digits[key_id_[static_cast<std::size_t>(i)] & 0xF];
    }
    return out;
  }

  std::string key_id_bytes() const { return std::string(reinterpret_cast<const char*>(key_id_.data()), 8); }

  // The public-key file, as `minisign -G` writes it.
  std::string public_key_file() const {
    return "untrusted comment: minisign public key " + key_id_hex() + "\n" +
           base64("Ed" + key_id_bytes() + public_key_bytes()) + "\n";
  }
  // The build configuration's form of the key.
  std::string public_key_config() const { return base64(public_key_file()); }

  // The signature file for `bytes`; `claimed_key_id` replaces the key id
  // written into it when given (a signature that names another key).
  std::string sign(std::string_view bytes, Form form = Form::Prehashed,
                   std::string_view trusted_comment = "timestamp:1 file:package") const {
    const std::string message = form == Form::Prehashed ? blake2b(bytes) : std::string(bytes);
    const std::string signature = raw_sign(message);
    const std::string global = raw_sign(signature + std::string(trusted_comment));
    return "untrusted comment: signature from a test key\n" +
           base64(std::string(form == Form::Prehashed ? "ED" : "Ed") + key_id_bytes() + signature) + "\n" +
           "trusted comment: " + std::string(trusted_comment) + "\n" + base64(global) + "\n";
  }

  static std::string blake2b(std::string_view bytes) {
    unsigned char digest[64];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_blake2b512(), nullptr);
    return std::string(reinterpret_cast<const char*>(digest), length);
  }

 private:
  std::string raw_sign(std::string_view message) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    std::string out(64, '\0');
    std::size_t length = out.size();
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
        EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(out.data()), &length,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1) {
      throw std::runtime_error("Ed25519 signing");
    }
    return out;
  }

  std::array<std::uint8_t, 8> key_id_;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_{nullptr, &EVP_PKEY_free};
};

}  // namespace tvq::testing
