/*
 * Builds skin folders on disk, runs load_theme on them and compares either the exact error text or
 * the loaded content with what is expected. A table of rows covers the refusals and the size
 * limits: a row's maker fills a fresh folder, and an empty expected text means the folder must
 * load. The remaining tests take one manifest full of good and bad values, the optional metadata
 * on its own, the small text and path rules, and an asset reached through a symbolic link. Tests
 * that touch the disk work under their own temporary root and remove it at the end.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "codex-theme-engine/src/theme.h"
#include "codex-theme-engine/src/theme_files.h"
#include "codex-theme-engine/tests/skin_folder.h"
#include "testing/file_system.h"
#include "testing/sandbox.h"

namespace theme_load_test {

using namespace tvq::theme;
using tvq::theme::testing::minimal_manifest;
using tvq::theme::testing::SkinFolder;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Takes the wording from the running platform's standard library, so the expected texts need not
// hard-code a message such as the one for a missing file, which differs between systems.
std::string os_text(std::errc code) { return std::make_error_code(code).message(); }

// Folds success into the empty string, so one string comparison serves both the rows that must
// fail and the rows marked fixed("") that must load.
std::string load_error(const fs::path& dir) {
  const auto loaded = load_theme(dir);
  return loaded ? std::string() : loaded.error().message;
}

// The merge is shallow: a top-level member in `extra` replaces the whole member of that name,
// nested objects included. The manifest comes in by value, so the caller's object stays as it was.
json with(json manifest, const json& extra) {
  manifest.update(extra);
  return manifest;
}

// `count` assets of `bytes` each, named a1, a2, ...
void add_assets(SkinFolder& skin, json& manifest, int count, std::uint64_t bytes) {
  // Writes the file and its manifest entry together, so no listed asset is missing. The manifest
  // changes in memory only; the caller still has to write it to the folder afterwards, as the rows
  // do with skin_with(m)(s).
  for (int i = 1; i <= count; ++i) {
    const std::string name = "a" + std::to_string(i);
    skin.sized("assets/" + name + ".png", bytes);
    // Indexing creates the "assets" object on first use, so the starting manifest need not have
    // one.
    manifest["assets"][name] = "assets/" + name + ".png";
  }
}

// The expected text is a function of the folder rather than a plain string because some messages
// quote the full path, which is known only once the row's numbered folder exists.
struct Row {
  const char* what;
  std::function<void(SkinFolder&)> make;
  std::function<std::string(const SkinFolder&)> error;  // empty text: loads
};

// Captures the text by value, since the row calls the function long after the argument is gone.
std::function<std::string(const SkinFolder&)> fixed(std::string text) {
  return [text](const SkinFolder&) { return text; };
}

// A skin with the default style sheet and `manifest`.
std::function<void(SkinFolder&)> skin_with(json manifest) {
  // The closure owns a copy of the manifest because it runs later, when the row is played. Writing
  // theme.css as well lets rows about chrome, assets or motion get past the style sheet; the rows
  // about a missing or broken style sheet set up the folder themselves.
  return [manifest](SkinFolder& skin) { skin.manifest(manifest).text("theme.css", "body{}"); };
}

}  // namespace

// Rows follow the order of the loader's checks. Several name files that are never written, such as
// logo.gif or i.png as a motion asset, and still expect the format error, so the format has to be
// judged before the file is opened.
TEST(LoadTheme, EveryFailureInCheckOrder) {
  // The refused id is appended to this text. Rows with a missing, blank or non-string id expect
  // nothing after the final space.
  const std::string id_message = "theme id must match ^[a-z0-9][a-z0-9-]{0,63}$: ";
  // The pattern allows one first character plus up to 63 more, so 64 is the longest valid id; the
  // next row adds one "a" and must be refused.
  const std::string id64(64, 'a');
  // Longer than the 160 characters of a refused id that the message quotes, so the row can see the
  // cut.
  const std::string long_id = std::string(200, 'b');
  // Positions in the JSON errors count from 1: in the trailing-text row the object fills columns 1
  // to 19, a space is 20, and the stray x is reported at column 21.
  const Row rows[] = {
      {"no theme.json", [](SkinFolder&) {}, fixed("theme.json unreadable: " + os_text(std::errc::no_such_file_or_directory))},
      {"theme.json is a folder", [](SkinFolder& s) { s.folder("theme.json"); },
       fixed("theme.json unreadable: " + os_text(std::errc::is_a_directory))},
      {"theme.json not UTF-8", [](SkinFolder& s) { s.text("theme.json", "{\"id\":\"\xff\"}"); },
       fixed("theme.json unreadable: stream did not contain valid UTF-8")},
      {"byte-order mark", [](SkinFolder& s) { s.text("theme.json", "\xEF\xBB\xBF{\"schemaVersion\":2}"); },
       fixed("theme.json invalid JSON: expected value at line 1 column 1")},
      {"trailing text", [](SkinFolder& s) { s.text("theme.json", "{\"schemaVersion\":2} x"); },
       fixed("theme.json invalid JSON: trailing characters at line 1 column 21")},
      {"top-level array", [](SkinFolder& s) { s.text("theme.json", "[2]"); },
       fixed("theme.json schemaVersion must be 2 (got null)")},
      {"schemaVersion missing", skin_with({{"id", "a"}}), fixed("theme.json schemaVersion must be 2 (got null)")},
      {"schemaVersion 2.0", [](SkinFolder& s) { s.text("theme.json", "{\"schemaVersion\":2.0,\"id\":\"a\"}"); },
       fixed("theme.json schemaVersion must be 2 (got 2.0)")},
      {"schemaVersion text", skin_with({{"schemaVersion", "2"}}), fixed("theme.json schemaVersion must be 2 (got \"2\")")},
      {"schemaVersion -2", skin_with({{"schemaVersion", -2}}), fixed("theme.json schemaVersion must be 2 (got -2)")},
      {"schemaVersion 3", skin_with({{"schemaVersion", 3}}), fixed("theme.json schemaVersion must be 2 (got 3)")},
      {"id missing", skin_with({{"schemaVersion", 2}}), fixed(id_message)},
      {"id blank", skin_with(minimal_manifest(" \t\u3000")), fixed(id_message)},
      {"id not a string", skin_with({{"schemaVersion", 2}, {"id", 7}}), fixed(id_message)},
      {"id upper case", skin_with(minimal_manifest("Aurora")), fixed(id_message + "Aurora")},
      {"id of 64", skin_with(minimal_manifest(id64)), fixed("")},
      {"id of 65", skin_with(minimal_manifest(id64 + "a")), fixed(id_message + id64 + "a")},
      {"id cut to 160", skin_with(minimal_manifest(long_id)), fixed(id_message + long_id.substr(0, 160))},
      {"id trimmed", skin_with(minimal_manifest("\u00A0 aurora \n")), fixed("")},
      {"colour key", skin_with(with(minimal_manifest(), {{"colors", {{"ok", "#fff"}, {"Bad", "#000"}}}})),
       fixed("invalid color key: Bad")},
      {"string key", skin_with(with(minimal_manifest(), {{"strings", {{"a_b", "x"}}}})),
       fixed("invalid string key: a_b")},
      {"css outside", skin_with(with(minimal_manifest(), {{"css", "../x.css"}})),
       fixed("css must stay inside the theme directory: ../x.css")},
      {"css leading dot", skin_with(with(minimal_manifest(), {{"css", " ./x.css "}})),
       fixed("css must stay inside the theme directory: ./x.css")},
      {"css drive", skin_with(with(minimal_manifest(), {{"css", "C:\\x.css"}})),
       fixed("css must stay inside the theme directory: C:\\x.css")},
      {"no css", [](SkinFolder& s) { s.manifest(minimal_manifest()); },
       [](const SkinFolder& s) {
         // The style sheet error quotes the file's path, so it is built from the row's own folder.
         // The chrome and asset errors carry no path and can use fixed().
         return "css unreadable (" + display_path(s / "theme.css") + "): " +
                os_text(std::errc::no_such_file_or_directory);
       }},
      {"css not UTF-8", [](SkinFolder& s) { s.manifest(minimal_manifest()).text("theme.css", "a\xC0\xAF"); },
       [](const SkinFolder& s) {
         // The bytes C0 AF are an overlong form of "/", which is invalid UTF-8. The file exists
         // and can be read, so the refusal has to come from checking its content.
         return "css unreadable (" + display_path(s / "theme.css") + "): stream did not contain valid UTF-8";
       }},
      {"chrome null", skin_with(with(minimal_manifest(), {{"chrome", nullptr}})), fixed("")},
      {"chrome true reads chrome.html", skin_with(with(minimal_manifest(), {{"chrome", true}})),
       fixed("chrome unreadable: " + os_text(std::errc::no_such_file_or_directory))},
      {"chrome outside", skin_with(with(minimal_manifest(), {{"chrome", "x/../c.html"}})),
       fixed("chrome must stay inside the theme directory: x/../c.html")},
      {"asset key", skin_with(with(minimal_manifest(), {{"assets", {{"Logo", "l.png"}}}})),
       fixed("invalid asset key: Logo")},
      {"asset path type", skin_with(with(minimal_manifest(), {{"assets", {{"logo", 5}}}})),
       fixed("asset logo path must be a string")},
      {"asset outside", skin_with(with(minimal_manifest(), {{"assets", {{"logo", "../logo.png"}}}})),
       fixed("asset logo must stay inside the theme directory: ../logo.png")},
      {"asset gif", skin_with(with(minimal_manifest(), {{"assets", {{"logo", "logo.gif"}}}})),
       fixed("unsupported asset format for logo: logo.gif")},
      {"asset video name", skin_with(with(minimal_manifest(), {{"assets", {{"logo", "logo.mp4"}}}})),
       fixed("unsupported asset format for logo: logo.mp4")},
      {"asset missing", skin_with(with(minimal_manifest(), {{"assets", {{"logo", "logo.png"}}}})),
       fixed("asset logo unreadable: " + os_text(std::errc::no_such_file_or_directory))},
      {"asset is a folder",
       [](SkinFolder& s) {
         // The name passes the format check, but a folder sits where the file belongs. The
         // expected answer is the size-and-kind message, not an "unreadable" one.
         skin_with(with(minimal_manifest(), {{"assets", {{"logo", "logo.png"}}}}))(s);
         s.folder("logo.png");
       },
       fixed("asset logo must be a non-empty file up to 1400000 bytes (base64 of anything larger exceeds "
             "Chromium's 2 MB data-URL cap)")},
      {"asset empty",
       [](SkinFolder& s) {
         // The upper-case extension must be accepted as PNG; otherwise the row would get the
         // unsupported-format message instead of the one for an empty file.
         skin_with(with(minimal_manifest(), {{"assets", {{"logo", "LOGO.PNG"}}}}))(s);
         s.sized("LOGO.PNG", 0);
       },
       fixed("asset logo must be a non-empty file up to 1400000 bytes (base64 of anything larger exceeds "
             "Chromium's 2 MB data-URL cap)")},
      {"asset of 1,400,000",
       [](SkinFolder& s) {
         // The limit is inclusive: exactly 1,400,000 bytes loads, and the next row is refused with
         // one byte more. This row also covers a subfolder and the .jpeg spelling.
         skin_with(with(minimal_manifest(), {{"assets", {{"logo", "a/logo.jpeg"}}}}))(s);
         s.sized("a/logo.jpeg", 1'400'000);
       },
       fixed("")},
      {"asset of 1,400,001",
       [](SkinFolder& s) {
         skin_with(with(minimal_manifest(), {{"assets", {{"logo", "logo.webp"}}}}))(s);
         s.sized("logo.webp", 1'400'001);
       },
       fixed("asset logo must be a non-empty file up to 1400000 bytes (base64 of anything larger exceeds "
             "Chromium's 2 MB data-URL cap)")},
      {"seventeen full assets",
       [](SkinFolder& s) {
         // 17 files of 1,400,000 bytes make 23,800,000, which stays below the combined budget of
         // 25,165,824 bytes.
         json m = minimal_manifest();
         add_assets(s, m, 17, 1'400'000);
         skin_with(m)(s);
       },
       fixed("")},
      {"eighteen full assets",
       [](SkinFolder& s) {
         // 18 files make 25,200,000 bytes, 34,176 over the combined budget, although each file
         // alone is within its own limit.
         json m = minimal_manifest();
         add_assets(s, m, 18, 1'400'000);
         skin_with(m)(s);
       },
       fixed("combined theme assets exceed the size budget")},
      {"motion key", skin_with(with(minimal_manifest(), {{"motionAssets", {{"Intro", "i.mp4"}}}})),
       fixed("invalid motion asset key: Intro")},
      {"motion key unsupported", skin_with(with(minimal_manifest(), {{"motionAssets", {{"outro", "o.mp4"}}}})),
       fixed("unsupported motion asset key: outro")},
      {"motion collides",
       [](SkinFolder& s) {
         // i.png is written so that the shared key is the only thing wrong with the static asset.
         // i.mp4 is left out on purpose: the collision must be reported, not a missing video.
         skin_with(with(minimal_manifest(), {{"assets", {{"intro-video", "i.png"}}},
                                             {"motionAssets", {{"intro-video", "i.mp4"}}}}))(s);
         s.sized("i.png", 10);
       },
       fixed("motion asset intro-video collides with a static asset of the same name")},
      {"motion path type", skin_with(with(minimal_manifest(), {{"motionAssets", {{"intro-video", nullptr}}}})),
       fixed("motion asset intro-video path must be a string")},
      {"motion outside", skin_with(with(minimal_manifest(), {{"motionAssets", {{"intro-video", "/i.mp4"}}}})),
       fixed("motion asset intro-video must stay inside the theme directory: /i.mp4")},
      {"motion png", skin_with(with(minimal_manifest(), {{"motionAssets", {{"intro-video", "i.png"}}}})),
       fixed("unsupported motion asset format for intro-video: i.png")},
      {"motion missing", skin_with(with(minimal_manifest(), {{"motionAssets", {{"intro-video", "i.webm"}}}})),
       fixed("motion asset intro-video unreadable: " + os_text(std::errc::no_such_file_or_directory))},
      {"motion too big",
       [](SkinFolder& s) {
         skin_with(with(minimal_manifest(), {{"motionAssets", {{"intro-video", "i.mp4"}}}}))(s);
         // One byte over 24 MiB (24 x 1,048,576 = 25,165,824). That breaks both the limit for one
         // video and the combined budget, and the message for the single file must win.
         s.sized("i.mp4", 25'165'825);
       },
       fixed("motion asset intro-video must be a non-empty file up to 25165824 bytes")},
      {"video of 24 MiB alone",
       [](SkinFolder& s) {
         skin_with(with(minimal_manifest(), {{"motionAssets", {{"intro-video", "i.mp4"}}}}))(s);
         // Exactly at both limits, so the video limit and the combined budget are each inclusive.
         s.sized("i.mp4", 25'165'824);
       },
       fixed("")},
      {"video of 24 MiB and an asset",
       [](SkinFolder& s) {
         skin_with(with(minimal_manifest(), {{"assets", {{"logo", "l.png"}}},
                                             {"motionAssets", {{"intro-video", "i.mp4"}}}}))(s);
         // Each file is acceptable by itself; together they come to 25,165,825 bytes, one over the
         // budget. Static and motion assets therefore have to share one running total.
         s.sized("l.png", 1).sized("i.mp4", 25'165'824);
       },
       fixed("combined theme assets exceed the size budget")},
  };
  const fs::path root = tvq::testing::make_temp_dir("tvq-skin-load");
  int n = 0;
  for (const auto& row : rows) {
    // A new numbered folder for each row keeps files of one row from hiding a failure in the next.
    SkinFolder skin(root / std::to_string(++n));
    row.make(skin);
    // A non-fatal check, so one wrong row does not stop the others; the label tells which row
    // failed.
    EXPECT_EQ(load_error(skin.dir()), row.error(skin)) << row.what;
  }
  fs::remove_all(root);
}

// Where the table shows what stops a load, this shows what is tolerated: unusable values are
// dropped, blanked or cut while the load still succeeds.
TEST(LoadTheme, ReadsWhatItKeeps) {
  const fs::path root = tvq::testing::make_temp_dir("tvq-skin-load");
  // The folder name differs from the id in the manifest, so the id has to come from the manifest
  // alone.
  SkinFolder skin(root / "store" / "folder-name");
  std::string hundred_chars;
  // One character of three UTF-8 bytes, so counting bytes and counting characters give different
  // results: 80 characters are 240 bytes, while a cut at 80 bytes would end inside the 27th
  // character.
  for (int i = 0; i < 100; ++i) hundred_chars += "\xE7\x9A\xAE";  // 皮
  skin.manifest({{"schemaVersion", 2},
                 {"id", " aurora "},
                 {"name", hundred_chars},
                 {"description", 5},
                 {"colors",
                  {{"a", "#abc"}, {"b", " #ABCDEF "}, {"c", "#abcde"}, {"d", "#0011223f"}, {"e", "#ab"},
                   {"f", "#0123456789"}, {"g", "red"}, {"h", "rgba(0, 0, 0, .5)"}, {"i", "RGB(1,2,3)"},
                   {"j", "rgb()"}, {"k", "rgb(1 2 3 / 50%)"}, {"l", "rgb(1,2,3"}, {"m", 5}, {"n", "#ggg"}}},
                 {"strings", {{"hello", "  hi  "}, {"number", 5}, {"blank", " "}}},
                 {"css", "styles/main.css"},
                 {"chrome", "  "},
                 {"assets", {{"bg", "assets/bg.JPG"}}},
                 {"motionAssets", {{"intro-video", "v/intro.webm"}}},
                 {"codexTheme", {{"appearanceTheme", "Dark"}, {"extra", {1, 2}}}},
                 {"appearance", "Dark"},
                 {"tags", {"ok", "Bad", 5, "b", "c", "d", "e", "f", "g", "h", "i"}},
                 {"previews", {"p/big.png", "p/missing.png", "../p.png", "p/1.png", "p/2.jpg", 7, "p/3.webp",
                               "p/4.png", "p/5.png"}},
                 {"version", " 1.0.0 "},
                 {"codexVerified", true},
                 {"author", {{"name", "  "}}},
                 {"license", "MIT"}})
      .text("styles/main.css", "css")
      .text("chrome.html", "<div></div>")
      .sized("assets/bg.JPG", 3)
      .sized("v/intro.webm", 5)
      .sized("p/big.png", 2'097'153)
      .sized("p/1.png", 2'097'152)
      .sized("p/2.jpg", 1)
      .sized("p/3.webp", 1)
      .sized("p/4.png", 1)
      .sized("p/5.png", 1);
  const auto loaded = load_theme(skin.dir());
  // Fatal on purpose: the next line dereferences the result.
  ASSERT_TRUE(loaded) << loaded.error().display();
  const LoadedTheme& t = *loaded;
  EXPECT_EQ(t.dir, skin.dir());
  EXPECT_EQ(t.manifest.id, "aurora");
  std::string eighty_chars;
  for (int i = 0; i < 80; ++i) eighty_chars += "\xE7\x9A\xAE";
  EXPECT_EQ(t.manifest.name, eighty_chars);
  EXPECT_EQ(t.manifest.description, "");
  // Values are trimmed and bad ones vanish without an error, unlike a bad key, which fails the
  // load. Dropped here are hex values of 2 and 10 digits, a colour name, the space-and-slash form
  // of rgb, an unclosed bracket, a number and non-hex letters.
  EXPECT_EQ(t.manifest.colors, (std::map<std::string, std::string>{{"a", "#abc"},
                                                                    {"b", "#ABCDEF"},
                                                                    {"c", "#abcde"},
                                                                    {"d", "#0011223f"},
                                                                    {"h", "rgba(0, 0, 0, .5)"},
                                                                    {"i", "RGB(1,2,3)"},
                                                                    {"j", "rgb()"}}));
  // Unlike colours, an unusable string keeps its key with an empty value.
  EXPECT_EQ(t.manifest.strings,
            (std::map<std::string, std::string>{{"blank", ""}, {"hello", "hi"}, {"number", ""}}));
  EXPECT_EQ(t.css, "css");
  // The manifest gives a blank chrome path, which falls back to chrome.html.
  EXPECT_EQ(t.chrome, "<div></div>");
  ASSERT_EQ(t.assets.size(), 1u);
  EXPECT_EQ(t.assets.at("bg"), (ThemeAsset{skin / "assets" / "bg.JPG", "image/jpeg", 3}));
  EXPECT_EQ(t.motion_assets.at("intro-video"), (ThemeAsset{skin / "v" / "intro.webm", "video/webm", 5}));
  // Passed through as it stands: the capital in "Dark" and the unknown nested member both survive.
  EXPECT_EQ(t.codex_theme, json({{"appearanceTheme", "Dark"}, {"extra", {1, 2}}}));
  // The match is case-sensitive, so "Dark" counts as no appearance at all.
  EXPECT_EQ(t.meta.appearance, std::nullopt);
  // "Bad" and the number are skipped without using up a place; the first eight usable tags stay,
  // so "i" falls off.
  EXPECT_EQ(t.meta.tags, (std::vector<std::string>{"ok", "b", "c", "d", "e", "f", "g", "h"}));
  // Skipped are a file one byte over 2 MiB, a missing one, a path leaving the folder and a number.
  // The limit is inclusive, as 1.png has exactly 2,097,152 bytes. Four are kept, so 5.png is left
  // out.
  EXPECT_EQ(t.meta.previews, (std::vector<std::string>{"p/1.png", "p/2.jpg", "p/3.webp", "p/4.png"}));
  EXPECT_EQ(t.meta.version, "1.0.0");
  EXPECT_EQ(t.meta.codex_verified, std::nullopt);
  // An author object with a blank name gives an empty text, not an absent author; a blank author
  // given as a plain string gives none, as the metadata test below expects.
  EXPECT_EQ(t.meta.author, "");
  EXPECT_EQ(t.meta.license, "MIT");
  // Keys inside colours and strings come out sorted, because both are std::map. The middle literal
  // needs its own delimiter: the colour values contain a bracket followed by a quote, which would
  // end a plain raw string early.
  EXPECT_EQ(t.manifest.serialize(),
            R"({"schemaVersion":2,"id":"aurora","name":")" + eighty_chars +
                R"(","description":"","colors":{"a":"#abc","b":"#ABCDEF","c":"#abcde","d":"#0011223f",)"
                R"x("h":"rgba(0, 0, 0, .5)","i":"RGB(1,2,3)","j":"rgb()"},"strings":{"blank":"","hello":"hi",)x"
                R"("number":""}})");
  fs::remove_all(root);
}

TEST(ReadThemeMeta, NeverFailsAndKeepsOnlyUsableValues) {
  // The folder need not exist, since none of the manifests here lists previews.
  const fs::path dir = "no-such-folder";
  EXPECT_EQ(read_theme_meta(json::array(), dir), ThemeMeta{});
  EXPECT_EQ(read_theme_meta(json("text"), dir), ThemeMeta{});
  // An author may be a plain string or an object with a name. Both forms are trimmed, and the
  // plain one is shown cut from 90 to 80 characters. "darkness" shows that the appearance must
  // match as a whole word, not by its beginning.
  const struct {
    json manifest;
    std::optional<std::string> author;
    std::optional<std::string> appearance;
  } cases[] = {
      {{{"author", "  "}}, std::nullopt, std::nullopt},
      {{{"author", " me "}, {"appearance", " dual "}}, "me", "dual"},
      {{{"author", {{"name", " you "}}}, {"appearance", "light"}}, "you", "light"},
      {{{"author", {{"name", 5}}}, {"appearance", "darkness"}}, std::nullopt, std::nullopt},
      {{{"author", 5}, {"appearance", "dark"}}, std::nullopt, "dark"},
      {{{"author", std::string(90, 'x')}}, std::string(80, 'x'), std::nullopt},
  };
  for (const auto& c : cases) {
    const ThemeMeta meta = read_theme_meta(c.manifest, dir);
    EXPECT_EQ(meta.author, c.author) << c.manifest;
    EXPECT_EQ(meta.appearance, c.appearance) << c.manifest;
  }
  // Lengths differ by field: the version is cut to 32 characters and the license to 80. Tags given
  // as a plain string are ignored rather than taken as a single tag.
  const ThemeMeta cut = read_theme_meta({{"version", std::string(40, '1')}, {"codexVerified", "26.1"},
                                         {"license", std::string(90, 'l')}, {"tags", "a"}},
                                        dir);
  EXPECT_EQ(cut.version, std::string(32, '1'));
  EXPECT_EQ(cut.codex_verified, "26.1");
  EXPECT_EQ(cut.license, std::string(80, 'l'));
  EXPECT_TRUE(cut.tags.empty());
}

TEST(ThemeRules, IdsColoursMimesAndTexts) {
  for (const auto& [text, valid] : std::initializer_list<std::pair<std::string, bool>>{
           {"a", true}, {"0", true}, {"a-", true}, {"a--b", true}, {std::string(64, 'z'), true},
           {"", false}, {"-a", false}, {"A", false}, {"a_b", false}, {"a.b", false}, {"\xC3\xA9", false},
           {std::string(65, 'z'), false}}) {
    EXPECT_EQ(is_valid_theme_id(text), valid) << text;
  }
  // Only the last extension counts, and a leading dot alone does not start one: ".png" has no
  // type, but "..png" does. A trailing "/." still means the file before it, while "/.." does not.
  for (const auto& [path, mime] : std::initializer_list<std::pair<const char*, std::optional<std::string_view>>>{
           {"a.png", "image/png"}, {"d/a.JPG", "image/jpeg"}, {"a.jpeg", "image/jpeg"}, {"a.WebP", "image/webp"},
           {"a.mp4", "video/mp4"}, {"a.webm", "video/webm"}, {"a.gif", std::nullopt}, {".png", std::nullopt},
           {"..png", "image/png"}, {"png", std::nullopt}, {"a.png/..", std::nullopt}, {"a.png/.", "image/png"},
           {"a.tar.png", "image/png"}, {"a.png.txt", std::nullopt}}) {
    EXPECT_EQ(mime_for_path(path), mime) << path;
  }
  // Unicode spaces count as blank too, here a line separator and, in the next value, a no-break
  // space.
  const json blank = " \u2028 ";
  const json padded = "  abc\u00A0";
  const json number = 5;
  // A null pointer stands for an absent member and gives the default, as do blank text and a value
  // that is not a string.
  EXPECT_EQ(text_or_default(nullptr, "dflt", 2), "dflt");
  EXPECT_EQ(text_or_default(&blank, "dflt", 2), "dflt");
  // The limit applies to text from the manifest, not to the default: all 18 characters come back
  // despite the limit of 2.
  EXPECT_EQ(text_or_default(&number, "default is not cut", 2), "default is not cut");
  // Trimming comes before cutting; the other way round, the two leading spaces would use up the
  // limit and leave nothing.
  EXPECT_EQ(text_or_default(&padded, "", 2), "ab");
  EXPECT_EQ(cut_to_chars("\xE7\x9A\xAE\xE8\x82\xA4x", 2), "\xE7\x9A\xAE\xE8\x82\xA4");
}

TEST(LoadTheme, AssetsFollowLinksInsideTheFolder) {
  const fs::path root = tvq::testing::make_temp_dir("tvq-skin-load");
  SkinFolder skin(root / "skin");
  skin_with(with(minimal_manifest(), {{"assets", {{"logo", "logo.png"}}}}))(skin);
  skin.sized("real.png", 10);
  // Some systems or accounts may not create symbolic links, so a failure here skips the test
  // instead of failing it.
  if (!tvq::testing::make_symlink(skin / "real.png", skin / "logo.png", false)) {
    // Cleaned up first, because GTEST_SKIP returns from the test at once.
    fs::remove_all(root);
    GTEST_SKIP() << "symbolic links cannot be made here";
  }
  const auto loaded = load_theme(skin.dir());
  ASSERT_TRUE(loaded) << loaded.error().display();
  // The size has to be that of the file the link points to, not of the link itself.
  EXPECT_EQ(loaded->assets.at("logo").bytes, 10u);
  // Leaves the link dangling; it must then read as a missing file, with the same error text as an
  // asset that was never there.
  fs::remove(skin / "real.png");
  EXPECT_EQ(load_error(skin.dir()), "asset logo unreadable: " + os_text(std::errc::no_such_file_or_directory));
  fs::remove_all(root);
}

}  // namespace theme_load_test
