#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "src/app/skin_catalog.h"
#include "src/tests/catalog_server.h"
#include "src/tests/log_capture.h"
#include "testing/test_programs.h"

namespace skin_catalog_test {

namespace fs = std::filesystem;
using nlohmann::json;
using tvq::app::catalog_entry_url;
using tvq::errors::ManagerError;
using tvq::test::catalog_entry;
using tvq::test::catalog_index;
using tvq::testing::HttpReply;
using Args = std::vector<std::string>;

namespace {

std::vector<std::string> ids_and_bases(const std::vector<tvq::records::CatalogSkin>& skins) {
  std::vector<std::string> out;
  for (const auto& skin : skins) out.push_back(skin.id + "@" + skin.source_base + ":" + skin.name);
  return out;
}

std::string download_failed(const std::string& status, const std::string& origin) {
  return ManagerError::engine(fmt::format("下载失败 ({}): {}", status, origin)).display();
}

}  // namespace

TEST(CatalogEntryUrl, TrustsOnlyTheListedBasesAndPlainEntryPaths) {
  const tvq::app::CatalogSources sources = {"https://a.example/skins", "https://b.example"};
  EXPECT_EQ(catalog_entry_url(sources, "https://b.example", "index.json").value(), "https://b.example/index.json");
  EXPECT_EQ(catalog_entry_url(sources, "https://a.example/skins", "previews/Dusk_2-1.0.webp").value(),
            "https://a.example/skins/previews/Dusk_2-1.0.webp");

  for (const std::string_view base : {"https://a.example/skins/", "https://a.example", "https://A.example/skins",
                                      "http://b.example", "https://b.example.evil", ""}) {
    EXPECT_EQ(catalog_entry_url(sources, base, "index.json"), std::unexpected(ManagerError::engine("皮肤目录源不受信任")))
        << base;
  }
  for (const std::string_view entry : {"", "/index.json", "../index.json", "a/../b", "skin..webp", "https://x/y",
                                       "a://b", "a b", "a\\b", "%2e%2e/x", "a%2eb", "a?b=1", "a#b", "é.webp", "a\tb"}) {
    EXPECT_EQ(catalog_entry_url(sources, "https://b.example", entry),
              std::unexpected(ManagerError::engine(fmt::format("目录条目路径非法: {}", entry))))
        << entry;
  }
}

TEST(CatalogCurl, ArgumentsInCurlsOrderWithEachTransfersLimits) {
  const std::string url = "https://b.example/index.json";
  EXPECT_EQ(tvq::app::catalog_curl_args(url, tvq::app::catalog_index_limits, false),
            (Args{"-sSfL", "--proto", "=https", "--retry", "2", "--max-time", "15", "--max-filesize", "1048576", url}));
  EXPECT_EQ(tvq::app::catalog_curl_args(url, tvq::app::catalog_package_limits, true),
            (Args{"--ssl-revoke-best-effort", "-sSfL", "--proto", "=https", "--retry", "2", "--max-time", "120",
                  "--max-filesize", "52428800", url}));
  EXPECT_EQ(tvq::app::catalog_curl_args(url, tvq::app::catalog_preview_limits, false)[8], "2097152");
  EXPECT_EQ(tvq::app::catalog_run_deadline(tvq::app::catalog_preview_limits), std::chrono::seconds(58));
}

TEST(CatalogIndex, MergesEverySourceEarlierSourceAndFirstEntryWinning) {
  tvq::test::CatalogServer server;
  tvq::testing::LogCapture log;
  server.serve("/s1/index.json",
               catalog_index({catalog_entry("b", {{"name", "b1"}, {"sourceBase", "https://elsewhere.example"}}),
                              catalog_entry("no-pack", {{"pack", ""}}), catalog_entry("", {{"name", "no id"}}),
                              catalog_entry("short", {{"sha256", std::string(63, 'a')}}),
                              catalog_entry("long", {{"sha256", std::string(65, 'a')}})}));
  server.serve("/s2/index.json", catalog_index({catalog_entry("c", {{"name", "c2"}}),
                                                catalog_entry("a", {{"name", "a2-first"}}),
                                                catalog_entry("a", {{"name", "a2-second"}})}));
  server.serve("/s3/index.json", catalog_index({catalog_entry("c", {{"name", "c3"}}),
                                                catalog_entry("B", {{"name", "B3"}})}));
  // Source 4 answers 404.

  const auto skins = tvq::app::fetch_catalog_index(server.sources());
  ASSERT_TRUE(skins.has_value()) << skins.error().display();
  EXPECT_EQ(ids_and_bases(*skins), (std::vector<std::string>{"B@" + server.base(3) + ":B3",
                                                             "a@" + server.base(2) + ":a2-first",
                                                             "b@" + server.base(1) + ":b1",
                                                             "c@" + server.base(2) + ":c2"}));
  for (std::size_t n = 1; n <= 4; ++n) EXPECT_EQ(server.count(fmt::format("/s{}/index.json", n)), 1u);
  EXPECT_TRUE(log.has(tvq::log::Level::Warn,
                      fmt::format("theme catalog source failed base={} error={}", server.origin(),
                                  download_failed("exit code: 22", server.origin()))));
}

TEST(CatalogIndex, OneAnsweringSourceIsEnoughAndTheOthersAreOnlyLogged) {
  tvq::test::CatalogServer server;
  tvq::testing::LogCapture log;
  server.serve("/s1/index.json", "{\"skins\": [");
  server.serve("/s2/index.json", catalog_index({json{{"pack", "p.codexskin"}, {"sha256", std::string(64, 'a')}}}));
  server.serve("/s4/index.json", catalog_index({catalog_entry("only")}));

  const auto skins = tvq::app::fetch_catalog_index(server.sources());
  ASSERT_TRUE(skins.has_value()) << skins.error().display();
  EXPECT_EQ(ids_and_bases(*skins), (std::vector<std::string>{"only@" + server.base(4) + ":"}));
  const auto warned = [&](std::string_view part) {
    for (const auto& message : log.messages()) {
      if (message.starts_with("theme catalog source failed") && message.find(part) != std::string::npos) return true;
    }
    return false;
  };
  EXPECT_TRUE(warned("error=update engine error: 皮肤目录解析失败: "));
  EXPECT_TRUE(warned("missing field `id`"));
}

TEST(CatalogIndex, NoUsableSkinAnywhereIsOneErrorWithEveryFailure) {
  tvq::test::CatalogServer server;
  for (int n = 1; n <= 4; ++n) server.serve(fmt::format("/s{}/index.json", n), catalog_index({}));
  EXPECT_EQ(tvq::app::fetch_catalog_index(server.sources()),
            std::unexpected(ManagerError::engine("所有皮肤目录源均不可用: ")));

  server.serve("/s2/index.json", "{}");
  server.route("/s3/index.json", {});
  const std::string missing = download_failed("exit code: 22", server.origin());
  EXPECT_EQ(tvq::app::fetch_catalog_index({server.base(2), server.base(3), server.base(4)}),
            std::unexpected(ManagerError::engine(fmt::format("所有皮肤目录源均不可用: {}", missing))));
  server.route("/s4/index.json", {});
  EXPECT_EQ(tvq::app::fetch_catalog_index({server.base(3), server.base(4)}),
            std::unexpected(ManagerError::engine(fmt::format("所有皮肤目录源均不可用: {}；{}", missing, missing))));
}

TEST(CatalogCurl, RetriesAPassingFailureAndNamesOnlySchemeAndHost) {
  tvq::test::CatalogServer server;
  server.route("/s1/index.json", {HttpReply{503, "busy"}, HttpReply{200, "after the retry"}});
  EXPECT_EQ(tvq::app::download_with_curl(server.base(1) + "/index.json", tvq::app::catalog_index_limits).value(),
            "after the retry");
  EXPECT_EQ(server.count("/s1/index.json"), 2u);

  const auto failed = tvq::app::download_with_curl(server.origin() + "/private/path.json?token=secret",
                                                   tvq::app::catalog_index_limits);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().display(), download_failed("exit code: 22", server.origin()));

