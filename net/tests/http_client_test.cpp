#include "net/http_client.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "testing/loopback_http_server.h"
#include "testing/sandbox.h"
#include "testing/deadlines.h"

namespace {

using namespace std::chrono_literals;
using tvq::net::HttpError;
using tvq::testing::HttpReply;
using tvq::testing::HttpRequest;
using tvq::testing::LoopbackHttpServer;

tvq::net::RequestOptions quick(tvq::net::Proxy proxy = tvq::net::Proxy::system()) {
  tvq::net::RequestOptions options;
  options.proxy = std::move(proxy);
  options.connect_timeout = tvq::testing::connect_safety_net;
  options.total_timeout = tvq::testing::total_safety_net;
  return options;
}

LoopbackHttpServer::Handler fixed(std::string body, int status = 200) {
  return [body, status](const HttpRequest&) { return HttpReply{status, body, 0ms}; };
}

TEST(HttpClient, StatusesOutside2xxAreFailures) {
  struct Case {
    int status;
    bool ok;
  };
  for (const Case c : {Case{200, true}, Case{204, true}, Case{404, false}, Case{500, false}}) {
    LoopbackHttpServer server(fixed(c.status == 204 ? "" : "answer", c.status));
    auto got = tvq::net::get(server.url("/feed.json"), quick());
    ASSERT_EQ(got.has_value(), c.ok) << c.status;
    if (c.ok) {
      EXPECT_EQ(got->status, c.status);
      EXPECT_EQ(got->body, c.status == 204 ? "" : "answer");
    } else {
      EXPECT_EQ(got.error().kind, HttpError::Kind::Status);
      EXPECT_EQ(got.error().status, c.status);
      EXPECT_EQ(got.error().text, "HTTP status " + std::to_string(c.status) + " from " + server.origin());
    }
  }
}

TEST(HttpPost, SendsTheBodyAndHeadersAndAnswersWhateverTheStatus) {
  for (const int status : {200, 400, 500}) {
    LoopbackHttpServer server(fixed(R"({"message":"no"})", status));
    const std::string body = R"({"ticket":"t"})" + std::string(3000, ' ');
    auto got = tvq::net::post(server.url("/api/redeem"), body, {"Content-Type: application/json"}, quick());
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_EQ(got->status, status);
    EXPECT_EQ(got->body, R"({"message":"no"})");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/api/redeem");
    EXPECT_EQ(requests[0].body, body);
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[0].header("Expect"), std::nullopt);
  }
}

TEST(HttpPost, AnAnswerAboveTheCapAndPlainHttpUnderHttpsOnlyFail) {
  LoopbackHttpServer server(fixed(std::string(100, 'x'), 500));
  auto options = quick();
  options.max_body_bytes = 10;
  auto big = tvq::net::post(server.url("/"), "{}", {}, options);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().kind, HttpError::Kind::TooLarge);
  options = quick();
  options.https_only = true;
  auto plain = tvq::net::post(server.url("/"), "{}", {}, options);
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().kind, HttpError::Kind::Network);
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(HttpClient, BodiesStopAtTheirCap) {
  LoopbackHttpServer server(fixed(std::string(1000, 'x')));
  auto options = quick();
  options.max_body_bytes = 1000;
  ASSERT_TRUE(tvq::net::get(server.url("/a"), options).has_value());
  options.max_body_bytes = 999;
  auto refused = tvq::net::get(server.url("/a"), options);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, HttpError::Kind::TooLarge);
  EXPECT_EQ(refused.error().text, "response from " + server.origin() + " exceeds 999 bytes");
  // Without a length announced the cap is met while the body arrives.
  LoopbackHttpServer unannounced([](const HttpRequest&) {
    return HttpReply{.status = 200, .body = std::string(1000, 'x'), .chunked = true};
  });
  auto overflowed = tvq::net::get(unannounced.url("/a"), options);
  ASSERT_FALSE(overflowed.has_value());
  EXPECT_EQ(overflowed.error().kind, HttpError::Kind::TooLarge);
  EXPECT_FALSE(overflowed.error().announced);
}

TEST(HttpClient, TotalDeadlineEndsASlowAnswer) {
  // The answer never comes while the case runs: only the deadline can end it.
  LoopbackHttpServer server([](const HttpRequest&) { return HttpReply{200, "late", tvq::testing::never_in_a_case}; });
  auto options = quick();
  options.total_timeout = 300ms;
  const auto start = std::chrono::steady_clock::now();
  auto got = tvq::net::get(server.url("/slow"), options);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind, HttpError::Kind::Timeout);
  EXPECT_TRUE(got.error().text.starts_with("request to " + server.origin() + " timed out: "))
      << got.error().text;
  EXPECT_LT(std::chrono::steady_clock::now() - start, tvq::testing::connect_safety_net);
}

