// The routing component's download routine against a loopback HTTPS
// server: https only, status texts with their standard phrases, the size
// cap before and while the body arrives, and the expected size.

#include "src/app/routing/component_download.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "testing/loopback_http_server.h"
#include "testing/net/loopback_https_server.h"
#include "testing/net/test_ca.h"
#include "testing/sandbox.h"
#include "testing/deadlines.h"

namespace component_download_test {

namespace fs = std::filesystem;
namespace routing = tvq::app::routing;
using namespace std::chrono_literals;
using tvq::errors::ManagerError;
using tvq::testing::HttpReply;
using tvq::testing::HttpRequest;
using tvq::testing::LoopbackHttpServer;
using tvq::testing::LoopbackHttpsServer;

using Outcome = std::expected<void, ManagerError>;

class ComponentDownload : public ::testing::Test {
 protected:
  ComponentDownload()
      : ca_(tvq::testing::make_test_ca()),
        server_([this](const HttpRequest& request) { return answer(request); }, ca_.server) {
    // Keeps a certificate bundle configured on the machine from deciding whether the test server
    // is accepted.
    sandbox_.set_env("CURL_CA_BUNDLE", std::nullopt);
    const fs::path ca_file = sandbox_.root() / "test-ca.pem";
    tvq::testing::write_file(ca_file, ca_.certificate_pem);
    // The test authority reaches the download solely through this option, which the last test
    // takes away again.
    options_.extra_ca_file = ca_file;
    options_.connect_timeout = tvq::testing::connect_safety_net;
    options_.total_timeout = tvq::testing::total_safety_net;
  }

  // Chooses the reply by path; an unknown path gives 404, which the "/missing" case relies on.
  HttpReply answer(const HttpRequest& request) {
    if (request.target == "/package.zip") return HttpReply{200, "zip bytes"};
    if (request.target == "/empty") return HttpReply{200, ""};
    // Announces one byte more than the cap but carries a single byte, so the refusal can be tested
    // without sending a huge body.
    if (request.target == "/huge")
      return HttpReply{.status = 200, .body = "x", .content_length = routing::component_download_cap + 1};
    // Exactly the cap is announced; the body then breaks off.
    if (request.target == "/at-cap") {
      return HttpReply{.status = 200, .body = "x", .content_length = routing::component_download_cap};
    }
    // A chunked reply has no Content-Length, so the cap can be enforced just by counting the 4096
    // bytes as they come.
    if (request.target == "/unannounced")
      return HttpReply{.status = 200, .body = std::string(4096, 'u'), .chunked = true};
    // `downgrade_` is read when the request arrives, so a test can set it after the server has
    // started.
    if (request.target == "/to-plain") return HttpReply{302, "", 0ms, {"Location: " + downgrade_}};
    if (request.target == "/teapot") return HttpReply{418, "short and stout"};
    return HttpReply{404, "missing"};
  }

  // Without a size, no expected length is checked; the cap still applies.
  Outcome download(const std::string& address, std::optional<std::uint64_t> size = std::nullopt) {
    return routing::download_component(address, file(), size, options_);
  }
  fs::path file() const { return sandbox_.root() / "out.download"; }

  tvq::testing::Sandbox sandbox_;
  tvq::testing::TestCa ca_;
  std::string downgrade_;
  // Declared after `ca_`, which its constructor uses, and after `downgrade_`, which its handler
  // reads. Members are destroyed in reverse, so the server goes before both.
  LoopbackHttpsServer server_;
  routing::ComponentDownloadOptions options_;
};

TEST_F(ComponentDownload, WritesTheBodyAndChecksTheExpectedSize) {
  ASSERT_EQ(download(server_.url("/package.zip")), Outcome());
  EXPECT_EQ(tvq::testing::read_file(file()), "zip bytes");
  // "zip bytes" is 9 bytes long, so 9 passes and the 10 further down does not.
  ASSERT_EQ(download(server_.url("/package.zip"), 9), Outcome());
  // An empty body is a success, and it must replace the 9 bytes of the previous download with an
  // empty file.
  ASSERT_EQ(download(server_.url("/empty")), Outcome());
  EXPECT_TRUE(fs::exists(file()));
  EXPECT_EQ(tvq::testing::read_file(file()), "");

  EXPECT_EQ(download(server_.url("/package.zip"), 10),
            std::unexpected(ManagerError::engine("Quorix 组件大小校验失败")));
  // The failed download also removes the file that the successful one before it had left at the
  // same path.
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(ComponentDownload, RefusalsAndFailuresNameTheirCause) {
  LoopbackHttpServer plain([](const HttpRequest&) { return HttpReply{200, "plain"}; });
  // Set before the redirect is requested, since the plain server's address is known only once it
  // exists.
  downgrade_ = plain.url("/file");
  struct Case {
    std::string address;
    std::string error;
  };
  // The upper-case "HTTP:" gets the HTTPS-only text, so the scheme is judged regardless of case
  // and separately from addresses that do not parse.
  const std::vector<Case> cases = {
      {"not a url", "Quorix 组件地址无效：relative URL without a base"},
      {plain.url("/file"), "Quorix 组件仅允许通过 HTTPS 下载"},
      {"HTTP://127.0.0.1/x", "Quorix 组件仅允许通过 HTTPS 下载"},
      {server_.url("/missing"), "Quorix 组件下载失败：HTTP 404 Not Found"},
      {server_.url("/teapot"), "Quorix 组件下载失败：HTTP 418 I'm a teapot"},
      {server_.url("/huge"), "Quorix 组件大小异常，已停止下载"},
  };
  for (const auto& c : cases) {
    const auto got = download(c.address);
    EXPECT_EQ(got, std::unexpected(ManagerError::engine(c.error))) << c.address;
    EXPECT_FALSE(fs::exists(file())) << c.address;
  }
  // The redirect to plain http is refused before the plain server is asked.
  const auto redirected = download(server_.url("/to-plain"));
  ASSERT_FALSE(redirected);
  // A refused redirect is reported as a failed transfer, not with the HTTPS-only text given for a
  // plain address.
  EXPECT_TRUE(redirected.error().text.starts_with("下载 Quorix 组件失败：")) << redirected.error().text;
  // The count covers the direct plain address in the table as well as the redirect.
  EXPECT_EQ(plain.count("/file"), 0u);
}

TEST_F(ComponentDownload, TheCapIsOnTheBytesThatArrive) {
  // Exactly the cap is not refused as announced; the short body then fails
  // as a transfer.
  const auto at_cap = download(server_.url("/at-cap"));
  ASSERT_FALSE(at_cap);
  EXPECT_TRUE(at_cap.error().text.starts_with("下载 Quorix 组件失败：")) << at_cap.error().text;

  // Lowers the cap so that the 4096-byte reply passes it while arriving.
  options_.cap = 1000;
  tvq::testing::write_file(file(), "earlier partial file");
  // Passing the cap midway gives the same text as a wrong expected size; the "/huge" text belongs
  // to an announced length.
  EXPECT_EQ(download(server_.url("/unannounced")), std::unexpected(ManagerError::engine("Quorix 组件大小校验失败")));
  // The file planted above must be gone too, so a failure leaves no older content that could be
  // taken for the download.
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(ComponentDownload, WithoutTheTestAuthorityTheServerIsNotTrusted) {
  // Server, path and reply are those of the first test, so the missing authority is what makes the
  // difference.
  options_.extra_ca_file.reset();
  const auto got = download(server_.url("/package.zip"));
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().text.starts_with("下载 Quorix 组件失败：")) << got.error().text;
}

}  // namespace component_download_test
