/*
 * Runs the skin catalog's downloads for real against a local server whose paths /s1 to /s4 act as
 * four separate sources. A test first sets what a path answers, then calls a fetch with those
 * sources and compares the merged skins, or the whole error text, with what it expects. The
 * failure texts hinge on curl's exit codes: 22 for an HTTP error, 63 for a body past the cap, 60
 * for an unknown certificate authority, 1 for a refused protocol. The sources share one origin, so
 * these texts do not tell which source failed.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "src/app/core/service_addresses.h"
#include "src/app/skins/catalog_previews.h"
#include "src/app/skins/online_skin_install.h"
#include "src/app/skins/skin_catalog.h"
#include "src/tests/catalog_server.h"
#include "src/tests/log_capture.h"

namespace skin_catalog_test {

namespace fs = std::filesystem;
using nlohmann::json;
using tvq::app::catalog_entry_url;
using tvq::errors::ManagerError;
using tvq::test::catalog_entry;
using tvq::test::catalog_index;
using tvq::testing::HttpReply;

namespace {

// Keeps the order of the input, so one comparison covers the sorting, the winning source and the
// winning entry. A skin without a name ends in the bare colon.
std::vector<std::string> ids_and_bases(const std::vector<tvq::records::CatalogSkin>& skins) {
  std::vector<std::string> out;
  for (const auto& skin : skins) out.push_back(skin.id + "@" + skin.source_base + ":" + skin.name);
  return out;
}

// Goes through ManagerError's own display so that the prefix it adds matches too. The origin is
// scheme, host and port, without the source's path.
std::string download_failed(const std::string& status, const std::string& origin) {
  return ManagerError::engine(fmt::format("下载失败 ({}): {}", status, origin)).display();
}

}  // namespace

TEST(CatalogIndex, MergesEverySourceEarlierSourceAndFirstEntryWinning) {
  tvq::test::CatalogServer server;
  tvq::testing::LogCapture log;
  // Only "b" survives from this source: the others have an empty pack, an empty id, or a digest
  // one character short of or past 64. The sourceBase that "b" claims for itself gives way to the
  // base it was fetched from.
  server.serve("/s1/index.json",
               catalog_index({catalog_entry("b", {{"name", "b1"}, {"sourceBase", "https://elsewhere.example"}}),
                              catalog_entry("no-pack", {{"pack", ""}}), catalog_entry("", {{"name", "no id"}}),
                              catalog_entry("short", {{"sha256", std::string(63, 'a')}}),
                              catalog_entry("long", {{"sha256", std::string(65, 'a')}})}));
  // "a" stands here twice and its first entry must win; "c" comes again in source 3 and must keep
  // the name c2.
  server.serve("/s2/index.json", catalog_index({catalog_entry("c", {{"name", "c2"}}),
                                                catalog_entry("a", {{"name", "a2-first"}}),
                                                catalog_entry("a", {{"name", "a2-second"}})}));
  server.serve("/s3/index.json", catalog_index({catalog_entry("c", {{"name", "c3"}}),
                                                catalog_entry("B", {{"name", "B3"}})}));
  // Source 4 answers 404.

  const auto skins = tvq::app::fetch_catalog_index(server.sources());
  ASSERT_TRUE(skins.has_value()) << skins.error().display();
  // The ids come out in byte order, not in source order: "B" (0x42) sorts before "a" (0x61). "B"
  // and "b" differ in case and so are two skins.
  EXPECT_EQ(ids_and_bases(*skins), (std::vector<std::string>{"B@" + server.base(3) + ":B3",
                                                             "a@" + server.base(2) + ":a2-first",
                                                             "b@" + server.base(1) + ":b1",
                                                             "c@" + server.base(2) + ":c2"}));
  // A count of one shows two things: a source that answered does not stop the later ones from
  // being asked, and the 404 of source 4 is not retried.
  for (std::size_t n = 1; n <= 4; ++n) EXPECT_EQ(server.count(fmt::format("/s{}/index.json", n)), 1u);
  EXPECT_TRUE(log.has(tvq::log::Level::Warn,
                      fmt::format("theme catalog source failed base={} error={}", server.origin(),
                                  download_failed("exit code: 22", server.origin()))));
}

TEST(CatalogIndex, OneAnsweringSourceIsEnoughAndTheOthersAreOnlyLogged) {
  tvq::test::CatalogServer server;
  tvq::testing::LogCapture log;
  // Cut off in the middle of the array, so the parse itself fails.
  server.serve("/s1/index.json", "{\"skins\": [");
  // An entry with no id key fails its whole source, unlike the empty id in the test above, which
  // drops just that entry.
  server.serve("/s2/index.json", catalog_index({json{{"pack", "p.codexskin"}, {"sha256", std::string(64, 'a')}}}));
  server.serve("/s4/index.json", catalog_index({catalog_entry("only")}));

  const auto skins = tvq::app::fetch_catalog_index(server.sources());
  ASSERT_TRUE(skins.has_value()) << skins.error().display();
  EXPECT_EQ(ids_and_bases(*skins), (std::vector<std::string>{"only@" + server.base(4) + ":"}));
  // Asks for the prefix and the part in the same message, so that text from an unrelated log line
  // cannot satisfy it.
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
  // An index that parses but lists nothing is not a failure of its source, so the list after the
  // colon stays empty.
  EXPECT_EQ(tvq::app::fetch_catalog_index(server.sources()),
            std::unexpected(ManagerError::engine("所有皮肤目录源均不可用: ")));

  // An object without "skins" counts as an empty index too. Of the three sources asked below, just
  // source 3 adds a failure: 4 still serves its empty index.
  server.serve("/s2/index.json", "{}");
  // With no reply left on its route the path answers with an HTTP error, which curl reports as 22.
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
  // The 503 is a failure that may pass, so curl asks again and gets the 200: two requests for one
  // download.
  server.route("/s1/index.json", {HttpReply{503, "busy"}, HttpReply{200, "after the retry"}});
  EXPECT_EQ(tvq::app::download_with_curl(server.base(1) + "/index.json", tvq::app::catalog_index_limits).value(),
            "after the retry");
  EXPECT_EQ(server.count("/s1/index.json"), 2u);

  // Neither the path nor the query may show up in the error; the expected text holds the origin
  // alone.
  const auto failed = tvq::app::download_with_curl(server.origin() + "/private/path.json?token=secret",
                                                   tvq::app::catalog_index_limits);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().display(), download_failed("exit code: 22", server.origin()));

  // A body past the size cap is refused by curl itself.
  server.serve("/s1/big", std::string(2048, 'x'));
  // 2048 bytes against a cap of 1024. The server states the length here, so curl can refuse before
  // it reads the body.
  const auto big = tvq::app::download_with_curl(server.base(1) + "/big", {1024, "15"});
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(big.error().display(), download_failed("exit code: 63", server.origin()));

  // Redirects stay on https.
  server.route("/s1/away", {HttpReply{302, "", {}, {"Location: http://127.0.0.1:9/x"}}});
  // The redirect leads to plain http, a protocol curl is not allowed to follow, so nothing has to
  // listen at the target.
  const auto away = tvq::app::download_with_curl(server.base(1) + "/away", tvq::app::catalog_index_limits);
  ASSERT_FALSE(away.has_value());
  EXPECT_EQ(away.error().display(), download_failed("exit code: 1", server.origin()));
}

// curl refuses a body past "--max-filesize" only when the answer states its
// length: each shipped fetch is held to its cap on the bytes it gets.
TEST(CatalogCaps, AnAnswerWithoutALengthIsHeldToItsCapByEveryFetch) {
  tvq::test::CatalogServer server;
  const tvq::app::CatalogSources one = {server.base(1)};
  // Trailing spaces are legal JSON whitespace, so a padded index still parses at exactly its cap.
  // The size must not be below the text's own length, or resize would cut the text.
  const auto padded = [](std::string text, std::uint64_t size) {
    text.resize(size, ' ');
    return text;
  };
  const auto shown = [](const auto& result) { return result ? std::string("fetched") : result.error().display(); };
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8);
  const std::string past_cap = download_failed("exit code: 63", server.origin());
  // Bodies and fetches are functions, so a body as large as its cap is built when its turn comes
  // and not held for the whole table.
  const struct {
    std::string label;
    std::string path;
    std::uint64_t cap;
    std::function<std::string(std::uint64_t)> body;
    std::function<std::string()> fetch;
    std::string at_cap;
    std::string over_cap;
  } rows[] = {
      {"index", "/s1/index.json", tvq::app::catalog_index_limits.max_bytes,
       [&](std::uint64_t size) { return padded(tvq::test::catalog_index({tvq::test::catalog_entry("only")}), size); },
       [&] { return shown(tvq::app::fetch_catalog_index(one)); }, "fetched",
       ManagerError::engine("所有皮肤目录源均不可用: " + past_cap).display()},
      {"preview", "/s1/cards/only.png", tvq::app::catalog_preview_limits.max_bytes,
       [&](std::uint64_t size) { return padded(png, size); },
       [&] { return shown(tvq::app::fetch_catalog_preview(one, "cards/only.png", "1")); }, "fetched",
       ManagerError::engine("所有皮肤预览源均不可用: " + past_cap).display()},
      // The bytes are not the package the index names: a download that
      // got through fails on its digest.
      {"package", "/s1/packs/only.codexskin", tvq::app::catalog_package_limits.max_bytes,
       [&](std::uint64_t size) { return std::string(size, 'z'); },
       [&] { return shown(tvq::app::install_online_skin(one, "only")); },
       ManagerError::engine(fmt::format("所有皮肤包源均不可用: {} 返回的皮肤包校验失败", server.base(1))).display(),
       ManagerError::engine("所有皮肤包源均不可用: " + past_cap).display()},
  };
  // The package row needs this index: the install looks up "only" there before it asks for the
  // pack.
  server.serve("/s1/index.json", tvq::test::catalog_index({tvq::test::catalog_entry("only")}));
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    // One byte past the cap must fail and exactly the cap must pass, which pins the limit as
    // inclusive. Chunked replies state no length, so the count has to come from the bytes
    // received.
    server.route(row.path, {HttpReply{.body = row.body(row.cap + 1), .chunked = true}});
    EXPECT_EQ(row.fetch(), row.over_cap);
    server.route(row.path, {HttpReply{.body = row.body(row.cap), .chunked = true}});
    EXPECT_EQ(row.fetch(), row.at_cap);
    // The index row routed its own padded body over this path; the plain index goes back for the
    // rows after it.
    server.serve("/s1/index.json", tvq::test::catalog_index({tvq::test::catalog_entry("only")}));
  }
}

// A test run's address file names the sources and the authority they are
// trusted by; the program's curl trusts that authority without being told
// through its environment.
TEST(CatalogCurl, TheTestAddressesAuthorityIsTrustedWithoutCurlsOwnSetting) {
  tvq::test::CatalogServer server;
  // With this variable set, curl would trust the server anyway and the first fetch below would not
  // fail.
  server.sandbox.set_env("CURL_CA_BUNDLE", std::nullopt);
  server.serve("/s1/index.json", catalog_index({catalog_entry("only")}));
  server.serve("/s1/packs/only.codexskin", "package bytes");

  // Takes the addresses as they were and puts them back on leaving the test, also when an ASSERT
  // returns early. They are shared by the process, so later tests would otherwise ask this server.
  struct InstalledAddresses {
    tvq::app::ServiceAddresses before = tvq::app::service_addresses();
    ~InstalledAddresses() { tvq::app::install_test_service_addresses(before); }
  } restore;
  auto addresses = restore.before;
  addresses.skin_catalog_sources = {server.base(1)};
  tvq::app::install_test_service_addresses(addresses);
  // Without an argument the fetch reads the installed addresses. Exit code 60 proves that trust
  // has no other origin before the authority file is named.
  const auto untrusted = tvq::app::fetch_catalog_index();
  ASSERT_FALSE(untrusted.has_value());
  EXPECT_EQ(untrusted.error().display(),
            ManagerError::engine("所有皮肤目录源均不可用: " + download_failed("exit code: 60", server.origin()))
                .display());

  addresses.extra_ca_file = server.ca_file();
  tvq::app::install_test_service_addresses(addresses);
  const auto skins = tvq::app::fetch_catalog_index();
  ASSERT_TRUE(skins.has_value()) << skins.error().display();
  EXPECT_EQ(ids_and_bases(*skins), (std::vector<std::string>{"only@" + server.base(1) + ":"}));
  // A direct download gets the same authority, not just the index fetch.
  EXPECT_EQ(tvq::app::download_with_curl(server.base(1) + "/packs/only.codexskin", tvq::app::catalog_package_limits),
            "package bytes");
}

}  // namespace skin_catalog_test
