#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "src/app/skins/catalog_previews.h"
#include "src/app/skins/skin_catalog.h"
#include "platform/known_folders.h"
#include "platform/path_text.h"
#include "src/tests/log_capture.h"
#include "testing/sandbox.h"
#include "testing/test_programs.h"

// The catalogue's rules that need no server: entry addresses, curl's
// arguments and its failures (through the stand-in curl, as on Windows),
// image signatures and cache names.
namespace skin_catalog_rules_test {

namespace fs = std::filesystem;
using nlohmann::json;
using tvq::app::catalog_entry_url;
using tvq::errors::ManagerError;
using Args = std::vector<std::string>;

namespace {

const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "pixels";
// The length is passed because the size field holds NUL bytes: built from the bare literal, the
// string would end after five bytes and never reach WEBP.
const std::string webp = std::string("RIFF\x10\0\0\0WEBPVP8 ", 16);

}  // namespace

TEST(CatalogEntryUrl, TrustsOnlyTheListedBasesAndPlainEntryPaths) {
  const tvq::app::CatalogSources sources = {"https://a.example/skins", "https://b.example"};
  EXPECT_EQ(catalog_entry_url(sources, "https://b.example", "index.json").value(), "https://b.example/index.json");
  // Letters, digits, underscore, hyphen, dot and slash may all stand in an entry path, and a base
  // with a path of its own keeps it in front of the entry.
  EXPECT_EQ(catalog_entry_url(sources, "https://a.example/skins", "previews/Dusk_2-1.0.webp").value(),
            "https://a.example/skins/previews/Dusk_2-1.0.webp");

  // A base must equal a listed one as text. A trailing slash, a missing path, another letter case
  // or another scheme is enough to refuse it, and so is a longer host that merely begins with a
  // listed base.
  for (const std::string_view base : {"https://a.example/skins/", "https://a.example", "https://A.example/skins",
                                      "http://b.example", "https://b.example.evil", ""}) {
    EXPECT_EQ(catalog_entry_url(sources, base, "index.json"), std::unexpected(ManagerError::engine("皮肤目录源不受信任")))
        << base;
  }
  // Two dots in a row are refused even inside a file name, as in skin..webp. Percent signs are
  // refused as they stand, so an encoded dot cannot pass as a plain character.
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
  // The best-effort option goes before all others. The size limit is in bytes: 50 * 1024 * 1024 =
  // 52428800.
  EXPECT_EQ(tvq::app::catalog_curl_args(url, tvq::app::catalog_package_limits, true),
            (Args{"--ssl-revoke-best-effort", "-sSfL", "--proto", "=https", "--retry", "2", "--max-time", "120",
                  "--max-filesize", "52428800", url}));
  // Without the best-effort option, index 8 is the value after --max-filesize; with it, every
  // position would move up by one.
  EXPECT_EQ(tvq::app::catalog_curl_args(url, tvq::app::catalog_preview_limits, false)[8], "2097152");
  // The CA file goes just before the address, its path a single argument with the space left
  // unquoted.
  EXPECT_EQ(tvq::app::catalog_curl_args(url, tvq::app::catalog_index_limits, true, fs::path("/run/test ca.pem")),
            (Args{"--ssl-revoke-best-effort", "-sSfL", "--proto", "=https", "--retry", "2", "--max-time", "15",
                  "--max-filesize", "1048576", "--cacert", "/run/test ca.pem", url}));
  EXPECT_EQ(tvq::app::catalog_run_deadline(tvq::app::catalog_preview_limits), std::chrono::seconds(58));
}

TEST(CatalogPreviewImage, KnownByItsFirstBytesOnly) {
  // The near misses sit beside the matches: a RIFF container holding WAVE, and WebP, JPEG and PNG
  // signatures each cut one byte short. An HTML error page gets no type either.
  const struct {
    std::string bytes;
    std::optional<std::string_view> type;
  } cases[] = {
      {webp, "image/webp"},
      {std::string("RIFF\x10\0\0\0WAVEfmt ", 16), std::nullopt},
      {std::string("RIFF\x10\0\0\0WEB", 11), std::nullopt},
      {"\xFF\xD8\xFF\xE0", "image/jpeg"},
      {"\xFF\xD8\xFF", "image/jpeg"},
      {"\xFF\xD8", std::nullopt},
      {png, "image/png"},
      {std::string("\x89PNG\r\n\x1a", 7), std::nullopt},
      {"<!doctype html><title>502</title>", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(tvq::app::catalog_image_media_type(c.bytes), c.type) << c.bytes;
}

TEST(CatalogPreviewCache, NamedByTheAddressHashAndACleanVersion) {
  // An empty version becomes "v". Other characters turn into one underscore each, counted by
  // character and not by UTF-8 byte, so the two Chinese characters give two underscores. Dots
  // stay, but with its slash replaced "../.." is only part of a file name and cannot climb out of
  // the folder.
  const struct {
    std::string_view address, version, name;
  } cases[] = {
      {"", "", "cbf29ce484222325-v.img"},
      {"a", "1.0", "af63dc4c8601ec8c-1.0.img"},
      {"a", "2.0 beta/1", "af63dc4c8601ec8c-2.0_beta_1.img"},
      {"a", "版本", "af63dc4c8601ec8c-__.img"},
      {"a", "../..", "af63dc4c8601ec8c-.._...img"},
  };
  for (const auto& c : cases) EXPECT_EQ(tvq::app::catalog_preview_file_name(c.address, c.version), c.name);

  tvq::testing::Sandbox sandbox;
  EXPECT_EQ(tvq::app::catalog_preview_cache_path("a", "1.0"),
            tvq::platform::local_cache_folder().value() / "catalog-previews" / "af63dc4c8601ec8c-1.0.img");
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
  // Replaces the whole answers file, so nothing from an earlier call in the same test remains.
  void answers(const json& world) { tvq::testing::write_file(windows / "System32" / "answers.json", world.dump()); }
  std::vector<Args> calls() const {
    std::vector<Args> out;
    std::istringstream lines(tvq::testing::read_file(windows / "System32" / "calls.log"));
    for (std::string line; std::getline(lines, line);) out.push_back(json::parse(line).get<Args>());
    return out;
  }

  tvq::testing::Sandbox sandbox;
  // Must stay declared after sandbox: members are initialised in declaration order, and this one
  // reads the sandbox's root.
  const fs::path windows = sandbox.root() / "Windows";
  const std::string url = "https://skins.example/v1/previews/a.webp";
  const json revocation_offline = {
      {"stderr", "curl: (35) schannel: next InitializeSecurityContext failed: CRYPT_E_REVOCATION_OFFLINE (0x80092013)"},
      {"exit", 35}};
};

TEST_F(CatalogStandInCurl, OfflineRevocationIsRetriedBestEffortWhenCurlKnowsTheOption) {
  tvq::testing::LogCapture log;
  // The first run carries neither listed argument and falls to "otherwise", which fails with the
  // revocation error. The help text then names the option, and the run that carries it gets the
  // image bytes.
  answers({{"by_argument",
            {{"--help", {{"stdout", "Usage: curl\n     --ssl-revoke-best-effort  Ignore missing revocation\n"}}},
             {"--ssl-revoke-best-effort", {{"stdout", "image bytes"}}}}},
           {"otherwise", revocation_offline}});
  EXPECT_EQ(tvq::app::download_with_curl(url, tvq::app::catalog_preview_limits).value(), "image bytes");
  const Args plain = tvq::app::catalog_curl_args(url, tvq::app::catalog_preview_limits, false);
  const Args best_effort = tvq::app::catalog_curl_args(url, tvq::app::catalog_preview_limits, true);
  EXPECT_EQ(calls(), (std::vector<Args>{plain, {"--help", "all"}, best_effort}));
  // The log line carries only the scheme and host of the address, without its path.
  EXPECT_TRUE(log.has(tvq::log::Level::Warn,
                      "theme catalog Schannel revocation endpoint unavailable; retrying best-effort "
                      "url=https://skins.example"));
}

TEST_F(CatalogStandInCurl, WithoutTheOptionOrForAnotherFailureTheFirstRunsCodeIsReported) {
  tvq::testing::LogCapture log;
  answers({{"by_argument", {{"--help", {{"stdout", "Usage: curl\n"}}}}}, {"otherwise", revocation_offline}});
  EXPECT_EQ(tvq::app::download_with_curl(url, tvq::app::catalog_preview_limits),
            std::unexpected(ManagerError::engine("下载失败 (exit code: 35): https://skins.example")));
  // The failed download and the help query; with no option to use, there is no third run.
  EXPECT_EQ(calls().size(), 2u);
  EXPECT_TRUE(log.has(tvq::log::Level::Warn,
                      "theme catalog Schannel revocation endpoint unavailable and curl lacks safe retry support "
                      "url=https://skins.example"));

  // Clears the two calls above so that the count below covers the next download alone.
  fs::remove(windows / "System32" / "calls.log");
  // The exit code is 35 again but the message does not speak of revocation, so curl is not even
  // asked for its help: the error text decides, not the code.
  answers({{"otherwise", {{"stderr", "curl: (35) schannel: handshake failed"}, {"exit", 35}}}});
  EXPECT_EQ(tvq::app::download_with_curl(url, tvq::app::catalog_preview_limits),
            std::unexpected(ManagerError::engine("下载失败 (exit code: 35): https://skins.example")));
  EXPECT_EQ(calls().size(), 1u);
}

TEST_F(CatalogStandInCurl, ACurlThatCannotStartIsNamedSo) {
  const fs::path curl = windows / "System32" / "curl.exe";
  fs::remove(curl);
  tvq::testing::write_file(curl, "not a program");
  // With no execute permission and no program inside, the file exists but cannot be started, so
  // there is no exit code to report.
  fs::permissions(curl, fs::perms::owner_read | fs::perms::owner_write);
  const auto failed = tvq::app::download_with_curl(url, tvq::app::catalog_preview_limits);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, ManagerError::Kind::Engine);
  // Only the beginning is compared, as the rest of the text is not fixed by this test.
  EXPECT_TRUE(failed.error().text.starts_with("curl 不可用: ")) << failed.error().text;
}

}  // namespace skin_catalog_rules_test
