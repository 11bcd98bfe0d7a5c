/*
 * Builds small skin folders on disk and checks what the theme store makes of them: listing,
 * resolving a path or an id to a folder, and turning a loaded theme's files into data URLs.
 * Listing and resolving take the store folder as an argument, while the data URL calls take a
 * theme from load_theme and go back to its files. Each test works below its own temporary root,
 * which is deleted afterwards.
 */
#include <gtest/gtest.h>

#include "codex-theme-engine/src/theme_store.h"
#include "codex-theme-engine/tests/skin_folder.h"
#include "testing/file_system.h"
#include "testing/sandbox.h"

namespace theme_store_test {

using namespace tvq::theme;
using tvq::theme::testing::minimal_manifest;
using tvq::theme::testing::SkinFolder;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

class ThemeStore : public ::testing::Test {
 protected:
  void TearDown() override { fs::remove_all(root_); }

  // Keys in extra replace whole top-level values of the minimal manifest, since update does not
  // merge nested objects here. The returned folder lets a caller chain further files onto the
  // skin.
  SkinFolder skin(const std::string& folder, const std::string& id, json extra = json::object()) {
    SkinFolder s(store_ / folder);
    json manifest = minimal_manifest(id);
    manifest.update(extra);
    s.manifest(manifest).text("theme.css", "");
    return s;
  }

  // Keeps the order of the listing, so a comparison checks sorting as well as membership.
  std::vector<std::string> listed_dirs() {
    std::vector<std::string> dirs;
    for (const auto& summary : list_theme_dirs(store_)) dirs.push_back(summary.dir.filename().string());
    return dirs;
  }

  fs::path root_ = tvq::testing::make_temp_dir("tvq-skin-store");
  // Initialised from root_, so it must stay declared after it. The folder itself is not made here,
  // which lets a test start without a store.
  fs::path store_ = root_ / "store";
};

}  // namespace

// Ordered by id, alpha, alpha-2 and beta give z-folder, m-folder, a-folder; ordered by folder name
// the list would be exactly reversed.
TEST_F(ThemeStore, ListsLoadableSkinsByIdNotByFolder) {
  EXPECT_TRUE(list_theme_dirs(store_).empty());  // no folder yet
  skin("z-folder", "alpha");
  skin("a-folder", "beta");
  skin("m-folder", "alpha-2");
  SkinFolder(store_ / "no-manifest").text("theme.css", "");
  SkinFolder(store_ / "broken").text("theme.json", "{\"schemaVersion\":1}").text("theme.css", "");
  tvq::testing::write_file(store_ / "file.txt", "not a skin");
  // An import that never finished leaves its working folders behind.
  skin(".import-12-34", "alpha");
  // Both leftovers are complete skins made by the same helper, so only their folder names can keep
  // them out.
  skin(".replaced-12-34", "beta");
  EXPECT_EQ(listed_dirs(), (std::vector<std::string>{"z-folder", "m-folder", "a-folder"}));
  EXPECT_TRUE(list_theme_dirs(store_ / "file.txt").empty());
}

TEST_F(ThemeStore, EqualIdsBothAppear) {
  skin("one", "same");
  skin("two", "same");
  const auto listed = list_theme_dirs(store_);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].id, "same");
  EXPECT_EQ(listed[1].id, "same");
  EXPECT_NE(listed[0].dir, listed[1].dir);
}

TEST_F(ThemeStore, FollowsLinksToSkinFolders) {
  SkinFolder outside(root_ / "outside");
  outside.manifest(minimal_manifest("linked")).text("theme.css", "");
  fs::create_directories(store_);
  if (!tvq::testing::make_symlink(outside.dir(), store_ / "link", true)) GTEST_SKIP() << "symbolic links cannot be made here";
  // A link to itself and one to a missing target are passed over without failing the whole
  // listing.
  ASSERT_TRUE(tvq::testing::make_symlink(store_ / "loop", store_ / "loop", true));
  ASSERT_TRUE(tvq::testing::make_symlink(root_ / "gone", store_ / "dangling", true));
  // The link's own name is reported; a resolved path would end in outside.
  EXPECT_EQ(listed_dirs(), (std::vector<std::string>{"link"}));
}

