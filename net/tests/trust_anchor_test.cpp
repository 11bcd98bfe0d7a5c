// The extra trust anchor adds to the system's authorities without switching
// verification off, https-only holds across redirects, and status codes
// have their standard phrases.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "net/http_client.h"
#include "testing/loopback_http_server.h"
#include "testing/net/loopback_https_server.h"
#include "testing/net/test_ca.h"
#include "testing/sandbox.h"
#include "testing/deadlines.h"

namespace trust_anchor_test {

using namespace std::chrono_literals;
using tvq::net::HttpError;
using tvq::testing::HttpReply;
using tvq::testing::HttpRequest;
using tvq::testing::LoopbackHttpServer;
using tvq::testing::LoopbackHttpsServer;

tvq::net::RequestOptions direct_options() {
  tvq::net::RequestOptions options;
  options.proxy = tvq::net::Proxy::direct();
  options.connect_timeout = tvq::testing::connect_safety_net;
  options.total_timeout = tvq::testing::total_safety_net;
  return options;
}

class TrustAnchor : public ::testing::Test {
 protected:
  TrustAnchor() : ca_(tvq::testing::make_test_ca()) {
    sandbox_.set_env("CURL_CA_BUNDLE", std::nullopt);
    ca_file_ = sandbox_.root() / "test-ca.pem";
    tvq::testing::write_file(ca_file_, ca_.certificate_pem);
  }

  tvq::testing::Sandbox sandbox_;
  tvq::testing::TestCa ca_;
  std::filesystem::path ca_file_;
};

TEST_F(TrustAnchor, TheServerIsReachedOnlyWithTheExtraAuthority) {
  LoopbackHttpsServer server([](const HttpRequest&) { return HttpReply{200, "body"}; }, ca_.server);
  auto options = direct_options();
  const auto refused = tvq::net::get(server.url("/x"), options);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, HttpError::Kind::Network);

  options.extra_ca_file = ca_file_;
  const auto answered = tvq::net::get(server.url("/x"), options);
  ASSERT_TRUE(answered) << answered.error().text;
  EXPECT_EQ(answered->body, "body");
}

TEST_F(TrustAnchor, AnAuthorityFileThatDoesNotLoadTrustsNothingMore) {
  LoopbackHttpsServer server([](const HttpRequest&) { return HttpReply{200, "body"}; }, ca_.server);
  for (const auto& file : {sandbox_.root() / "missing.pem", sandbox_.root()}) {
    auto options = direct_options();
    options.extra_ca_file = file;
    const auto got = tvq::net::get(server.url("/x"), options);
    ASSERT_FALSE(got) << file;
    EXPECT_EQ(got.error().kind, HttpError::Kind::Network) << got.error().text;
  }
  EXPECT_EQ(server.count("/x"), 0u);
}

TEST_F(TrustAnchor, HttpsOnlyRefusesPlainAddressesAndRedirectsToThem) {
  LoopbackHttpServer plain([](const HttpRequest&) { return HttpReply{200, "plain"}; });
  const std::string downgrade = plain.url("/file");
  LoopbackHttpsServer server(
      [downgrade](const HttpRequest&) {
        return HttpReply{302, "", 0ms, {"Location: " + downgrade}};
      },
      ca_.server);
  auto options = direct_options();
  options.extra_ca_file = ca_file_;

  // Without the mode the redirect is followed, so the refusal below is the
  // mode's doing.
  const auto followed = tvq::net::get(server.url("/file"), options);
  ASSERT_TRUE(followed) << followed.error().text;
  EXPECT_EQ(followed->body, "plain");
  EXPECT_EQ(plain.count("/file"), 1u);

  options.https_only = true;
  EXPECT_FALSE(tvq::net::get(server.url("/file"), options));
  EXPECT_FALSE(tvq::net::get(plain.url("/file"), options));
  EXPECT_EQ(plain.count("/file"), 1u);
}

TEST(ReasonPhrase, StandardPhrases) {
  const std::pair<long, std::string_view> cases[] = {
      {200, "OK"},
      {301, "Moved Permanently"},
      {404, "Not Found"},
      {418, "I'm a teapot"},
      {500, "Internal Server Error"},
      {503, "Service Unavailable"},
      {299, ""},
      {999, ""},
  };
  for (const auto& [status, phrase] : cases) EXPECT_EQ(tvq::net::reason_phrase(status), phrase) << status;
}

}  // namespace trust_anchor_test