  // A body past the size cap is refused by curl itself.
  server.serve("/s1/big", std::string(2048, 'x'));
  const auto big = tvq::app::download_with_curl(server.base(1) + "/big", {"1024", "15"});
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(big.error().display(), download_failed("exit code: 63", server.origin()));

  // Redirects stay on https.
  server.route("/s1/away", {HttpReply{302, "", {}, {"Location: http://127.0.0.1:9/x"}}});
  const auto away = tvq::app::download_with_curl(server.base(1) + "/away", tvq::app::catalog_index_limits);
  ASSERT_FALSE(away.has_value());
  EXPECT_EQ(away.error().display(), download_failed("exit code: 1", server.origin()));
}

// Windows' TLS layer, which the real curl here does not have, through the
// stand-in curl where the program looks for the system's.
class CatalogStandInCurl : public ::testing::Test {
 protected:
  CatalogStandInCurl() {
    fs::create_directories(windows / "System32");
    fs::copy_file(tvq::testing::stand_in_curl_program(), windows / "System32" / "curl.exe");
    sandbox.set_env("SystemRoot", tvq::platform::path_to_utf8(windows));
  }
  void answers(const json& world) { tvq::testing::write_file(windows / "System32" / "answers.json", world.dump()); }
  std::vector<Args> calls() const {
    std::vector<Args> out;
    std::istringstream lines(tvq::testing::read_file(windows / "System32" / "calls.log"));
    for (std::string line; std::getline(lines, line);) out.push_back(json::parse(line).get<Args>());
    return out;
  }

