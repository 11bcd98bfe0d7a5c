// The routing component's download and the relay's requests over the
// WinHTTP client, against the download tests' HTTPS server (a native
// program in the Wine run, testing/download_server.h).

#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "src/app/routing/component_download.h"
#include "src/app/routing/relay_request.h"
#include "testing/download_server.h"
#include "testing/sandbox.h"

namespace {

using tvq::app::routing::ComponentDownloadOptions;
using tvq::app::routing::RelayRequestOptions;

class RoutingRequestsWin32 : public ::testing::Test {
 protected:
  void SetUp() override {
    auto origin = tvq::testing::download_server_origin();
    if (!origin) GTEST_SKIP() << origin.error();
    origin_ = *origin;
    ca_file_ = tvq::testing::download_server_ca_file(sandbox_);
  }

  tvq::testing::Sandbox sandbox_;
  std::string origin_;
  std::filesystem::path ca_file_;
};

TEST_F(RoutingRequestsWin32, ThePackageDownloadsAndItsFailuresAreTheEnginesTexts) {
  const std::string& payload = tvq::testing::download_fixture_files().at("Codex.msix");
  const auto destination = sandbox_.root() / "quorix.tgz";
  ComponentDownloadOptions options;
  options.extra_ca_file = ca_file_;
  auto done = tvq::app::routing::download_component(origin_ + "/files/Codex.msix", destination, payload.size(),
                                                     options);
  ASSERT_TRUE(done) << done.error().display();
  EXPECT_TRUE(tvq::testing::read_file(destination) == payload);

  struct Case {
    std::string path;
    std::optional<std::uint64_t> size;
    std::string text;
  };
  for (const Case& c : {
           Case{"/files/Codex.msix?status=404", std::nullopt, "Quorix 组件下载失败：HTTP 404 Not Found"},
           Case{"/files/Codex.msix", payload.size() + 1, "Quorix 组件大小校验失败"},
       }) {
    const auto kept_out = sandbox_.root() / "refused.tgz";
    auto failed = tvq::app::routing::download_component(origin_ + c.path, kept_out, c.size, options);
    ASSERT_FALSE(failed) << c.path;
    EXPECT_EQ(failed.error().text, c.text);
    EXPECT_FALSE(std::filesystem::exists(kept_out)) << c.path;
  }
}

TEST_F(RoutingRequestsWin32, RelayRequestsGetTheAnswer) {
  RelayRequestOptions options;
  options.extra_ca_file = ca_file_;
  auto answer = tvq::app::routing::relay_post_json(origin_ + "/files/catalog/index.json", R"({"ticket":"t"})",
                                                   "连接失败", options);
  ASSERT_TRUE(answer) << answer.error().display();
  EXPECT_EQ(*answer, nlohmann::json::parse(tvq::testing::download_fixture_files().at("catalog/index.json")));

  auto refused = tvq::app::routing::relay_post_json(origin_ + "/files/catalog/index.json?status=500", "{}",
                                                    "连接失败", options);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().text.starts_with("连接失败：")) << refused.error().text;

  options.extra_ca_file.reset();
  auto untrusted = tvq::app::routing::relay_post_json("https://localhost:" + origin_.substr(origin_.rfind(':') + 1) +
                                                          "/files/catalog/index.json",
                                                      "{}", "连接失败", options);
  ASSERT_FALSE(untrusted);
}

}  // namespace
