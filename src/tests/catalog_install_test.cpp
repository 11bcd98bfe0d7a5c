/*
 * Runs preview fetches and online skin installs against four catalogue sources on a loopback
 * server, and checks the result, the requests made and what is left on disk. The preview tests
 * call the fetch directly and follow its bytes into the cache folder. The OnlineInstall tests
 * first save settings that name a store in the server's sandbox, then publish an index and
 * packages and install by id. Paths that were not given a reply answer 404, so a test sets up only
 * the sources it needs and the rest count as failures.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "codex-theme-engine/tests/import_fixture.h"
#include "common/base64.h"
#include "common/sha256.h"
#include "src/app/skins/catalog_previews.h"
#include "src/app/skins/online_skin_install.h"
#include "src/app/core/paths.h"
#include "src/app/core/settings_store.h"
#include "platform/known_folders.h"
#include "src/tests/catalog_server.h"
#include "src/tests/log_capture.h"
#include "testing/zip_writer.h"

namespace catalog_install_test {

namespace fs = std::filesystem;
using nlohmann::json;
using tvq::errors::ManagerError;
using tvq::test::catalog_entry;
using tvq::test::catalog_index;
using tvq::testing::HttpReply;

namespace {

const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "pixels";
// The length is needed because the literal holds zero bytes: without it the string would end after
// the fifth byte. The four groups RIFF, size, WEBP and "VP8 " make 16.
const std::string webp = std::string("RIFF\x10\0\0\0WEBPVP8 ", 16);

std::string data_url(std::string_view type, std::string_view bytes) {
  return fmt::format("data:{};base64,{}", type, tvq::common::encode_base64(bytes));
}

// The text for a source that answers 404; curl exits with 22 when told to fail on HTTP errors. It
// names the origin without the "/s<n>" part, so it reads the same for all four sources.
std::string missing(const tvq::test::CatalogServer& server) {
  return ManagerError::engine(fmt::format("下载失败 (exit code: 22): {}", server.origin())).display();
}

std::string upper(std::string text) {
  for (char& c : text) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  return text;
}

// A folder that cannot be opened gives an empty list through the error code, so an "is empty"
// check also passes when the folder was never created. Sorting is needed because directory order
// is unspecified.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) out.push_back(entry.path().filename().string());
  std::ranges::sort(out);
  return out;
}

}  // namespace

TEST(CatalogPreview, ServedOnceThenFromTheCacheUntilTheFileIsNoImage) {
  tvq::test::CatalogServer server;
  server.serve("/s1/previews/dusk.png", png);
  const auto first = tvq::app::fetch_catalog_preview(server.sources(), "previews/dusk.png", "1.0");
  EXPECT_EQ(first, data_url("image/png", png));
  const fs::path cached = tvq::app::catalog_preview_cache_path(server.base(1) + "/previews/dusk.png", "1.0").value();
  EXPECT_EQ(tvq::testing::read_file(cached), png);

  EXPECT_EQ(tvq::app::fetch_catalog_preview(server.sources(), "previews/dusk.png", "1.0"), first);
  // Still one request after two fetches, so the second answer came from the cache.
  EXPECT_EQ(server.requests(), 1u);

  // An error page that reached the cache is dropped and fetched again.
  tvq::testing::write_file(cached, "<html>502 Bad Gateway</html>");
  EXPECT_EQ(tvq::app::fetch_catalog_preview(server.sources(), "previews/dusk.png", "1.0"), first);
  EXPECT_EQ(server.requests(), 2u);
  EXPECT_EQ(tvq::testing::read_file(cached), png);

  // Another version is another file.
  server.serve("/s1/previews/dusk.png", webp);
  // The path still ends in .png but the data URL says image/webp: the type follows the bytes
  // served, not the extension. The new version also gets past the PNG cached for 1.0, which stays
  // as the second file in the folder.
  EXPECT_EQ(tvq::app::fetch_catalog_preview(server.sources(), "previews/dusk.png", "1.1"), data_url("image/webp", webp));
  EXPECT_EQ(names_in(cached.parent_path()).size(), 2u);
}

TEST(CatalogPreview, EverySourceIsTriedAndEachFailureNamed) {
  tvq::test::CatalogServer server;
  server.serve("/s1/p.webp", "<html>not found</html>");
  // A RIFF container of the wrong kind: it shares its first eight bytes with the webp sample and
  // differs only from the ninth, so a check of "RIFF" alone would accept it.
  server.serve("/s3/p.webp", std::string("RIFF\x10\0\0\0WAVEfmt ", 16));
  const auto failed = tvq::app::fetch_catalog_preview(server.sources(), "p.webp", "");
  // Failures are joined in source order: s1 and s3 answer 200 with bytes that are no image, s2 and
  // s4 answer 404.
  EXPECT_EQ(failed, std::unexpected(ManagerError::engine(fmt::format(
                        "所有皮肤预览源均不可用: {} 返回的预览格式无效；{}；{} 返回的预览格式无效；{}", server.base(1),
                        missing(server), server.base(3), missing(server)))));
  // Rejected bytes must not reach the cache, or a later fetch would find them there.
  EXPECT_TRUE(names_in(tvq::platform::local_cache_folder().value() / "catalog-previews").empty());

  server.serve("/s4/p.webp", webp);
  EXPECT_EQ(tvq::app::fetch_catalog_preview(server.sources(), "p.webp", ""), data_url("image/webp", webp));
}

TEST(CatalogPreview, AnUnsafeEntryPathIsRefusedBeforeAnyRequest) {
  tvq::test::CatalogServer server;
  // Four forms that could leave the source's base: a parent step, a full URL, percent-encoded dots
  // and an absolute path.
  for (const std::string_view preview : {"../secret.png", "https://elsewhere.example/x.png", "%2e%2e/x.png",
                                         "/etc/x.png"}) {
    EXPECT_EQ(tvq::app::fetch_catalog_preview(server.sources(), preview, "1"),
              std::unexpected(ManagerError::engine(fmt::format("目录条目路径非法: {}", preview))));
  }
  EXPECT_EQ(server.requests(), 0u);
}

TEST(CatalogPreview, ConcurrentFetchesOfOneCardAllAnswerTheSameImage) {
  tvq::test::CatalogServer server;
  const std::string big = png + std::string(512 * 1024, 'p');
  // The body is 524302 bytes (8 + 6 + 512 * 1024), sent in 64 KiB pieces with pauses, so the
  // transfer lasts long enough for the callers to overlap.
  server.route("/s1/card.png", {HttpReply{.status = 200, .body = big, .chunk = 64 * 1024,
                                          .chunk_pause = std::chrono::milliseconds(5)}});
  std::vector<std::expected<std::string, ManagerError>> answers(12);
  {
    // The inner scope matters: the jthreads join when this vector is destroyed, before the answers
    // are read. Each thread writes its own element, and answers is never resized meanwhile, so no
    // lock is needed.
    std::vector<std::jthread> callers;
    for (auto& answer : answers) {
      callers.emplace_back([&] { answer = tvq::app::fetch_catalog_preview(server.sources(), "card.png", "3"); });
    }
  }
  for (const auto& answer : answers) EXPECT_EQ(answer, data_url("image/png", big));
  const fs::path cached = tvq::app::catalog_preview_cache_path(server.base(1) + "/card.png", "3").value();
  EXPECT_EQ(tvq::testing::read_file(cached), big);
  // Only the finished file may remain; a partial or temporary file left by one of the twelve
  // callers would show up here.
  EXPECT_EQ(names_in(cached.parent_path()), std::vector<std::string>{cached.filename().string()});
}

// A catalogue whose skins install into the sandbox's store.
struct OnlineInstall : ::testing::Test {
  // Runs after the member initialisers, so the sandbox inside server already exists and store has
  // its path when the settings are saved.
  OnlineInstall() {
    auto settings = tvq::app::load_settings().settings;
    settings.codex_theme_store_dir = tvq::platform::path_to_utf8(store);
    EXPECT_TRUE(tvq::app::save_settings(settings, tvq::app::manager_data_dir()).has_value());
  }
  static std::string digest(std::string_view bytes) { return tvq::common::sha256_hex(bytes).value(); }
  std::vector<std::string> staging_entries() const { return names_in(tvq::app::staging_root().value()); }

  tvq::test::CatalogServer server;
  const fs::path store = server.sandbox.root() / "store";
  const std::string package = tvq::testing::make_zip(tvq::theme::testing::skin_entries("dusk", "Dusk"));
};

TEST_F(OnlineInstall, TakesTheSkinsOwnSourceFirstAndChecksTheDigestInAnyCase) {
  tvq::testing::LogCapture log;
  // Only s3 has an index, so the entry belongs to s3 and its package is asked for there first; the
  // zero count for s1's package below proves it. The digest is given in upper case. The stated
  // size of 1 is smaller than any zip, and the install succeeds all the same.
  server.serve("/s3/index.json",
               catalog_index({catalog_entry("dusk", {{"version", "2.0"},
                                                     {"bytes", 1},
                                                     {"sha256", upper(digest(package))}})}));
  server.serve("/s1/packs/dusk.codexskin", "tampered");
  server.serve("/s3/packs/dusk.codexskin", package);

  const auto installed = tvq::app::install_online_skin(server.sources(), "dusk");
  ASSERT_TRUE(installed.has_value()) << installed.error().display();
  EXPECT_EQ(installed->id, "dusk");
  EXPECT_EQ(installed->dir, store / "dusk");
  EXPECT_TRUE(fs::is_regular_file(store / "dusk" / "theme.json"));
  EXPECT_EQ(server.count("/s1/packs/dusk.codexskin"), 0u);
  EXPECT_EQ(log.count("online skin install id=dusk version=2.0 ok=true"), 1u);
  EXPECT_TRUE(staging_entries().empty());
}

TEST_F(OnlineInstall, ASourceWithWrongBytesIsPassedOverAndEveryFailureNamed) {
  server.serve("/s1/index.json", catalog_index({catalog_entry("dusk", {{"sha256", digest(package)}})}));
  server.serve("/s1/packs/dusk.codexskin", "tampered");
  server.serve("/s3/packs/dusk.codexskin", "also tampered");
  // The index came from s1, so the order is s1 to s4. Wrong bytes in s1 and s3 fail the digest
  // check and do not end the search; only when the last source has failed is the joined error
  // returned.
  EXPECT_EQ(tvq::app::install_online_skin(server.sources(), "dusk"),
            std::unexpected(ManagerError::engine(fmt::format(
                "所有皮肤包源均不可用: {} 返回的皮肤包校验失败；{}；{} 返回的皮肤包校验失败；{}", server.base(1),
                missing(server), server.base(3), missing(server)))));

  // With s1 and s3 still serving wrong bytes, the install now gets as far as s4.
  server.serve("/s4/packs/dusk.codexskin", package);
  const auto installed = tvq::app::install_online_skin(server.sources(), "dusk");
  ASSERT_TRUE(installed.has_value()) << installed.error().display();
  EXPECT_EQ(installed->id, "dusk");
}

TEST_F(OnlineInstall, RefusesUnknownAndUnlicensedSkinsBeforeAnyPackageRequest) {
  // One entry for each refusal: dusk is not installable and noon's pack path climbs out of the
  // source. The plain dawn entry shows that ids match by case, since "Dawn" is not found.
  server.serve("/s2/index.json",
               catalog_index({catalog_entry("dusk", {{"installable", false}}), catalog_entry("dawn"),
                              catalog_entry("noon", {{"pack", "../noon.codexskin"}})}));
  EXPECT_EQ(tvq::app::install_online_skin(server.sources(), "ghost"),
            std::unexpected(ManagerError::engine("目录中没有该皮肤: ghost")));
  EXPECT_EQ(tvq::app::install_online_skin(server.sources(), "Dawn"),
            std::unexpected(ManagerError::engine("目录中没有该皮肤: Dawn")));
  EXPECT_EQ(tvq::app::install_online_skin(server.sources(), "dusk"),
            std::unexpected(ManagerError::engine(
                "该 Sorvane 主题的许可证尚未完成再分发确认，当前只提供预览和来源直链")));
  EXPECT_EQ(tvq::app::install_online_skin(server.sources(), "noon"),
            std::unexpected(ManagerError::engine("目录条目路径非法: ../noon.codexskin")));
  // The count is by path suffix, so it covers packages from all four sources.
  EXPECT_EQ(server.count(".codexskin"), 0u);
  EXPECT_FALSE(fs::exists(store));
}

TEST_F(OnlineInstall, AnIdThatClimbsStaysInThePrivateFolderAndARefusedImportIsLogged) {
  tvq::testing::LogCapture log;
  const std::string broken = "not a zip at all";
  server.serve("/s1/index.json",
               catalog_index({catalog_entry("../../escape", {{"sha256", digest(package)},
                                                             {"pack", "packs/escape.codexskin"},
                                                             {"version", "1"}}),
                              catalog_entry("broken", {{"sha256", digest(broken)}, {"version", "3"}})}));
  server.serve("/s1/packs/escape.codexskin", package);
  server.serve("/s1/packs/broken.codexskin", broken);

  const auto installed = tvq::app::install_online_skin(server.sources(), "../../escape");
  ASSERT_TRUE(installed.has_value()) << installed.error().display();
  // The id comes from the package's own contents, not from the catalogue entry that was asked for.
  EXPECT_EQ(installed->id, "dusk");
  for (const auto& name : names_in(tvq::platform::temp_folder())) EXPECT_FALSE(name.starts_with("codexskin-online-"));
  EXPECT_FALSE(fs::exists(server.sandbox.root() / "escape.codexskin"));
  EXPECT_TRUE(staging_entries().empty());

  // The digest matches the broken bytes, so the download is accepted and the import itself refuses
  // them. The error is therefore the package error, not the joined list of failed sources.
  const auto refused = tvq::app::install_online_skin(server.sources(), "broken");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, ManagerError::Kind::Engine);
  EXPECT_TRUE(refused.error().text.starts_with("theme package: ")) << refused.error().text;
  EXPECT_EQ(log.count("online skin install id=broken version=3 ok=false"), 1u);
  EXPECT_TRUE(staging_entries().empty());
}

}  // namespace catalog_install_test
