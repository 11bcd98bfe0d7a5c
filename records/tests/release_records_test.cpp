/*
 * Pins how GitHub release JSON is read into records, and how the catalog and local-selection
 * records are written as JSON. The reading tests pass literal text to the listing reader or the
 * single-release reader and compare record values or error messages, mostly with exact line and
 * column. The writing tests build records by hand and compare the whole output string, so key
 * order, spacing and nulls are part of the check. The tests share no state and can run in any
 * order.
 */
#include <gtest/gtest.h>

#include <string>

#include "records/release_records.h"

using namespace tvq::records;

namespace {

// Reduces a read result to one comparable string: the error message on failure, an empty string on
// success. A case table can then list accepted inputs, marked with "", beside refused ones.
std::string first_error(std::string_view text) {
  const auto read = read_github_release_listing_text(text);
  return read ? std::string() : read.error().message;
}

}  // namespace

TEST(GithubReleaseListingFromText, GoldenWithServiceNoise) {
  // Keys with no place in the record, such as author with its nested arrays, are skipped whatever
  // their shape. Assets keep their input order, and a null digest reads as no value.
  const auto read = read_github_release_listing_text(R"([
  {
    "url": "https://api.example/repos/o/r/releases/1",
    "author": {"login": "bot", "id": 5, "site_admin": false, "plan": {"name": "free", "space": [1, [2, {"x": null}]]}},
    "tag_name": "codex-app-26.1.2",
    "name": "26.1.2",
    "draft": false,
    "prerelease": true,
    "created_at": "2026-01-02T03:04:05Z",
    "published_at": "2026-01-02T04:00:00Z",
    "assets": [
      {"id": 9, "name": "Codex-26.1.2-x64.msix", "uploader": {"login": "bot"}, "content_type": "application/octet-stream",
       "size": 187654321, "digest": "sha256:0123abcd", "browser_download_url": "https://dl.example/a.msix",
       "download_count": 12},
      {"name": "checksums.txt", "browser_download_url": "https://dl.example/c.txt", "size": 0, "digest": null}
    ],
    "reactions": {"+1": 3},
    "body": "notes"
  },
  {"tag_name": "codex-app-26.1.1"}
])");
  // A failed ASSERT leaves the test at once, so the dereferences below run only after a successful
  // read.
  ASSERT_TRUE(read) << read.error().message;
  ASSERT_EQ(read->size(), 2u);
  EXPECT_EQ((*read)[0], (GithubRelease{"codex-app-26.1.2", false, true, "2026-01-02T04:00:00Z",
                                       {{"Codex-26.1.2-x64.msix", "https://dl.example/a.msix", 187654321, "sha256:0123abcd"},
                                        {"checksums.txt", "https://dl.example/c.txt", 0, std::nullopt}}}));
  // Only the tag: not a draft, not a pre-release, no time, no assets.
  EXPECT_EQ((*read)[1], (GithubRelease{"codex-app-26.1.1", false, false, std::nullopt, {}}));
  EXPECT_EQ(read_github_release_listing_text("[]\n")->size(), 0u);
}

// A release may also be an array of its fields in order. There the number in "invalid length" is
// the index of the first absent field that has no default, not the element count: ["a"] passes
// over draft and prerelease, which have defaults, and stops at index 3, the publish time. That
// slot must be filled, if only with null, although an object may omit the key.
TEST(GithubReleaseListingFromText, Refusals) {
  // Columns count from 1 and show where reading stopped. A missing field is noticed at the closing
  // brace, character 15 in the draft-only case. A wrong scalar is reported at its last character,
  // but a container of the wrong type is reported before it is entered, hence column 0 for a
  // leading brace. A repeated known key fails at the end of the second key, before its value; a
  // repeated unknown key is accepted.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"message":"API rate limit exceeded"})", "invalid type: map, expected a sequence at line 1 column 0"},
      {R"([{"draft":true}])", "missing field `tag_name` at line 1 column 15"},
      {R"([{"tag_name":"a"},{"name":"x"}])", "missing field `tag_name` at line 1 column 30"},
      {R"([{"tag_name":"a","draft":null}])", "invalid type: null, expected a boolean at line 1 column 29"},
      {R"([{"tag_name":"a","published_at":null}])", ""},
      {R"([{"tag_name":"a","tag_name":"b"}])", "duplicate field `tag_name` at line 1 column 27"},
      {R"([{"tag_name":"a","x":1,"x":2}])", ""},
      {R"([{"tag_name":"a","assets":[{"name":"n","browser_download_url":"u"}]}])",
       "missing field `size` at line 1 column 66"},
      {R"([{"tag_name":"a","assets":[{"name":"n","browser_download_url":"u","size":-1}]}])",
       "invalid value: integer `-1`, expected u64 at line 1 column 75"},
      {R"([{"tag_name":"a","assets":[{"name":"n","browser_download_url":"u","size":1.5}]}])",
       "invalid type: floating point `1.5`, expected u64 at line 1 column 76"},
      {R"([{"tag_name":"a","assets":[{"name":"n","browser_download_url":"u","size":"1"}]}])",
       "invalid type: string \"1\", expected u64 at line 1 column 76"},
      {R"([{"tag_name":"a","assets":null}])", "invalid type: null, expected a sequence at line 1 column 30"},
      {R"([{"tag_name":"a"}] [])", "trailing characters at line 1 column 20"},
      {"\xEF\xBB\xBF[]", "expected value at line 1 column 1"},
      // Positional forms.
      {R"([[]])", "invalid length 0, expected struct GithubRelease with 5 elements at line 1 column 3"},
      {R"([["a"]])", "invalid length 3, expected struct GithubRelease with 5 elements at line 1 column 6"},
      {R"([["a",true,false]])", "invalid length 3, expected struct GithubRelease with 5 elements at line 1 column 17"},
      {R"([["a",true,false,null]])", ""},
      {R"([["a",false,false,null,[["n","u",1]]]])",
       "invalid length 3, expected struct GithubAsset with 4 elements at line 1 column 35"},
      {R"([["a",false,false,null,[["n","u",1,null]]]])", ""},
      {R"([["a",false,false,null,[],1]])", "trailing characters at line 1 column 27"},
  };
  for (const auto& [text, error] : cases) EXPECT_EQ(first_error(text), error) << text;
}

