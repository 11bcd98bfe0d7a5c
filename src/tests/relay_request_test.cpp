// The relay's POST over a loopback HTTPS server trusted through a test CA:
// the request as sent, the answers whatever their status, and the
// failures that happen before or instead of an answer.

#include "src/app/routing/relay_request.h"

#include <gtest/gtest.h>

#include <string>

#include "src/tests/quorix_component.h"
#include "testing/loopback_http_server.h"
#include "testing/net/loopback_https_server.h"
#include "testing/net/test_ca.h"
#include "testing/sandbox.h"
#include "testing/deadlines.h"

namespace relay_request_test {

namespace routing = tvq::app::routing;
using namespace std::chrono_literals;
using nlohmann::json;
using tvq::errors::ManagerError;
using tvq::testing::HttpReply;
using tvq::testing::HttpRequest;

constexpr std::string_view label = "ZORVAPI 连接码兑换失败";

class RelayPost : public ::testing::Test {
 protected:
  RelayPost()
      : ca_(tvq::testing::make_test_ca()),
        server_([this](const HttpRequest&) { return reply_; }, ca_.server) {
    const auto ca_file = sandbox_.root() / "ca.pem";
    tvq::testing::write_file(ca_file, ca_.certificate_pem);
    options_.extra_ca_file = ca_file;
    options_.connect_timeout = tvq::testing::connect_safety_net;
    options_.total_timeout = tvq::testing::total_safety_net;
  }

  tvq::testing::Sandbox sandbox_;
  tvq::testing::TestCa ca_;
  HttpReply reply_{200, R"({"data":{"ok":true}})"};
  tvq::testing::LoopbackHttpsServer server_;
  routing::RelayRequestOptions options_;
};

TEST_F(RelayPost, SendsTheBodyUnchangedWithItsTwoHeaders) {
  const std::string body = R"({"b":1,"a":"é"})";
  const auto answer = routing::relay_post_json(server_.url("/api/v1/codex-install/tickets/redeem"), body, label, options_);
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(*answer, (json{{"data", {{"ok", true}}}}));
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/api/v1/codex-install/tickets/redeem");
  EXPECT_EQ(requests[0].body, body);
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].header("Cache-Control"), "no-store");
}

TEST_F(RelayPost, RefusalsAndPagesThatAreNotJsonGiveTheirTexts) {
  struct Case {
    HttpReply reply;
    std::string text;
  };
  const std::vector<Case> cases = {
      {{400, R"({"message":"连接码无效","error":"invalid"})"}, "连接码无效"},
      {{400, R"({"error":"invalid"})"}, "invalid"},
      {{400, R"({"message":1,"error":"invalid"})"}, std::string(label)},
      {{500, "<html><body>Internal Server Error</body></html>"},
       "ZORVAPI 连接码兑换失败：响应格式无效：expected value at line 1 column 1"},
      {{200, "<html></html>"}, "ZORVAPI 连接码兑换失败：响应格式无效：expected value at line 1 column 1"},
  };
  for (const auto& c : cases) {
    reply_ = c.reply;
    EXPECT_EQ(routing::relay_post_json(server_.url("/r"), "{}", label, options_),
              std::unexpected(ManagerError::engine(c.text)))
        << c.reply.body;
  }
}

TEST_F(RelayPost, PlainHttpIsRefusedBeforeAnyConnection) {
  tvq::testing::LoopbackHttpServer plain([](const HttpRequest&) { return HttpReply{200, "{}"}; });
  EXPECT_EQ(routing::relay_post_json(plain.url("/r"), "{}", label, options_),
            std::unexpected(ManagerError::engine("ZORVAPI 请求仅允许通过 HTTPS")));
  EXPECT_EQ(plain.connections(), 0u);
}

TEST_F(RelayPost, TransportFailuresCarryTheLabelAndTheClientText) {
  const std::uint16_t closed = tvq::test::QuorixComponent::free_port();
  const auto refused = routing::relay_post_json("https://127.0.0.1:" + std::to_string(closed) + "/r", "{}", label,
                                                options_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ManagerError::Kind::Engine);
  EXPECT_TRUE(refused.error().text.starts_with("ZORVAPI 连接码兑换失败：request to https://127.0.0.1:"))
      << refused.error().text;

  // Without the test CA the server is not trusted.
  auto untrusted = options_;
  untrusted.extra_ca_file.reset();
  const auto unverified = routing::relay_post_json(server_.url("/r"), "{}", label, untrusted);
  ASSERT_FALSE(unverified);
  EXPECT_TRUE(unverified.error().text.starts_with("ZORVAPI 连接码兑换失败：")) << unverified.error().text;

  // A slow answer meets the total deadline.
  reply_ = HttpReply{200, "{}", tvq::testing::never_in_a_case};
  auto quick = options_;
  quick.total_timeout = 500ms;
  const auto late = routing::relay_post_json(server_.url("/r"), "{}", label, quick);
  ASSERT_FALSE(late);
  EXPECT_TRUE(late.error().text.starts_with("ZORVAPI 连接码兑换失败：request to https://127.0.0.1:")) << late.error().text;
  EXPECT_NE(late.error().text.find("timed out"), std::string::npos) << late.error().text;
}

}  // namespace relay_request_test
