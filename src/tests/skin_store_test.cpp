/*
 * Checks how skins are found, listed, previewed and deleted on disk, and how a skin's native theme
 * block is judged before use. Most tests build real skin folders in a sandbox, point an
 * AppSettings at a store and sometimes at an extra folder, and pass it to the tvq::app functions.
 * Lookup and listing read both folders, while deletion works on the store alone. Exact refusals
 * are compared as ManagerError values, so a changed message fails a test. The last test touches no
 * folder and gives in-memory themes to the two native checks.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "codex-theme-engine/src/codex_theme.h"
#include "codex-theme-engine/tests/skin_folder.h"
#include "common/base64.h"
#include "records/json_text_reader.h"
#include "src/app/skins/skin_native_target.h"
#include "src/app/skins/skin_store.h"
#include "platform/known_folders.h"
#include "platform/path_text.h"
#include "src/tests/folder_tree.h"
#include "src/tests/log_capture.h"
#include "testing/file_system.h"
#include "testing/process.h"
#include "testing/sandbox.h"

namespace skin_store_test {

namespace fs = std::filesystem;
using nlohmann::json;
using tvq::errors::ManagerError;
using tvq::records::AppSettings;
using tvq::records::ThemeOrigin;
using tvq::theme::testing::loadable_skin;
using tvq::theme::testing::SkinFolder;

namespace {

std::string utf8(const fs::path& path) { return tvq::platform::path_to_utf8(path); }


// Settings that point at a store inside the sandbox, with codex_theme_dir left unset until a test
// sets it. The two folders are only named here; a test that needs one on disk has to fill or
// create it.
struct Store {
  tvq::testing::Sandbox sandbox;
  fs::path store = sandbox.root() / "store";
  fs::path dev = sandbox.root() / "dev";
  // Members are initialised in the order they are declared, so the lambda may read store. Moved
  // above it, settings would be built from a path that does not exist yet.
  AppSettings settings = [this] {
    AppSettings s;
    s.codex_theme_store_dir = utf8(store);
    return s;
  }();
};

ManagerError engine(std::string text) { return ManagerError::engine(std::move(text)); }

}  // namespace

TEST(SkinStoreDir, ABlankSettingFallsBackToTheLocalDataFolder) {
  tvq::testing::Sandbox sandbox;
  // An invalid smoke run leaves the manager without a data folder; the
  // store does not follow it.
  sandbox.set_env("TVQ_PACKAGED_SMOKE_RUN", "only-one-variable");
  const fs::path fallback = tvq::platform::local_data_folder().value() / "themes";
  const fs::path picked = sandbox.root() / "picked";
  // Blank covers more than ASCII: the bytes E3 80 80 are U+3000, which a trim of ASCII spaces
  // would leave and then take for a folder name. The last case shows that a real path is trimmed
  // too, so the outer spaces do not become part of it.
  const std::vector<std::pair<std::optional<std::string>, fs::path>> cases = {
      {std::nullopt, fallback},
      {"", fallback},
      {" \t\n", fallback},
      {"\xE3\x80\x80", fallback},  // an ideographic space
      {" " + utf8(picked) + " ", picked},
  };
  for (const auto& [value, expected] : cases) {
    AppSettings settings;
    settings.codex_theme_store_dir = value;
    EXPECT_EQ(tvq::app::theme_store_dir(settings).value(), expected) << value.value_or("(absent)");
  }
  EXPECT_FALSE(fs::exists(fallback));  // nothing is created
}

// Both folders hold an aurora, so the answer shows the order of the search: extra folder first,
// then the store. dusk is in the store alone and shows that the search goes on after a miss.
TEST(SkinStoreFind, TheExtraFolderShadowsTheStore) {
  Store s;
  s.settings.codex_theme_dir = utf8(s.dev);
  loadable_skin(s.dev / "aurora", "aurora");
  loadable_skin(s.store / "aurora", "aurora");
  loadable_skin(s.store / "dusk", "dusk");
  EXPECT_EQ(tvq::app::find_theme(s.settings, "aurora").value(), s.dev / "aurora");
  EXPECT_EQ(tvq::app::find_theme(s.settings, "dusk").value(), s.store / "dusk");
  // A full path is accepted as well as an id, and nothing shadows it: it gives the store's aurora
  // although the bare id gives the one in the extra folder.
  EXPECT_EQ(tvq::app::find_theme(s.settings, utf8(s.store / "aurora")).value(), s.store / "aurora");
  EXPECT_EQ(tvq::app::find_theme(s.settings, "nowhere").error(), engine("未找到主题: nowhere"));
  EXPECT_EQ(tvq::app::load_store_theme(s.settings, "dusk").value(), "dusk");
  EXPECT_EQ(tvq::app::load_store_theme(s.settings, "nowhere").error(), engine("未找到主题: nowhere"));

  // Found by its manifest, refused by the loader.
  SkinFolder(s.store / "broken").text("theme.json", R"({"schemaVersion":1,"id":"broken"})");
  // A damaged package and an unknown id are both of kind Engine, so the prefix of the text is what
  // tells them apart.
  const auto refused = tvq::app::load_store_theme(s.settings, "broken");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, ManagerError::Kind::Engine);
  EXPECT_TRUE(refused.error().text.starts_with("theme package: ")) << refused.error().text;
}

// In the store, folder b has the id "same" and folder a has the id "zeta". By folder name zeta
// would come first, so the expected list rules that order out. "same" appears twice because
// listing keeps duplicates, unlike find_theme, which settles on one.
TEST(SkinStoreList, ExtraFolderFirstThenTheStoreEachInItsOrder) {
  Store s;
  s.settings.codex_theme_dir = "  " + utf8(s.dev) + "  ";  // the list trims it
  loadable_skin(s.dev / "one", "same");
  loadable_skin(s.store / "b", "same");
  loadable_skin(s.store / "a", "zeta");
  // A folder without theme.json is passed over and does not spoil the rest of the listing.
  SkinFolder(s.store / "no-manifest").text("theme.css", "");
  std::vector<std::pair<std::string, ThemeOrigin>> listed;
  for (const auto& item : tvq::app::list_themes(s.settings)) listed.emplace_back(item.summary.id, item.origin);
  EXPECT_EQ(listed, (std::vector<std::pair<std::string, ThemeOrigin>>{
                        {"same", ThemeOrigin::Dev}, {"same", ThemeOrigin::Store}, {"zeta", ThemeOrigin::Store}}));

  // A blank extra folder and a store that does not exist both count as holding no skins. The list
  // is returned directly, so there is no error for a caller to handle.
  s.settings.codex_theme_dir = " ";
  s.settings.codex_theme_store_dir = utf8(s.sandbox.root() / "missing");
  EXPECT_TRUE(tvq::app::list_themes(s.settings).empty());
}

TEST(SkinStorePreview, ServesTheFirstPreviewByItsExtension) {
  Store s;
  const std::string png = "\x89PNG\r\n\x1a\nbytes";
  // The upper-case PNG shows that the extension is matched without regard to case. The second
  // preview has other bytes, so serving the wrong entry would change the base64 text.
  loadable_skin(s.store / "caps", "caps", {{"previews", {"previews/home.PNG", "previews/other.png"}}})
      .text("previews/home.PNG", png)
      .text("previews/other.png", "other");
  loadable_skin(s.store / "moving", "moving", {{"previews", {"previews/a.gif"}}}).text("previews/a.gif", "GIF89a");
  loadable_skin(s.store / "plain", "plain");
  EXPECT_EQ(tvq::app::theme_preview_data_url(s.settings, "caps"),
            "data:image/png;base64," + tvq::common::encode_base64(png));
  // An unsupported type, a skin given no preview and an unknown id all yield nullopt; the caller
  // cannot tell these apart.
  EXPECT_EQ(tvq::app::theme_preview_data_url(s.settings, "moving"), std::nullopt);
  EXPECT_EQ(tvq::app::theme_preview_data_url(s.settings, "plain"), std::nullopt);
  EXPECT_EQ(tvq::app::theme_preview_data_url(s.settings, "nowhere"), std::nullopt);
}

TEST(SkinStorePreview, MediaTypesAndTheSizeCapOfTheReadItself) {
  tvq::testing::Sandbox sandbox;
  // The last extension decides, so a.png.txt is refused, and a file named just png has no
  // extension at all. The files hold plain text, which shows that the type comes from the name and
  // not from the content.
  const struct {
    std::string name;
    std::optional<std::string> prefix;
  } cases[] = {
      {"a.png", "data:image/png;base64,"},   {"a.Jpg", "data:image/jpeg;base64,"},
      {"a.JPEG", "data:image/jpeg;base64,"}, {"a.webp", "data:image/webp;base64,"},
      {"a.gif", std::nullopt},               {"png", std::nullopt},
      {"a.png.txt", std::nullopt},
  };
  for (const auto& c : cases) {
    const fs::path file = sandbox.root() / c.name;
    tvq::testing::write_file(file, "img");
    const auto url = tvq::app::preview_file_data_url(file);
    // "img" is the bytes 69 6D 67, which split into the six-bit values 26, 22, 53 and 39, so
    // "aW1n" without padding.
    EXPECT_EQ(url, c.prefix ? std::optional(*c.prefix + "aW1n") : std::nullopt) << c.name;
  }
  EXPECT_EQ(tvq::app::preview_file_data_url(sandbox.root() / "missing.png"), std::nullopt);
  EXPECT_EQ(tvq::app::preview_file_data_url(sandbox.root()), std::nullopt);

  SkinFolder files(sandbox.root() / "sized");
  // The cap is inclusive: a file of exactly max_served_preview_bytes is served and one byte more
  // is not.
  files.sized("limit.png", tvq::app::max_served_preview_bytes).sized("over.png", tvq::app::max_served_preview_bytes + 1);
  const auto at_limit = tvq::app::preview_file_data_url(files / "limit.png");
  ASSERT_TRUE(at_limit.has_value());
  // Base64 writes four characters for each started group of three bytes. 2,097,152 bytes make
  // 699,051 groups, the last one short by a byte, so 2,796,204 characters. One byte more would
  // fill that group and give the same length, so the length alone cannot prove the cap and the
  // larger file is checked separately.
  EXPECT_EQ(at_limit->size(), std::string("data:image/png;base64,").size() + 2'796'204);
  EXPECT_EQ(tvq::app::preview_file_data_url(files / "over.png"), std::nullopt);
}

TEST(SkinStoreDelete, RefusesBeforeTouchingAnything) {
  Store s;
  loadable_skin(s.store / "kept", "kept");
  SkinFolder(s.store / "hollow").text("theme.css", "");
  tvq::testing::write_file(s.store / "loose-file", "x");
  tvq::testing::write_file(s.store / "theme.json", "{}");  // the store itself must never qualify
  const auto before = tvq::test::tree_of(s.sandbox.root());
  // The first ten ids are refused for their form, the last three for what is on disk. Several of
  // the ten would reach something real if joined to the store: "" and "." give the store itself,
  // "../store/kept" gives kept, and Windows drops the final dot of "kept." when it opens a path.
  // The NUL id is built with a count because a literal would end at that byte and repeat the empty
  // case.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "非法皮肤 id: "},
      {".", "非法皮肤 id: ."},
      {"..", "非法皮肤 id: .."},
      {"a..b", "非法皮肤 id: a..b"},
      {"a/b", "非法皮肤 id: a/b"},
      {"a\\b", "非法皮肤 id: a\\b"},
      {"../store/kept", "非法皮肤 id: ../store/kept"},
      {std::string(1, '\0'), std::string("非法皮肤 id: ") + '\0'},
      {" ", "非法皮肤 id:  "},
      {"kept.", "非法皮肤 id: kept."},
      {"ghost", "商店中没有该皮肤: ghost"},
      {"loose-file", "商店中没有该皮肤: loose-file"},
      {"hollow", "hollow 不是有效皮肤目录，拒绝删除"},
  };
  for (const auto& [id, text] : cases) {
    EXPECT_EQ(tvq::app::delete_store_skin(s.settings, id).error(), engine(text)) << id;
  }
  // Comparing the whole tree, and not just kept, also catches anything created or removed on the
  // way to a refusal.
  EXPECT_EQ(tvq::test::tree_of(s.sandbox.root()), before);
}

TEST(SkinStoreDelete, RemovesOnlyTheStoresFolderAndLogsIt) {
  Store s;
  tvq::testing::LogCapture log;
  s.settings.codex_theme_dir = utf8(s.dev);
  // The same id in both folders shows that deletion must not use the answer of find_theme, which
  // would be the copy in the extra folder.
  loadable_skin(s.dev / "aurora", "aurora");
  loadable_skin(s.store / "aurora", "aurora").text("assets/deep/bg.png", "png");
  loadable_skin(s.store / "dusk", "dusk");
  // A trailing separator names the same store.
  s.settings.codex_theme_store_dir = utf8(s.store) + "/";
  ASSERT_TRUE(tvq::app::delete_store_skin(s.settings, "aurora").has_value());
  EXPECT_FALSE(fs::exists(s.store / "aurora"));
  EXPECT_TRUE(fs::exists(s.dev / "aurora" / "theme.json"));
  EXPECT_TRUE(fs::exists(s.store / "dusk" / "theme.json"));
  EXPECT_EQ(log.count("deleted store skin id=aurora"), 1u);
  // Skins of the extra folder are never deleted.
  EXPECT_EQ(tvq::app::delete_store_skin(s.settings, "aurora").error(), engine("商店中没有该皮肤: aurora"));
}

TEST(SkinStoreDelete, ALinkInTheStoreIsRefusedAndItsTargetKept) {
  TVQ_SKIP_UNDER_WINE("Windows programs do not see Wine's links as links");
  Store s;
  const fs::path elsewhere = s.sandbox.root() / "elsewhere";
  loadable_skin(elsewhere, "linked");
  // Nothing has been written under the store yet, and a link needs an existing folder to stand in.
  fs::create_directories(s.store);
  ASSERT_TRUE(tvq::testing::make_symlink(elsewhere, s.store / "linked", true));
  // The target is a loadable skin, so a manifest check made through the link would pass. The link
  // itself has to be recognised, or the deletion could reach a folder outside the store.
  EXPECT_EQ(tvq::app::delete_store_skin(s.settings, "linked").error(), engine("linked 是符号链接，拒绝删除"));
  EXPECT_TRUE(fs::exists(elsewhere / "theme.json"));
  EXPECT_TRUE(fs::is_symlink(s.store / "linked"));
}

TEST(SkinStoreDelete, AFolderThatCannotBeRemovedReportsTheSystemsReason) {
  Store s;
  loadable_skin(s.store / "stuck", "stuck").folder("assets/locked").text("assets/locked/a.png", "x");
  // Declared after s, so it is destroyed before the sandbox is.
  tvq::testing::DeniedFolder denied(s.store / "stuck" / "assets" / "locked");
  // Denial may have no effect, for example for root, whom permission bits do not stop. The skin
  // would then be deleted normally and the test would prove nothing.
  if (!denied.active()) GTEST_SKIP() << "this system cannot deny the test a folder";
  const auto failed = tvq::app::delete_store_skin(s.settings, "stuck");
  ASSERT_FALSE(failed.has_value());
  // Internal marks a failure of the system, while the refusals in the tests above are of kind
  // Engine. Only the prefix is compared, since the reason after it is worded by the system.
  EXPECT_EQ(failed.error().kind, ManagerError::Kind::Internal);
  EXPECT_TRUE(failed.error().text.starts_with("删除皮肤失败: ")) << failed.error().text;
}

namespace {

// A variant that both checks accept, used for dark and light alike. Later cases change one thing
// at a time, so a refusal has one cause.
json good_variant() {
  return tvq::records::parse_json_text(
             R"({"accent":"#3366FF","ink":"#000000","surface":"#ffffff","contrast":50,"opaqueWindows":false,
                 "fonts":{"code":null,"ui":null},"semanticColors":{"diffAdded":"#00aa00","diffRemoved":"#aa0000","skill":"#123456"}})")
      .value();
}

// The other members keep their defaults, so the checks can react to the block alone. nullopt
// stands for a package without one.
tvq::theme::LoadedTheme loaded_with(std::optional<json> block) {
  tvq::theme::LoadedTheme loaded;
  loaded.codex_theme = std::move(block);
  return loaded;
}

}  // namespace

TEST(SkinNativeTarget, StrictForAnApplyLenientForATryOn) {
  tvq::testing::LogCapture log;
  const json full = {{"appearanceTheme", "dark"},
                     {"dark", good_variant()},
                     {"light", good_variant()},
                     {"codeThemeIds", {{"dark", "one-dark"}, {"light", "github-light"}}}};
  json without_ids = full;
  without_ids.erase("codeThemeIds");
  json faint = full;
  // Only the dark ink changes, to almost the white of the surface. Unlike missing ids, this is
  // refused by the lenient check as well.
  faint["dark"]["ink"] = "#fefefe";

  EXPECT_EQ(tvq::app::codex_theme_validation_error(loaded_with(std::nullopt)).error(),
            engine("该主题包没有 codexTheme 原生主题块，无法完整应用"));
  EXPECT_EQ(tvq::app::codex_theme_usable_for_try_on(loaded_with(std::nullopt)), std::nullopt);
  // For a try-on a missing block is an ordinary case: it yields nullopt and leaves no log line.
  EXPECT_TRUE(log.entries().empty());

  const auto applied = tvq::app::codex_theme_validation_error(loaded_with(full));
  ASSERT_TRUE(applied.has_value());
  EXPECT_EQ(tvq::app::codex_theme_usable_for_try_on(loaded_with(full)), *applied);

  // With true as its last argument the validator demands codeThemeIds. Using its own text as the
  // expectation shows that the apply's error passes it on unaltered.
  const auto strict_refusal = tvq::theme::validate_codex_theme(without_ids, 4.5, true).error().display();
  EXPECT_NE(strict_refusal.find("codexTheme.codeThemeIds must be an object"), std::string::npos);
  EXPECT_EQ(tvq::app::codex_theme_validation_error(loaded_with(without_ids)).error(), engine(strict_refusal));
  EXPECT_TRUE(tvq::app::codex_theme_usable_for_try_on(loaded_with(without_ids)).has_value());
  EXPECT_TRUE(log.entries().empty());

  const auto faint_refusal = tvq::theme::validate_codex_theme(faint, 4.5, false).error().display();
  EXPECT_EQ(tvq::app::codex_theme_validation_error(loaded_with(faint)).error().kind, ManagerError::Kind::Engine);
  EXPECT_EQ(tvq::app::codex_theme_usable_for_try_on(loaded_with(faint)), std::nullopt);
  const auto entries = log.entries();
  // Two functions refused faint but there is one entry: the apply hands its reason to the caller,
  // while the try-on returns a bare nullopt and leaves the reason in the log.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].target, "zorv_tessarin_lib::app::codex_theme");
  EXPECT_TRUE(entries[0].line.ends_with("codexTheme 校验失败，试穿降级为仅 CSS: " + faint_refusal)) << entries[0].line;
}

}  // namespace skin_store_test