TEST(HttpClient, RefusedConnectionIsANetworkFailure) {
  std::string origin;
  {
    LoopbackHttpServer gone(fixed(""));
    origin = gone.origin();
  }
  auto got = tvq::net::get(origin + "/x", quick());
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind, HttpError::Kind::Network);
  EXPECT_TRUE(got.error().text.starts_with("request to " + origin + " failed: ")) << got.error().text;
}

TEST(HttpClient, OnlyHttpAndHttpsAreSpoken) {
  auto got = tvq::net::get("file:///etc/hostname", quick());
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind, HttpError::Kind::Network);
}

// The environment names a proxy that records every connection and answers
// for any address; the origin answers with its own body.
struct ProxyFixture : ::testing::Test {
  tvq::testing::Sandbox sandbox;
  LoopbackHttpServer origin{fixed("from origin")};
  LoopbackHttpServer proxy{fixed("from proxy")};

  void point_variables_at_proxy() {
    for (const char* name : {"HTTPS_PROXY", "HTTP_PROXY", "ALL_PROXY", "https_proxy", "http_proxy"}) {
      sandbox.set_env(name, proxy.origin());
    }
  }
};

TEST_F(ProxyFixture, DirectIgnoresTheProxyVariables) {
  point_variables_at_proxy();
  auto got = tvq::net::get(origin.url("/direct"), quick(tvq::net::Proxy::direct()));
  ASSERT_TRUE(got.has_value()) << got.error().text;
  EXPECT_EQ(got->body, "from origin");
  EXPECT_EQ(proxy.connections(), 0u);
}

TEST_F(ProxyFixture, SystemFollowsTheVariablesUnlessNoProxyNamesTheHost) {
  point_variables_at_proxy();
  auto proxied = tvq::net::get(origin.url("/via"), quick());
  ASSERT_TRUE(proxied.has_value()) << proxied.error().text;
  EXPECT_EQ(proxied->body, "from proxy");
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(proxy.requests()[0].target, origin.url("/via"));

  sandbox.set_env("NO_PROXY", "example.org,127.0.0.1");
  auto exempt = tvq::net::get(origin.url("/exempt"), quick());
  ASSERT_TRUE(exempt.has_value()) << exempt.error().text;
  EXPECT_EQ(exempt->body, "from origin");
  EXPECT_EQ(proxy.connections(), 1u);
}

TEST_F(ProxyFixture, SystemWithoutVariablesGoesDirect) {
  auto got = tvq::net::get(origin.url("/plain"), quick());
  ASSERT_TRUE(got.has_value()) << got.error().text;
  EXPECT_EQ(got->body, "from origin");
}

TEST_F(ProxyFixture, CustomProxyIsUsedWhateverTheVariablesSay) {
  sandbox.set_env("NO_PROXY", "127.0.0.1");
  auto got = tvq::net::get(origin.url("/custom"), quick(tvq::net::Proxy::custom(proxy.origin())));
  ASSERT_TRUE(got.has_value()) << got.error().text;
  EXPECT_EQ(got->body, "from proxy");
}

TEST(HttpDownload, WritesTheFileAndReportsProgress) {
  tvq::testing::Sandbox sandbox;
  const std::string payload(300'000, 'p');
  LoopbackHttpServer server(fixed(payload));
  const auto path = sandbox.root() / "package.bin";
  tvq::net::DownloadOptions options;
  options.request = quick();
  std::uint64_t last = 0;
  std::optional<std::uint64_t> total;
  options.on_progress = [&](const tvq::net::TransferProgress& progress) {
    EXPECT_GE(progress.received, last);
    last = progress.received;
    total = progress.total;
  };
  auto got = tvq::net::download_to_file(server.url("/pkg"), path, options);
  ASSERT_TRUE(got.has_value()) << got.error().text;
  EXPECT_EQ(got->bytes, payload.size());
  EXPECT_EQ(tvq::testing::read_file(path), payload);
  EXPECT_EQ(last, payload.size());
  EXPECT_EQ(total, payload.size());
}

TEST(HttpDownload, FailuresLeaveNoFile) {
  tvq::testing::Sandbox sandbox;
  LoopbackHttpServer server(fixed(std::string(5000, 'p')));
  const auto path = sandbox.root() / "package.bin";

  tvq::net::DownloadOptions capped;
  capped.request = quick();
  capped.max_file_bytes = 4000;
  auto too_large = tvq::net::download_to_file(server.url("/pkg"), path, capped);
  ASSERT_FALSE(too_large.has_value());
  EXPECT_EQ(too_large.error().kind, HttpError::Kind::TooLarge);
  EXPECT_TRUE(too_large.error().announced);
  EXPECT_FALSE(std::filesystem::exists(path));

  std::atomic<bool> cancel{true};
  tvq::net::DownloadOptions cancelled;
  cancelled.request = quick();
  cancelled.cancel = &cancel;
  auto stopped = tvq::net::download_to_file(server.url("/pkg"), path, cancelled);
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error(), (HttpError{HttpError::Kind::Cancelled, "download cancelled", 0}));
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
