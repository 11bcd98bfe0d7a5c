/*
 * Pins the exact JSON text that the theme and store-migration writers produce. Two builders give a
 * theme with only its id, name and directory set and one with every part filled in. The tests
 * write these alone, in an optional and in a list, and compare the text byte for byte, so key
 * order and spacing count too. The last test passes paths that are not UTF-8 and expects an error
 * in place of text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "records/skin_store_records.h"
#include "testing/non_utf8_path.h"

using namespace tvq::records;
namespace fs = std::filesystem;

namespace {

ThemeSummary bare_summary() {
  ThemeSummary s;
  s.id = "plain";
  s.name = "Plain";
  s.dir = "store/plain";  // written as its text on every platform
  return s;
}

ThemeSummary full_summary() {
  ThemeSummary s;
  s.id = "aurora";
  s.name = "Aurora \"night\"";
  s.description = "北极光";
  s.dir = "skins/aurora";
  s.has_native_theme = true;
  // Given here as text, background, accent but expected in the output as accent, background, text:
  // the written order is sorted by key, not the order of filling.
  s.colors = {{"text", "#eee"}, {"background", "#000"}, {"accent", "rgb(1,2,3)"}};
  s.preview = fs::path("skins/aurora/previews/home.jpg");
  s.meta.tags = {"dark", "stars"};
  s.meta.previews = {"previews/home.jpg", "previews/b.png"};
  s.meta.version = "1.0.0";
  s.meta.author = "me";
  s.meta.codex_verified = "26.1";
  s.meta.appearance = "dark";
  s.meta.license = "MIT";
  return s;
}

// Unset values keep their keys: an unset optional becomes null, an empty list [] and an empty
// color map {}.
const char* const bare_written =
    R"({"id":"plain","name":"Plain","description":"","dir":"store/plain","hasNativeTheme":false,"colors":{},)"
    R"("preview":null,"meta":{"version":null,"author":null,"codexVerified":null,"appearance":null,"tags":[],)"
    R"("license":null,"previews":[]}})";

}  // namespace

TEST(ThemeSummaryWriter, GoldenLines) {
  EXPECT_EQ(write_theme_summary(bare_summary()), bare_written);
  // The second piece needs the raw-string delimiter x, because the color rgb(1,2,3) puts a closing
  // parenthesis right before a quote, which would end a plain raw literal there.
  EXPECT_EQ(write_theme_summary(full_summary()),
            R"({"id":"aurora","name":"Aurora \"night\"","description":"北极光","dir":"skins/aurora",)"
            R"x("hasNativeTheme":true,"colors":{"accent":"rgb(1,2,3)","background":"#000","text":"#eee"},)x"
            R"("preview":"skins/aurora/previews/home.jpg","meta":{"version":"1.0.0","author":"me",)"
            R"("codexVerified":"26.1","appearance":"dark","tags":["dark","stars"],"license":"MIT",)"
            R"("previews":["previews/home.jpg","previews/b.png"]}})");
  EXPECT_EQ(write_theme_summary(std::optional<ThemeSummary>()), "null");
  EXPECT_EQ(write_theme_summary(std::optional<ThemeSummary>(bare_summary())), bare_written);
}

TEST(ThemeListWriter, NineKeysOriginLast) {
  const std::vector<ThemeListItem> items = {{bare_summary(), ThemeOrigin::Dev}, {bare_summary(), ThemeOrigin::Store}};
  std::string bare_item = bare_written;
  // Drops only the outermost closing brace, so the text ends after the meta object and the origin
  // can be appended as the ninth key.
  bare_item.pop_back();
  EXPECT_EQ(write_theme_list(items),
            "[" + bare_item + R"(,"origin":"dev"},)" + bare_item + R"(,"origin":"store"}])");
  EXPECT_EQ(write_theme_list({}), "[]");
}

TEST(StoreMigrationWriter, GoldenLines) {
  EXPECT_EQ(write_store_migration(StoreMigration{"/old", "/new", {"a", "b"}, {".import-1-2"}}),
            R"({"from":"/old","to":"/new","moved":["a","b"],"skipped":[".import-1-2"]})");
  EXPECT_EQ(write_store_migration(StoreMigration{"/old", "/new", {}, {}}),
            R"({"from":"/old","to":"/new","moved":[],"skipped":[]})");
  EXPECT_EQ(write_store_migration(std::optional<StoreMigration>()), "null");
}

TEST(SkinStoreWriters, PathThatIsNotUtf8FailsTheWholeResult) {
  const fs::path bad = tvq::testing::non_utf8_path(fs::path("skins"), "x");
  const RecordWriteError refused{"path contains invalid UTF-8 characters"};

  ThemeSummary bad_dir = bare_summary();
  bad_dir.dir = bad;
  ThemeSummary bad_preview = bare_summary();
  bad_preview.preview = bad;
  EXPECT_EQ(write_theme_summary(bad_dir).error(), refused);
  EXPECT_EQ(write_theme_summary(bad_preview).error(), refused);

  // The good item comes first, so this shows that a failure in a later item leaves no partial list
  // behind.
  const std::vector<ThemeListItem> one_bad = {{bare_summary(), ThemeOrigin::Dev}, {bad_preview, ThemeOrigin::Store}};
  EXPECT_EQ(write_theme_list(one_bad).error(), refused);

  EXPECT_EQ(write_store_migration(StoreMigration{bad, "/new", {}, {}}).error(), refused);
  EXPECT_EQ(write_store_migration(StoreMigration{"/old", bad, {}, {}}).error(), refused);
}