  tvq::testing::Sandbox sandbox;
  const fs::path windows = sandbox.root() / "Windows";
  const std::string url = "https://skins.example/v1/previews/a.webp";
  const json revocation_offline = {
      {"stderr", "curl: (35) schannel: next InitializeSecurityContext failed: CRYPT_E_REVOCATION_OFFLINE (0x80092013)"},
      {"exit", 35}};
};

TEST_F(CatalogStandInCurl, OfflineRevocationIsRetriedBestEffortWhenCurlKnowsTheOption) {
  tvq::testing::LogCapture log;
  answers({{"by_argument",
            {{"--help", {{"stdout", "Usage: curl\n     --ssl-revoke-best-effort  Ignore missing revocation\n"}}},
             {"--ssl-revoke-best-effort", {{"stdout", "image bytes"}}}}},
           {"otherwise", revocation_offline}});
  EXPECT_EQ(tvq::app::download_with_curl(url, tvq::app::catalog_preview_limits).value(), "image bytes");
  const Args plain = tvq::app::catalog_curl_args(url, tvq::app::catalog_preview_limits, false);
  const Args best_effort = tvq::app::catalog_curl_args(url, tvq::app::catalog_preview_limits, true);
  EXPECT_EQ(calls(), (std::vector<Args>{plain, {"--help", "all"}, best_effort}));
  EXPECT_TRUE(log.has(tvq::log::Level::Warn,
                      "theme catalog Schannel revocation endpoint unavailable; retrying best-effort "
                      "url=https://skins.example"));
}

TEST_F(CatalogStandInCurl, WithoutTheOptionOrForAnotherFailureTheFirstRunsCodeIsReported) {
  tvq::testing::LogCapture log;
  answers({{"by_argument", {{"--help", {{"stdout", "Usage: curl\n"}}}}}, {"otherwise", revocation_offline}});
  EXPECT_EQ(tvq::app::download_with_curl(url, tvq::app::catalog_preview_limits),
            std::unexpected(ManagerError::engine("下载失败 (exit code: 35): https://skins.example")));
  EXPECT_EQ(calls().size(), 2u);
  EXPECT_TRUE(log.has(tvq::log::Level::Warn,
                      "theme catalog Schannel revocation endpoint unavailable and curl lacks safe retry support "
                      "url=https://skins.example"));

  fs::remove(windows / "System32" / "calls.log");
  answers({{"otherwise", {{"stderr", "curl: (35) schannel: handshake failed"}, {"exit", 35}}}});
  EXPECT_EQ(tvq::app::download_with_curl(url, tvq::app::catalog_preview_limits),
            std::unexpected(ManagerError::engine("下载失败 (exit code: 35): https://skins.example")));
  EXPECT_EQ(calls().size(), 1u);
}

TEST_F(CatalogStandInCurl, ACurlThatCannotStartIsNamedSo) {
  const fs::path curl = windows / "System32" / "curl.exe";
  fs::remove(curl);
  tvq::testing::write_file(curl, "not a program");
  fs::permissions(curl, fs::perms::owner_read | fs::perms::owner_write);
  const auto failed = tvq::app::download_with_curl(url, tvq::app::catalog_preview_limits);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, ManagerError::Kind::Engine);
  EXPECT_TRUE(failed.error().text.starts_with("curl 不可用: ")) << failed.error().text;
}

}  // namespace skin_catalog_test