TEST_F(ThemeStore, SummaryCopiesWhatTheFrontEndShows) {
  skin("aurora", "aurora",
       {{"name", "Aurora"},
        {"description", "d"},
        {"colors", {{"text", "#fff"}, {"accent", "#f00"}}},
        {"previews", {"p/first.png", "p/second.png"}},
        {"codexTheme", {{"appearanceTheme", "nonsense"}}}})
      .sized("p/first.png", 1)
      .sized("p/second.png", 1);
  skin("plain", "plain");
  const auto listed = list_theme_dirs(store_);
  ASSERT_EQ(listed.size(), 2u);
  const ThemeSummary& aurora = listed[0];
  EXPECT_EQ(aurora.name, "Aurora");
  EXPECT_EQ(aurora.dir, store_ / "aurora");
  EXPECT_TRUE(aurora.has_native_theme);  // validity is not judged here
  EXPECT_EQ(aurora.colors, (std::map<std::string, std::string>{{"accent", "#f00"}, {"text", "#fff"}}));
  // The first preview is joined to the skin's folder, while meta keeps the relative paths.
  EXPECT_EQ(aurora.preview, store_ / "aurora" / "p" / "first.png");
  EXPECT_EQ(aurora.meta.previews, (std::vector<std::string>{"p/first.png", "p/second.png"}));
  const ThemeSummary& plain = listed[1];
  EXPECT_FALSE(plain.has_native_theme);
  EXPECT_EQ(plain.preview, std::nullopt);
  EXPECT_EQ(plain.name, "plain");
}

TEST_F(ThemeStore, ResolvesAPathFirstThenAStoreId) {
  skin("aurora", "aurora");
  SkinFolder elsewhere(root_ / "dev" / "mine");
  elsewhere.manifest(minimal_manifest("mine")).text("theme.css", "");
  EXPECT_EQ(resolve_theme_dir(store_, "aurora"), store_ / "aurora");
  const std::string absolute = elsewhere.dir().string();
  EXPECT_EQ(resolve_theme_dir(store_, absolute), elsewhere.dir());
  const std::string display = "theme package: unknown theme: ";
  EXPECT_EQ(resolve_theme_dir(store_, "Aurora").error().display(), display + "Aurora");
  EXPECT_EQ(resolve_theme_dir(store_, "missing").error().display(), display + "missing");
  // Joined to the store, an empty name would give the store folder itself, so it has to fail like
  // an unknown id.
  EXPECT_EQ(resolve_theme_dir(store_, "").error().display(), display);
  // A store folder without a manifest is no skin.
  SkinFolder(store_ / "empty").text("theme.css", "");
  EXPECT_FALSE(resolve_theme_dir(store_, "empty"));
}

TEST_F(ThemeStore, AssetDataUrls) {
  auto s = skin("aurora", "aurora",
                {{"assets", {{"three", "a/three.png"}, {"four", "a/four.jpg"}}},
                 {"motionAssets", {{"intro-video", "v.mp4"}}}});
  // The length is given because the bytes begin with a zero, where a plain C string would end. Of
  // the bytes 00 ff 10 20, the first three encode as AP8Q and the last as IA==.
  s.text("a/three.png", "abc").text("a/four.jpg", std::string("\0\xff\x10\x20", 4)).text("v.mp4", "vid");
  auto theme = load_theme(s.dir());
  ASSERT_TRUE(theme) << theme.error().display();
  EXPECT_EQ(asset_data_url(*theme),
            (std::map<std::string, std::string>{{"four", "data:image/jpeg;base64,AP8QIA=="},
                                                {"three", "data:image/png;base64,YWJj"}}));
  EXPECT_EQ(motion_asset_data_url(*theme),
            (std::map<std::string, std::string>{{"intro-video", "data:video/mp4;base64,dmlk"}}));
  // Read as the file is now, not as it was measured.
  s.text("a/three.png", "abcd");
  EXPECT_EQ(asset_data_url(*theme)->at("three"), "data:image/png;base64,YWJjZA==");
  fs::remove(s / "a/four.jpg");
  // One unreadable file fails the whole call, although three could still be read.
  EXPECT_EQ(asset_data_url(*theme).error().display(),
            "theme package: asset four unreadable: " +
                std::make_error_code(std::errc::no_such_file_or_directory).message());
  fs::remove(s / "v.mp4");
  EXPECT_EQ(motion_asset_data_url(*theme).error().message,
            "motion asset intro-video unreadable: " +
                std::make_error_code(std::errc::no_such_file_or_directory).message());
  // With no assets left to read the result is an empty map, not an error, even though four's file
  // is still gone.
  theme->assets.clear();
  EXPECT_TRUE(asset_data_url(*theme)->empty());
}

}  // namespace theme_store_test
