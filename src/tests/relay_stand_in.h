#pragma once
// A stand-in for the ZORVAPI relay (tests only): an HTTPS server on
// 127.0.0.1 that seals the payload a test chose for the
// `client_public_key` of each request (RSA-OAEP-SHA-256 around a fresh
// AES-256-GCM key), records every body and answers with failures on cue.
// The sealing is done apart from the code under test (src/tests/relay_seal.h).

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "records/relay_sign_in_records.h"
#include "src/app/core/service_addresses.h"
#include "src/app/routing/relay_keys.h"
#include "src/tests/relay_seal.h"
#include "testing/file_system.h"
#include "testing/sandbox.h"
#include "testing/net/loopback_https_server.h"
#include "testing/net/test_ca.h"

namespace tvq::test {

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
        server_(std::make_unique<testing::LoopbackHttpsServer>(
            [this](const testing::HttpRequest& request) { return answer(request); }, ca_.server)) {
    testing::write_file(ca_file_, ca_.certificate_pem);
  }
  // A recording proxy in front of `proxied.hosts` (https_proxy names
  // proxy_address()): it ends the TLS of each tunnel itself, with a
  // certificate the test CA made for those hosts, and answers as the relay.
  RelayStandIn(const std::filesystem::path& folder, const ProxyFor& proxied)
      : ca_(testing::make_test_ca(proxied.hosts)),
        ca_file_(folder / "relay-ca.pem"),
        server_(std::make_unique<testing::LoopbackHttpServer>(
            [this](const testing::HttpRequest& request) { return answer(request); },
            testing::tls_terminating_proxy_transport(ca_.server, [this](std::string line) {
              std::lock_guard lock(mutex_);
              connect_lines_.push_back(std::move(line));
            }))) {
    testing::write_file(ca_file_, ca_.certificate_pem);
  }

  std::string origin() const { return "https://127.0.0.1:" + std::to_string(server_->port()); }
  std::string proxy_address() const { return "http://127.0.0.1:" + std::to_string(server_->port()); }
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
    for (const auto& request : server_->requests()) out.push_back(nlohmann::json::parse(request.body, nullptr, false));
    return out;
  }
  std::vector<testing::HttpRequest> requests() const { return server_->requests(); }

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
  // Last: it ends before what its handler uses.
  std::unique_ptr<testing::LoopbackHttpServer> server_;
};

// The recording proxy ends TLS in the test program: Windows test programs
// have no TLS server of their own (their servers' TLS is the native front's,
// which has only its own certificate for 127.0.0.1).
#define TVQ_SKIP_WITHOUT_TLS_ENDING_PROXY()                  \
  if (!::tvq::testing::tls_terminating_proxy_available()) \
  GTEST_SKIP() << "no TLS-ending proxy in a Windows test program (the TLS front names only 127.0.0.1)"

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