TEST(GithubReleaseListingFromText, DeepUnknownValueStillLimited) {
  // The nesting sits under the unknown key x, so skipping a value has to count depth as well. With
  // the outer array and object, the innermost bracket is at level 131.
  const std::string deep = std::string(129, '[') + std::string(129, ']');
  const auto error = first_error(R"([{"tag_name":"a","x":)" + deep + "}]");
  // rfind with start position 0 can match only at the beginning, so this is a prefix test that
  // leaves the reported position open.
  EXPECT_EQ(error.rfind("recursion limit exceeded", 0), 0u) << error;
}

TEST(GithubReleaseFromText, OneRelease) {
  const auto read = read_github_release_text(R"({"tag_name":"codex-app-1.0","published_at":null,"assets":[]})");
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(read->tag_name, "codex-app-1.0");
  // For a single release an array is the positional form, so [] fails as a release with no
  // elements, not as an empty listing.
  EXPECT_EQ(read_github_release_text("[]").error().message,
            "invalid length 0, expected struct GithubRelease with 5 elements at line 1 column 2");
  EXPECT_EQ(read_github_release_text("\"x\"").error().message,
            "invalid type: string \"x\", expected struct GithubRelease at line 1 column 3");
}

TEST(HistoricalReleaseCatalogWrite, Golden) {
  HistoricalReleaseCatalog catalog{"zorv/codex-mirror", ReleasePlatform::Windows, ReleaseArch::Arm64, {}};
  EXPECT_EQ(write_historical_release_catalog(catalog),
            R"({"repository":"zorv/codex-mirror","platform":"windows","architecture":"arm64","releases":[]})");
  catalog.platform = ReleasePlatform::Macos;
  // The second release has no publish time and no assets: both keys must still appear, as null and
  // [].
  catalog.releases = {
      {"codex-app-2.0", "2.0", "2026-02-01T00:00:00Z",
       {{"Codex-2.0-arm64.dmg", 123, ReleaseArch::Arm64, ReleaseFormat::Dmg, std::nullopt},
        {"Codex-2.0-arm64.zip", 99, ReleaseArch::Arm64, ReleaseFormat::Zip, "2.0.1"}}},
      {"codex-app-1.0", "1.0", std::nullopt, {}},
  };
  EXPECT_EQ(write_historical_release_catalog(catalog),
            R"({"repository":"zorv/codex-mirror","platform":"macos","architecture":"arm64","releases":[)"
            R"({"tag":"codex-app-2.0","version":"2.0","publishedAt":"2026-02-01T00:00:00Z","assets":[)"
            R"({"name":"Codex-2.0-arm64.dmg","size":123,"architecture":"arm64","format":"dmg","packageVersion":null},)"
            R"({"name":"Codex-2.0-arm64.zip","size":99,"architecture":"arm64","format":"zip","packageVersion":"2.0.1"}]},)"
            R"({"tag":"codex-app-1.0","version":"1.0","publishedAt":null,"assets":[]}]})");
}

TEST(LocalPackageSelectionWrite, NineKeysOrNull) {
  EXPECT_EQ(write_local_package_selection(std::nullopt), "null");
  const LocalPackageSelection s{"C:\\Downloads\\Codex.msix", "Codex.msix", 187654321, "local-signed-26.1.2.0",
                                "26.1.2", "Codex.msix", ReleaseArch::X64, ReleaseFormat::Msix, std::nullopt};
  EXPECT_EQ(write_local_package_selection(s),
            R"({"path":"C:\\Downloads\\Codex.msix","fileName":"Codex.msix","size":187654321,)"
            R"("releaseTag":"local-signed-26.1.2.0","version":"26.1.2","assetName":"Codex.msix",)"
            R"("architecture":"x64","format":"msix","packageVersion":null})");
}
