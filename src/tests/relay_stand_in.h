#pragma once
// A stand-in for the ZORVAPI relay (tests only, native build): an HTTPS
// server on 127.0.0.1 that seals the payload a test chose for the
// `client_public_key` of each request (RSA-OAEP-SHA-256 around a fresh
// AES-256-GCM key), records every body and answers with failures on cue.
// The sealing is done here with OpenSSL directly, apart from the code
// under test.

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include "common/base64.h"
#include "records/relay_sign_in_records.h"
#include "src/app/core/service_addresses.h"
#include "src/app/routing/relay_keys.h"
#include "testing/file_system.h"
#include "testing/sandbox.h"
#include "testing/net/loopback_https_server.h"
#include "testing/net/test_ca.h"

namespace tvq::test {

// What a sealed bundle is made of; the defaults make a sound one.
struct SealShape {
  std::size_t key_bytes = 32;
  std::size_t iv_bytes = 12;
  bool flip_ciphertext_byte = false;
};

inline std::string random_bytes(std::size_t count) {
  std::string bytes(count, '\0');
  EXPECT_EQ(RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)), 1);
  return bytes;
}

// `plaintext` sealed for the holder of `public_pem`.
inline records::EncryptedBundle seal_for(const std::string& public_pem, std::string_view plaintext,
                                         const SealShape& shape = {}) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(public_pem.data(), static_cast<int>(public_pem.size())),
                                                &BIO_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr),
                                                          &EVP_PKEY_free);
  EXPECT_TRUE(key) << "the public key does not parse";
  if (!key) return {};
  const std::string aes_key = random_bytes(shape.key_bytes);
  const std::string iv = random_bytes(shape.iv_bytes);

  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> wrap(EVP_PKEY_CTX_new(key.get(), nullptr),
                                                                   &EVP_PKEY_CTX_free);
  std::size_t wrapped_size = 0;
  const auto* key_in = reinterpret_cast<const unsigned char*>(aes_key.data());
  EXPECT_EQ(EVP_PKEY_encrypt_init(wrap.get()), 1);
  EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(wrap.get(), RSA_PKCS1_OAEP_PADDING), 1);
  EXPECT_EQ(EVP_PKEY_CTX_set_rsa_oaep_md(wrap.get(), EVP_sha256()), 1);
  EXPECT_EQ(EVP_PKEY_CTX_set_rsa_mgf1_md(wrap.get(), EVP_sha256()), 1);
  EXPECT_EQ(EVP_PKEY_encrypt(wrap.get(), nullptr, &wrapped_size, key_in, aes_key.size()), 1);
  std::string wrapped(wrapped_size, '\0');
  EXPECT_EQ(EVP_PKEY_encrypt(wrap.get(), reinterpret_cast<unsigned char*>(wrapped.data()), &wrapped_size, key_in,
                             aes_key.size()),
            1);
  wrapped.resize(wrapped_size);

  // A key of another length still seals with a proper AES-256 key: the
  // reader must refuse it on its length alone.
  const std::string cipher_key = shape.key_bytes == 32 ? aes_key : random_bytes(32);
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> seal(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  EXPECT_EQ(EVP_EncryptInit_ex(seal.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(EVP_CIPHER_CTX_ctrl(seal.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv.size()), nullptr), 1);
  EXPECT_EQ(EVP_EncryptInit_ex(seal.get(), nullptr, nullptr, reinterpret_cast<const unsigned char*>(cipher_key.data()),
                               reinterpret_cast<const unsigned char*>(iv.data())),
            1);
  std::string sealed(plaintext.size() + 16, '\0');
  int written = 0;
  EXPECT_EQ(EVP_EncryptUpdate(seal.get(), reinterpret_cast<unsigned char*>(sealed.data()), &written,
                              reinterpret_cast<const unsigned char*>(plaintext.data()),
                              static_cast<int>(plaintext.size())),
            1);
  int tail = 0;
  EXPECT_EQ(EVP_EncryptFinal_ex(seal.get(), reinterpret_cast<unsigned char*>(sealed.data()) + written, &tail), 1);
  sealed.resize(static_cast<std::size_t>(written + tail));
  char tag[16];
  EXPECT_EQ(EVP_CIPHER_CTX_ctrl(seal.get(), EVP_CTRL_GCM_GET_TAG, 16, tag), 1);
  sealed.append(tag, 16);
  if (shape.flip_ciphertext_byte) sealed[0] = static_cast<char>(sealed[0] ^ 0x01);
  return {common::encode_base64(wrapped), common::encode_base64(iv), common::encode_base64(sealed)};
}

inline nlohmann::json bundle_value(const records::EncryptedBundle& bundle) {
  return {{"wrapped_key", bundle.wrapped_key}, {"iv", bundle.iv}, {"ciphertext", bundle.ciphertext}};
}

// Key pairs made once per test process and shared by its cases: the
// generation is the slow part.
inline const records::RedemptionState& shared_key_pair(int which = 0) {
  static std::mutex mutex;
  // A deque: references handed out stay valid as it grows.
  static std::deque<records::RedemptionState> made;
  std::lock_guard lock(mutex);
  while (made.size() <= static_cast<std::size_t>(which)) {
    auto pair = app::routing::generate_key_pair();
    EXPECT_TRUE(pair) << pair.error().text;
    made.push_back(pair.value_or(records::RedemptionState{}));
  }
  return made[static_cast<std::size_t>(which)];
}

// A provider entry of a payload.
inline nlohmann::json relay_provider(const std::string& platform, const std::string& id,
                                     const std::string& api_key = "sk-relay-secret-0001") {
  return {{"platform", platform},
          {"provider", id},
          {"api_key", api_key},
          {"adapter", "openai-responses"},
          {"base_url", "https://" + id + ".relay.example.com/v1"},
          {"models", {id + "-large", id + "-small"}},
          {"recommended_model", id + "-large"}};
}

inline nlohmann::json relay_account() {
  return {{"user_id", 7},
          {"display_name", "Relay User"},
          {"email", "user@example.com"},
          {"balance", 12.5},
          {"subscriptions", nlohmann::json::array()}};
}

// The relay's real hosts, reached through the stand-in as a proxy.
struct ProxyFor {
  std::vector<std::string> hosts;
};

class RelayStandIn {
 public:
  // The CA file goes into `folder` (the test's sandbox).
  explicit RelayStandIn(const std::filesystem::path& folder)
      : ca_(testing::make_test_ca()),
        ca_file_(folder / "relay-ca.pem"),
        server_([this](const testing::HttpRequest& request) { return answer(request); },
                testing::tls_transport(ca_.server), "https") {
    testing::write_file(ca_file_, ca_.certificate_pem);
  }
  // A recording proxy in front of `proxied.hosts` (https_proxy names
  // proxy_address()): it ends the TLS of each tunnel itself, with a
  // certificate the test CA made for those hosts, and answers as the relay.
  RelayStandIn(const std::filesystem::path& folder, const ProxyFor& proxied)
      : ca_(testing::make_test_ca(proxied.hosts)),
        ca_file_(folder / "relay-ca.pem"),
        server_([this](const testing::HttpRequest& request) { return answer(request); },
                testing::tls_terminating_proxy_transport(ca_.server,
                                                         [this](std::string line) {
                                                           std::lock_guard lock(mutex_);
                                                           connect_lines_.push_back(std::move(line));
                                                         })) {
    testing::write_file(ca_file_, ca_.certificate_pem);
  }

  std::string origin() const { return "https://127.0.0.1:" + std::to_string(server_.port()); }
  std::string proxy_address() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }
  // The request lines that opened the tunnels ("CONNECT host:443 HTTP/1.1").
  std::vector<std::string> connect_lines() const {
    std::lock_guard lock(mutex_);
    return connect_lines_;
  }
  const std::filesystem::path& ca_file() const { return ca_file_; }

  // The payload the next requests get sealed; `in_data` wraps the answer.
  void payload(nlohmann::json document, bool in_data = true) {
    std::lock_guard lock(mutex_);
    payload_ = std::move(document);
    in_data_ = in_data;
  }
  // Answers given, in order, before sealing resumes.
  void then_fail(testing::HttpReply reply) {
    std::lock_guard lock(mutex_);
    failures_.push_back(std::move(reply));
  }
  std::vector<nlohmann::json> bodies() const {
    std::vector<nlohmann::json> out;
    for (const auto& request : server_.requests()) out.push_back(nlohmann::json::parse(request.body, nullptr, false));
    return out;
  }
  std::vector<testing::HttpRequest> requests() const { return server_.requests(); }

 private:
  testing::HttpReply answer(const testing::HttpRequest& request) {
    std::lock_guard lock(mutex_);
    if (!failures_.empty()) {
      auto reply = std::move(failures_.front());
      failures_.pop_front();
      return reply;
    }
    const auto body = nlohmann::json::parse(request.body, nullptr, false);
    if (request.method != "POST" || !body.is_object() || !body.contains("client_public_key")) {
      return {400, R"({"message":"bad request"})"};
    }
    const nlohmann::json response = {
        {"encrypted_bundle", bundle_value(seal_for(body["client_public_key"].get<std::string>(), payload_.dump()))}};
    return {200, (in_data_ ? nlohmann::json{{"data", response}} : response).dump()};
  }

  testing::TestCa ca_;
  std::filesystem::path ca_file_;
  mutable std::mutex mutex_;
  nlohmann::json payload_ = nlohmann::json::object();
  bool in_data_ = true;
  std::deque<testing::HttpReply> failures_;
  std::vector<std::string> connect_lines_;
  testing::LoopbackHttpServer server_;
};

// The stand-in as a recording proxy for the host of the relay's built-in
// origin, named by https_proxy in `sandbox`: a sign-in made with the
// program's own addresses (trusting the stand-in's CA) reaches it there.
inline std::unique_ptr<RelayStandIn> relay_behind_proxy(testing::Sandbox& sandbox, nlohmann::json payload) {
  const std::string origin = app::built_in_service_addresses().relay_origin;
  auto relay = std::make_unique<RelayStandIn>(sandbox.root(), ProxyFor{{origin.substr(origin.find("://") + 3)}});
  relay->payload(std::move(payload));
  sandbox.set_env("https_proxy", relay->proxy_address());
  return relay;
}

// What left the machine through the proxy: each tunnel's request line, then
// each request's line and its Host header.
inline std::vector<std::string> proxied_request_lines(const RelayStandIn& proxy) {
  std::vector<std::string> lines = proxy.connect_lines();
  for (const auto& request : proxy.requests()) {
    lines.push_back(request.head.substr(0, request.head.find("\r\n")));
    lines.push_back("Host: " + request.header("Host").value_or("(none)"));
  }
  return lines;
}

}  // namespace tvq::test
