// The catalogue of older releases: paging through the listing, its limit,
// refused pages, and what the filter keeps per platform.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "records/release_records.h"
#include "src/app/windows/release_listing.h"
#include "src/tests/release_fixtures.h"

namespace {

using tvq::app::list_github_releases;
using tvq::app::ReleaseTarget;
using tvq::errors::ManagerError;
using tvq::records::ReleaseArch;
using tvq::records::ReleasePlatform;
using tvq::testing::asset_json;
using tvq::testing::FakeFetcher;
using tvq::testing::fixture_mirror;
using tvq::testing::fixture_msix_name;
using tvq::testing::json_array;
using tvq::testing::release_json;

// The generated pages carry an x64 MSIX in each release, so for this target no generated release
// is dropped and the catalogue size equals the number served.
constexpr ReleaseTarget windows_x64{ReleasePlatform::Windows, ReleaseArch::X64};

// The table's keys come from release_listing_url itself, so they follow any change to it. The
// literal addresses in PagesUntilAShortPage are what pin the form.
std::string page_url(std::size_t page) { return tvq::app::release_listing_url(fixture_mirror, page); }

// `count` installable releases, numbered from `first`.
std::string page_of(std::size_t first, std::size_t count) {
  // Only the tag changes from one release to the next; the package version stays 26.1.2.0. A count
  // of 0 gives the text of an empty array.
  std::vector<std::string> releases;
  for (std::size_t i = first; i < first + count; ++i) {
    const auto tag = fmt::format("codex-app-1.0.{}", i);
    releases.push_back(release_json(tag, {asset_json(tag, fixture_msix_name("26.1.2.0", "x64"))}));
  }
  return json_array(releases);
}

// A mirror of `total` releases, served 100 to a page; a final empty page
// when the total is a whole number of pages.
FakeFetcher mirror_of(std::size_t total) {
  FakeFetcher fake;
  std::size_t page = 1;
  // The comparison is <= so that a total of 100 gets its empty second page: first is then 100, the
  // page holds min(100, 0) releases, and the break ends the loop. A total of 250 gives pages of
  // 100, 100 and 50. Since first never exceeds total inside the loop, the unsigned subtraction
  // cannot wrap.
  for (std::size_t first = 0; first <= total; first += 100, ++page) {
    fake.bodies[page_url(page)] = page_of(first, std::min<std::size_t>(100, total - first));
    if (total - first < 100) break;
  }
  return fake;
}

// A page with fewer than 100 releases ends the paging, and a full one always calls for another
// request. That is why 100 releases take two requests while 99 take one.
TEST(ReleaseListing, PagesUntilAShortPage) {
  struct Case {
    std::size_t total;
    std::size_t requests;
  };
  // The last case is the largest listing that is still accepted: 49 full pages and a fiftieth with
  // 99 releases.
  const Case cases[] = {{0, 1}, {99, 1}, {100, 2}, {250, 3}, {4999, 50}};
  for (const auto& c : cases) {
    auto fake = mirror_of(c.total);
    const auto catalog = list_github_releases(windows_x64, fake.fetcher(), fixture_mirror);
    // The assertion has to come before catalog is dereferenced. It ends the whole test, so the
    // total is printed to tell which case failed.
    ASSERT_TRUE(catalog) << c.total << ": " << catalog.error().text;
    EXPECT_EQ(catalog->releases.size(), c.total);
    ASSERT_EQ(fake.calls.size(), c.requests) << c.total;
    // Checking each URL by position proves that pages are asked for once each and in ascending
    // order.
    for (std::size_t i = 0; i < fake.calls.size(); ++i) EXPECT_EQ(fake.calls[i], page_url(i + 1));
    if (c.total > 0) {
      // Tags are numbered from 0, so 250 releases must end with codex-app-1.0.249. This shows that
      // the last page was appended after the others. The guard above keeps back() away from an
      // empty list.
      EXPECT_EQ(catalog->releases.back().tag, fmt::format("codex-app-1.0.{}", c.total - 1));
    }
  }
  auto fake = mirror_of(100);
  ASSERT_TRUE(list_github_releases(windows_x64, fake.fetcher(), fixture_mirror));
  // The first request carries no page parameter; numbering appears from page 2 on.
  EXPECT_EQ(fake.calls, (std::vector<std::string>{
                            "https://api.mirror.test/repos/zorvdev0/zorv-codex-mirror/releases?per_page=100",
                            "https://api.mirror.test/repos/zorvdev0/zorv-codex-mirror/releases?per_page=100&page=2"}));
  // Confirms that the second request was answered by an empty page, so an empty array ends the
  // paging without an error.
  EXPECT_EQ(fake.bodies[fake.calls[1]], "[]");
}

// When page 50 is full, nothing tells whether more would follow, so even exactly 5000 releases are
// refused. The 50 recorded calls show that page 51 is never requested, although the fixture holds
// one for both totals.
TEST(ReleaseListing, FiftyFullPagesAreRefusedNotTruncated) {
  for (const std::size_t total : {5000u, 5100u}) {
    auto fake = mirror_of(total);
    const auto catalog = list_github_releases(windows_x64, fake.fetcher(), fixture_mirror);
    ASSERT_FALSE(catalog);
    EXPECT_EQ(catalog.error(),
              ManagerError::engine("GitHub Releases 超过 5000 条安全分页上限，拒绝返回不完整版本列表"));
    EXPECT_EQ(fake.calls.size(), 50u);
  }
}

// The bad body is served as page 2, after a good first page. The result must be an error and not
// the 100 releases already read.
TEST(ReleaseListing, RefusedPagesAndFetchErrors) {
  const std::string first_page = page_of(0, 100);
  // In order: an object in place of the array, a repeated key, null for draft, a release without
  // tag_name, cut-off JSON and an empty body.
  const std::string refused[] = {
      "{}",
      R"([{"tag_name":"codex-app-1","tag_name":"codex-app-2"}])",
      R"([{"tag_name":"codex-app-1","draft":null}])",
      R"([{"assets":[]}])",
      "[",
      "",
  };
  for (const auto& body : refused) {
    FakeFetcher fake;
    fake.bodies[page_url(1)] = first_page;
    fake.bodies[page_url(2)] = body;
    const auto catalog = list_github_releases(windows_x64, fake.fetcher(), fixture_mirror);
    // The expected message is the reader's own text behind a fixed prefix, so this loop checks the
    // wrapping and leaves the wording to the reader. The check after the loop pins one full
    // message literally.
    const auto reader = tvq::records::read_github_release_listing_text(body);
    ASSERT_FALSE(reader) << body;
    ASSERT_FALSE(catalog) << body;
    EXPECT_EQ(catalog.error(), ManagerError::engine("解析 GitHub Releases 响应失败: " + reader.error().message));
    EXPECT_EQ(fake.calls.size(), 2u);
  }
  FakeFetcher object_page;
  object_page.bodies[page_url(1)] = "{}";
  EXPECT_EQ(list_github_releases(windows_x64, object_page.fetcher(), fixture_mirror).error().text,
            "解析 GitHub Releases 响应失败: invalid type: map, expected a sequence at line 1 column 0");

  // The fetcher's own error comes back unchanged and ends the paging.
  FakeFetcher offline;
  // Only page 1 is in the table, so the request for page 2 fails inside FakeFetcher. The error
  // must stay an internal one without the parse prefix, and two calls mean that the failed page
  // was not tried again.
  offline.bodies[page_url(1)] = first_page;
  const auto catalog = list_github_releases(windows_x64, offline.fetcher(), fixture_mirror);
  ASSERT_FALSE(catalog);
  EXPECT_EQ(catalog.error(), ManagerError::internal("no answer for " + page_url(2)));
  EXPECT_EQ(offline.calls.size(), 2u);
}

// One short page holds seven releases, of which two reach the catalogue. A second request would
// find no answer in the table and turn the result into an error.
TEST(ReleaseListing, SkipsUnusableReleasesAndWritesTheCatalogue) {
  const std::string tag = "codex-app-26.1.2";
  const std::string old_tag = "codex-app-26.1.1";
  FakeFetcher fake;
  // The first five releases fall for being a draft, a prerelease, a non-numeric version, a capital
  // letter in the tag, and having no fitting asset. Of the ten assets in 26.1.2 two remain,
  // recognisable by their sizes 123456789 and 7. The final release is written by hand to leave out
  // published_at.
  fake.bodies[page_url(1)] = json_array({
      release_json("codex-app-9.0", {asset_json("codex-app-9.0", fixture_msix_name("9.0.0.0", "x64"))},
                   R"("draft":true,)"),
      release_json("codex-app-9.1", {asset_json("codex-app-9.1", fixture_msix_name("9.1.0.0", "x64"))},
                   R"("prerelease":true,)"),
      release_json("codex-app-9.x", {asset_json("codex-app-9.x", fixture_msix_name("9.2.0.0", "x64"))}),
      release_json("Codex-app-9.3", {asset_json("Codex-app-9.3", fixture_msix_name("9.3.0.0", "x64"))}),
      // Nothing for Windows x64 in it.
      release_json("codex-app-9.4", {asset_json("codex-app-9.4", fixture_msix_name("9.4.0.0", "arm64")),
                                     asset_json("codex-app-9.4", "Codex-mac-x64.dmg")}),
      release_json(tag,
                   {
                       asset_json(tag, "Codex-mac-x64.dmg"),
                       asset_json(tag, fixture_msix_name("26.1.2.0", "arm64")),
                       asset_json(tag, fixture_msix_name("26.1.2.0", "x64"), 123456789),
                       asset_json(tag, "OpenAI.Codex_26.1.2.0_x64__pub0fixture13.msix"),
                       asset_json(tag, fixture_msix_name("26.1.2", "x64")),
                       asset_json(tag, fixture_msix_name("26.1.65536.0", "x64")),
                       // A bad digest or a foreign address drops only that asset.
                       asset_json(tag, fixture_msix_name("26.1.2.1", "x64"), 5, "SHA256:00"),
                       R"({"name":"OpenAI.Codex_26.1.2.2_x64__pub0fixture13.Msix",)"
                       R"("browser_download_url":"https://elsewhere.test/x.Msix","size":5,)"
                       R"("digest":"sha256:0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"})",
                       asset_json(tag, fixture_msix_name("26.1.2.3", "x64"), 7),
                       asset_json(tag, "SHA256SUMS.txt"),
                   }),
      R"({"tag_name":"codex-app-26.1.1","assets":[)" + asset_json(old_tag, fixture_msix_name("26.1.1.0", "x64"), 9) +
          "]}",
  });
  const auto catalog = list_github_releases(windows_x64, fake.fetcher(), fixture_mirror);
  ASSERT_TRUE(catalog) << catalog.error().text;
  // The whole text is compared, so field order and the order of releases and assets count as well.
  // The version comes from the tag and packageVersion from the file name, which is why 26.1.2
  // stands beside 26.1.2.0. A missing published_at is written as null.
  EXPECT_EQ(tvq::records::write_historical_release_catalog(*catalog),
            R"({"repository":"zorvdev0/zorv-codex-mirror","platform":"windows","architecture":"x64","releases":[)"
            R"({"tag":"codex-app-26.1.2","version":"26.1.2","publishedAt":"2026-01-02T03:04:05Z","assets":[)"
            R"({"name":"OpenAI.Codex_26.1.2.0_x64__pub0fixture13.Msix","size":123456789,"architecture":"x64",)"
            R"("format":"msix","packageVersion":"26.1.2.0"},)"
            R"({"name":"OpenAI.Codex_26.1.2.3_x64__pub0fixture13.Msix","size":7,"architecture":"x64",)"
            R"("format":"msix","packageVersion":"26.1.2.3"}]},)"
            R"({"tag":"codex-app-26.1.1","version":"26.1.1","publishedAt":null,"assets":[)"
            R"({"name":"OpenAI.Codex_26.1.1.0_x64__pub0fixture13.Msix","size":9,"architecture":"x64",)"
            R"("format":"msix","packageVersion":"26.1.1.0"}]}]})");
}

TEST(ReleaseListing, MacCatalogueKeepsDiskImagesAndItsOwnZips) {
  const std::string tag = "codex-app-1.2.3";
  FakeFetcher fake;
  // Two of the six assets fit, marked by sizes 11 and 12. The 1.2.2 zip has the right architecture
  // but another release's version, and the arm64 MSIX has the right architecture but the wrong
  // platform.
  fake.bodies[page_url(1)] = json_array({
      release_json(tag,
                   {
                       asset_json(tag, "Codex-mac-x64.dmg"),
                       asset_json(tag, "Codex-mac-arm64.dmg", 11),
                       asset_json(tag, "Codex-darwin-arm64-1.2.2.zip"),
                       asset_json(tag, "Codex-darwin-arm64-1.2.3.zip", 12),
                       asset_json(tag, "Codex-darwin-x64-1.2.3.zip"),
                       asset_json(tag, fixture_msix_name("26.1.2.0", "arm64")),
                   }),
  });
  const auto catalog =
      list_github_releases({ReleasePlatform::Macos, ReleaseArch::Arm64}, fake.fetcher(), fixture_mirror);
  ASSERT_TRUE(catalog) << catalog.error().text;
  // packageVersion is null for both files because neither a disk image nor a zip gets a package
  // version from its name.
  EXPECT_EQ(tvq::records::write_historical_release_catalog(*catalog),
            R"({"repository":"zorvdev0/zorv-codex-mirror","platform":"macos","architecture":"arm64","releases":[)"
            R"({"tag":"codex-app-1.2.3","version":"1.2.3","publishedAt":"2026-01-02T03:04:05Z","assets":[)"
            R"({"name":"Codex-mac-arm64.dmg","size":11,"architecture":"arm64","format":"dmg","packageVersion":null},)"
            R"({"name":"Codex-darwin-arm64-1.2.3.zip","size":12,"architecture":"arm64","format":"zip",)"
            R"("packageVersion":null}]}]})");
}

}  // namespace
