// Sorvane packages converted in place, driven with a stand-in codec so the
// order of attempts, every failure and the written files are checked on both
// builds; the real codec's own tests are in sorvane_background_test.cpp.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <tuple>

#include "codex-theme-engine/src/relative_path.h"
#include "codex-theme-engine/src/sorvane.h"
#include "codex-theme-engine/src/theme.h"
#include "codex-theme-engine/tests/skin_folder.h"
#include "testing/sandbox.h"

namespace sorvane_test {

using namespace tvq::theme;
using nlohmann::json;
using tvq::theme::testing::SkinFolder;
namespace fs = std::filesystem;

namespace {

using Attempt = std::tuple<std::uint32_t, std::uint32_t, int>;  // width, height, quality

// "IMG {w} {h}" decodes to a black picture of that size; anything else is
// refused. The encoder gives `size(attempt)` bytes and records the attempt.
struct StandInCodec {
  // Kept in call order and across conversions, so a test that counts attempts clears it before
  // converting again.
  std::vector<Attempt> attempts;
  std::function<std::expected<std::size_t, std::string>(const Attempt&)> size = [](const Attempt&) {
    return std::size_t{1000};
  };

  ImageCodec codec() {
    return {[](std::span<const std::uint8_t> bytes) -> std::expected<Image, std::string> {
              const std::string text(bytes.begin(), bytes.end());
              unsigned width = 0, height = 0;
              if (std::sscanf(text.c_str(), "IMG %u %u", &width, &height) != 2) return std::unexpected("not an image");
              return Image{width, height, 3, std::vector<std::uint8_t>(std::size_t{width} * height * 3)};
            },
            [this](const Image& image, int quality) -> std::expected<std::string, std::string> {
              // Recorded before the size is asked for, so an attempt that fails is counted too.
              attempts.emplace_back(image.width, image.height, quality);
              // A picture whose width or height was changed without its pixels fails here.
              EXPECT_EQ(image.pixels.size(), std::size_t{image.width} * image.height * image.channels);
              auto bytes = size(attempts.back());
              if (!bytes) return std::unexpected(bytes.error());
              return std::string(*bytes, 'j');
            }};
  }
};

// Rebuilds the expected order, widths on the outside and qualities inside. For 2000 by 1000 the
// first width, 1920, gives 960 rows and the next, 1600, gives 800.
std::vector<Attempt> every_attempt(std::uint32_t source_width, std::uint32_t source_height) {
  std::vector<Attempt> all;
  for (const auto width : sorvane_background_widths) {
    // A source narrower than the listed width stays at its own width, so 800 by 600 gives the same
    // five entries once for each width.
    const std::uint32_t w = std::min(width, source_width);
    for (const int quality : sorvane_jpeg_qualities) {
      // At the source's own width the height is taken as it is, with no scaling.
      all.emplace_back(w, w == source_width ? source_height : scaled_height(source_width, source_height, w), quality);
    }
  }
  return all;
}

// "a-a-a...": what `count` capitals become.
std::string hyphenated(int count, char letter) {
  // The result has 2 * count - 1 bytes: a count of 3 gives a-a-a, 5 bytes long, and 32 gives 63.
  std::string key(1, letter);
  for (int i = 1; i < count; ++i) key.append(1, '-').append(1, letter);
  return key;
}

// The message text can differ between systems, so it is asked for instead of being written out.
std::string os_text(std::errc code) { return std::make_error_code(code).message(); }

class SorvaneFolder : public ::testing::Test {
 protected:
  void TearDown() override { fs::remove_all(root_); }

  // Declaration order matters: staging_ is built from root_ and folder_ from staging_, and
  // building folder_ also creates the directory.
  fs::path root_ = tvq::testing::make_temp_dir("tvq-sorvane");
  fs::path staging_ = root_ / "staging";
  SkinFolder folder_{staging_};
  StandInCodec stand_in_;
};

}  // namespace

TEST(SorvaneBackground, ScaledHeightRoundsHalvesAwayFromZero) {
  EXPECT_EQ(scaled_height(3000, 2000, 1920), 1280u);
  EXPECT_EQ(scaled_height(4, 3, 2), 2u);     // 1.5 rounds up
  EXPECT_EQ(scaled_height(8, 3, 4), 2u);     // 1.5 rounds up
  EXPECT_EQ(scaled_height(8, 5, 4), 3u);     // 2.5 rounds up
  // 1024 / 3000 is about 0.34 and would round to 0, which is no picture.
  EXPECT_EQ(scaled_height(3000, 1, 1024), 1u);  // never below one row
  // 1920000 / 1921 is about 999.48, so it rounds down.
  EXPECT_EQ(scaled_height(1921, 1000, 1920), 999u);
}

TEST_F(SorvaneFolder, AttemptsGoWidthByWidthQualityByQuality) {
  folder_.text("big.png", "IMG 2000 1000").text("narrow.png", "IMG 800 600");
  // Makes a size function in which one width and quality pair gives exactly the cap and the others
  // one byte more. The inner function copies both values, as it is called after first_fits has
  // returned.
  const auto first_fits = [](std::uint32_t width, int quality) {
    return [=](const Attempt& a) -> std::expected<std::size_t, std::string> {
      return std::get<0>(a) == width && std::get<2>(a) == quality ? sorvane_background_max_bytes
                                                                  : sorvane_background_max_bytes + 1;
    };
  };

  // Every 1920 attempt too large, (1600, 82) fits exactly at the cap.
  stand_in_.size = first_fits(1600, 82);
  auto jpeg = convert_sorvane_background(staging_ / "big.png", stand_in_.codec());
  ASSERT_TRUE(jpeg) << jpeg.error().display();
  EXPECT_EQ(jpeg->size(), sorvane_background_max_bytes);
  auto expected = every_attempt(2000, 1000);
  // The five qualities at 1920 and then the first at 1600, so the search must stop at the first
  // result that fits.
  expected.resize(6);
  EXPECT_EQ(stand_in_.attempts, expected);
  EXPECT_EQ(stand_in_.attempts.back(), Attempt(1600, 800, 82));

  // Nothing fits: all 25, then the size message.
  stand_in_.attempts.clear();
  // No attempt has width 0, so each result is one byte too large.
  stand_in_.size = first_fits(0, 0);
  jpeg = convert_sorvane_background(staging_ / "big.png", stand_in_.codec());
  ASSERT_FALSE(jpeg);
  EXPECT_EQ(jpeg.error().display(), "theme package: Sorvane 背景转换后仍超过 Manager 主题资源上限");
  EXPECT_EQ(stand_in_.attempts, every_attempt(2000, 1000));

  // A narrow picture is never enlarged: its own size, five qualities, five times.
  stand_in_.attempts.clear();
  jpeg = convert_sorvane_background(staging_ / "narrow.png", stand_in_.codec());
  ASSERT_FALSE(jpeg);
  ASSERT_EQ(stand_in_.attempts.size(), 25u);
  EXPECT_EQ(stand_in_.attempts, every_attempt(800, 600));

  // An encoder failure ends it at once.
  stand_in_.attempts.clear();
  // An encoder error is not treated like a result that is too large: no smaller width or other
  // quality is tried after it.
  stand_in_.size = [](const Attempt&) -> std::expected<std::size_t, std::string> { return std::unexpected("boom"); };
  jpeg = convert_sorvane_background(staging_ / "big.png", stand_in_.codec());
  ASSERT_FALSE(jpeg);
  EXPECT_EQ(jpeg.error().message, "转换 Sorvane 背景失败: boom");
  EXPECT_EQ(stand_in_.attempts.size(), 1u);
}

TEST(SorvaneColors, KeysBecomeNativeColourKeys) {
  // A capital becomes a hyphen and the small letter, without the hyphen when it is the first
  // character; small letters, digits and hyphens stay, and the other characters here are dropped.
  // In _Main the underscore is dropped but still counts as the first character, so M gives -m. A
  // key left empty, one over 64 bytes after conversion, and a value that is not a string are left
  // out. For two keys that end up equal, byte order decides: 2 is below the underscore, so bg_2
  // comes after bg2 and its value stays.
  const struct {
    json colors;
    json expected;
  } cases[] = {
      {json{{"background", "#000"}}, json{{"background", "#000"}}},
      {json{{"textMuted", "#111"}}, json{{"text-muted", "#111"}}},
      {json{{"Accent", "#222"}}, json{{"accent", "#222"}}},
      {json{{"ABC", "#333"}}, json{{"a-b-c", "#333"}}},
      {json{{"bg_2", "#444"}}, json{{"bg2", "#444"}}},
      {json{{"_Main", "#555"}}, json{{"-main", "#555"}}},
      {json{{"x y.z", " #666 "}}, json{{"xyz", " #666 "}}},  // values are copied untrimmed
      {json{{"_ .é", "#777"}}, json::object()},
      {json{{"number", 5}, {"null", nullptr}, {"list", json::array()}}, json::object()},
      {json{{std::string(64, 'a'), "#888"}, {std::string(65, 'b'), "#999"}}, json{{std::string(64, 'a'), "#888"}}},
      // 32 capitals give 63 bytes, 33 give 65.
      {json{{std::string(32, 'A'), "#aaa"}, {std::string(33, 'B'), "#bbb"}},
       json{{hyphenated(32, 'a'), "#aaa"}}},
      // Two source keys giving one key: the later in source byte order wins.
      {json{{"bg_2", "#later"}, {"bg2", "#earlier"}}, json{{"bg2", "#later"}}},
      {json{{"bgTwo", "#later"}, {"bg-two", "#earlier"}}, json{{"bg-two", "#later"}}},
      {json::array({1}), json::object()},
      {json("text"), json::object()},
  };
  for (const auto& c : cases) EXPECT_EQ(convert_sorvane_colors(&c.colors), c.expected) << c.colors.dump();
  EXPECT_EQ(convert_sorvane_colors(nullptr), json::object());
}

namespace {

// Adjacent literals are joined, so the three pieces of the body background form one line of CSS;
// only a piece with a newline escape ends a line.
const std::string fixed_css =
    "html.codex-vellumry { color-scheme: dark; }\n"
    "html.codex-vellumry body {\n"
    "  background: linear-gradient(90deg, color-mix(in srgb, var(--cvy-color-background) 86%, transparent), "
    "color-mix(in srgb, var(--cvy-color-background) 48%, transparent)), var(--cvy-asset-background) center / cover "
    "no-repeat fixed, var(--cvy-color-background) !important;\n"
    "  color: var(--cvy-color-text) !important;\n"
    "}\n"
    "html.codex-vellumry .app-theme { background: transparent !important; }\n"
    "html.codex-vellumry .app-shell-left-panel {\n"
    "  background: color-mix(in srgb, var(--cvy-color-panel) 90%, transparent) !important;\n"
    "  border-right: 1px solid var(--cvy-color-line) !important;\n"
    "  backdrop-filter: blur(18px) saturate(1.08);\n"
    "}\n"
    "html.codex-vellumry :is(main.main-surface, div.main-surface) {\n"
    "  background: color-mix(in srgb, var(--cvy-color-background) 38%, transparent) !important;\n"
    "}\n"
    "html.codex-vellumry :is(input, textarea, [contenteditable=\"true\"], [role=\"dialog\"]) {\n"
    "  background-color: color-mix(in srgb, var(--cvy-color-panel) 86%, transparent) !important;\n"
    "  border-color: var(--cvy-color-line) !important;\n"
    "  color: var(--cvy-color-text) !important;\n"
    "}\n"
    "html.codex-vellumry :is(button, [role=\"button\"]):hover {\n"
    "  background-color: color-mix(in srgb, var(--cvy-color-accent) 16%, transparent) !important;\n"
    "}\n"
    "html.codex-vellumry :is(button, input, textarea, [contenteditable=\"true\"]):focus-visible {\n"
    "  outline: 2px solid var(--cvy-color-accent) !important;\n"
    "  outline-offset: 2px;\n"
    "}\n";

// This is what an image and nothing else gives: the other values are defaults, and the name, also
// used in the description, falls back to the id. Keys are sorted, each level is indented by two
// spaces, and no newline ends the file.
const std::string minimal_manifest_golden = R"({
  "appearance": "dual",
  "assets": {
    "background": "assets/background.jpg"
  },
  "author": "Sorvane 社区作者",
  "category": "sorvane-community",
  "colors": {},
  "description": "来源于 Sorvane 社区的主题：sorvane-theme",
  "id": "sorvane-theme",
  "license": "未声明",
  "name": "sorvane-theme",
  "previews": [
    "previews/home.jpg"
  ],
  "schemaVersion": 2,
  "tags": [
    "sorvane",
    "community"
  ],
  "version": "0.0.0"
})";

}  // namespace

TEST(SorvaneCss, FixedSheetByteExact) {
  const std::string css = sorvane_theme_css();
  EXPECT_EQ(css, fixed_css);
  EXPECT_EQ(css.size(), 1449u);
  EXPECT_EQ(std::count(css.begin(), css.end(), '\n'), 26);
}

TEST_F(SorvaneFolder, WritesANativeSkinThatLoads) {
  // The broken manifest.json must not stop the conversion: it is treated as if it were absent, so
  // the golden values are all defaults.
  folder_.text("bg.png", "IMG 640 400").text("theme.css", "body { color: red }").text("manifest.json", "{broken");
  folder_.text("theme.json", R"({"schemaVersion":1,"image":"bg.png"})");
  ASSERT_TRUE(convert_sorvane_package(staging_, json{{"schemaVersion", 1}, {"image", "bg.png"}}, stand_in_.codec()));

  EXPECT_EQ(tvq::testing::read_file(staging_ / "theme.json"), minimal_manifest_golden);
  EXPECT_EQ(tvq::testing::read_file(staging_ / "theme.css"), fixed_css);  // the package's own is replaced
  const std::string background = tvq::testing::read_file(staging_ / "assets" / "background.jpg");
  EXPECT_EQ(background, std::string(1000, 'j'));
  EXPECT_EQ(tvq::testing::read_file(staging_ / "previews" / "home.jpg"), background);
  // Nothing of the package is deleted.
  EXPECT_EQ(tvq::testing::read_file(staging_ / "bg.png"), "IMG 640 400");
  EXPECT_EQ(tvq::testing::read_file(staging_ / "manifest.json"), "{broken");

  const auto loaded = load_theme(staging_);
  ASSERT_TRUE(loaded) << loaded.error().display();
  EXPECT_EQ(loaded->manifest.id, "sorvane-theme");
  EXPECT_EQ(loaded->css, fixed_css);
  // The written bytes are only the letter j, so the type cannot come from the content.
  EXPECT_EQ(loaded->assets.at("background").mime, "image/jpeg");
  EXPECT_FALSE(loaded->chrome);
  EXPECT_FALSE(loaded->codex_theme);
  EXPECT_TRUE(loaded->motion_assets.empty());
}

TEST_F(SorvaneFolder, ManifestValuesComeFromBothFiles) {
  folder_.text("images/bg.webp", "IMG 10 10");
  // Each case lists just the members it is about; defaults show up where a value is missing or has
  // the wrong type. The first case has publisher twice and the later one counts, so the author is
  // Bo and not Ana. Dark with a capital is not a known appearance and gives dual, while an id
  // keeps its capitals.
  const struct {
    std::string name;
    json sorvane;
    std::optional<std::string> manifest_json;  // nothing: no manifest.json
    json expected;                              // members of the written theme.json
  } cases[] = {
      {"everything given",
       {{"id", "dusk"}, {"name", "黄昏"}, {"appearance", "dark"}, {"colors", {{"panelBg", "#101010"}}}},
       R"({"publisher":{"displayName":"Ana"},"license":"MIT","version":"1.2.0","publisher":{"displayName":"Bo"}})",
       {{"id", "dusk"}, {"name", "黄昏"}, {"appearance", "dark"}, {"author", "Bo"}, {"license", "MIT"},
        {"version", "1.2.0"}, {"description", "来源于 Sorvane 社区的主题：黄昏"},
        {"colors", {{"panel-bg", "#101010"}}}}},
      {"name falls back to the id", {{"id", "Upper"}, {"appearance", "light"}}, std::nullopt,
       {{"id", "Upper"}, {"name", "Upper"}, {"appearance", "light"}, {"description", "来源于 Sorvane 社区的主题：Upper"}}},
      {"only strings count",
       {{"id", 7}, {"name", json::array()}, {"appearance", "Dark"}, {"colors", "#fff"}},
       R"({"publisher":{"displayName":5},"license":null,"version":2})",
       {{"id", "sorvane-theme"}, {"name", "sorvane-theme"}, {"appearance", "dual"}, {"author", "Sorvane 社区作者"},
        {"license", "未声明"}, {"version", "0.0.0"}, {"colors", json::object()}}},
      {"publisher not an object", {{"appearance", 1}}, R"({"publisher":"Ana"})",
       {{"author", "Sorvane 社区作者"}, {"appearance", "dual"}}},
      {"manifest with a byte-order mark counts as absent", json::object(), "\xEF\xBB\xBF{\"license\":\"MIT\"}",
       {{"license", "未声明"}}},
  };
  for (const auto& c : cases) {
    // The cases share one folder, so the manifest of the case before has to go; removing a file
    // that is not there is no error.
    fs::remove(staging_ / "manifest.json");
    if (c.manifest_json) folder_.text("manifest.json", *c.manifest_json);
    json sorvane = c.sorvane;
    sorvane["image"] = "images/bg.webp";
    ASSERT_TRUE(convert_sorvane_package(staging_, sorvane, stand_in_.codec())) << c.name;
    const auto written = json::parse(tvq::testing::read_file(staging_ / "theme.json"));
    for (const auto& [key, value] : c.expected.items()) EXPECT_EQ(written.at(key), value) << c.name << " " << key;
    // Thirteen members are expected in every case, as in the golden manifest, so a default is
    // written out and not left away.
    EXPECT_EQ(written.size(), 13u) << c.name;
  }
}

TEST_F(SorvaneFolder, EveryFailureInStepOrder) {
  // The cases follow the steps: the image member, its path, reading, decoding, the two folders,
  // the two pictures, theme.json and theme.css. A file placed where a folder has to be made, or a
  // folder where a file has to be written, makes one step fail after the earlier ones succeeded.
  // An empty image passes the path check and fails only when the package root is read as a file.
  const struct {
    std::string name;
    json image;  // null: no image member
    std::function<void(SkinFolder&)> arrange;
    std::string message;  // whole message, or its fixed start when it ends in the system's text
  } cases[] = {
      {"image missing", nullptr, {}, "Sorvane theme.json 缺少 image"},
      {"image a number", 5, {}, "Sorvane theme.json 缺少 image"},
      {"leading ./", "./bg.png", {}, "Sorvane image 路径不安全"},
      {"leading ../", "../bg.png", {}, "Sorvane image 路径不安全"},
      {"inner ..", "images/../bg.png", {}, "Sorvane image 路径不安全"},
      {"absolute", "/bg.png", {}, "Sorvane image 路径不安全"},
      {"drive", "C:\\bg.png", {}, "Sorvane image 路径不安全"},
      {"drive relative", "C:bg.png", {}, "Sorvane image 路径不安全"},
      {"unc", "\\\\server\\share\\bg.png", {}, "Sorvane image 路径不安全"},
      {"empty names the package root", "", {}, "读取 Sorvane 背景失败: " + os_text(std::errc::is_a_directory)},
      {"missing file", "gone.png", {}, "读取 Sorvane 背景失败: " + os_text(std::errc::no_such_file_or_directory)},
      {"not an image", "notes.txt", {}, "解码 Sorvane 背景失败: not an image"},
      {"assets is a file", "bg.png", [](auto& f) { f.text("assets", "x"); }, "创建 Sorvane assets 失败: "},
      {"previews is a file", "bg.png", [](auto& f) { f.text("previews", "x"); }, "创建 Sorvane previews 失败: "},
      {"background is a folder", "bg.png", [](auto& f) { f.folder("assets/background.jpg"); },
       "写入 Sorvane 背景失败: "},
      {"preview is a folder", "bg.png", [](auto& f) { f.folder("previews/home.jpg"); }, "写入 Sorvane 预览失败: "},
      {"theme.json is a folder", "bg.png", [](auto& f) { f.folder("theme.json"); }, "写入 Manager 主题配置失败: "},
      {"theme.css is a folder", "bg.png", [](auto& f) { f.folder("theme.css"); }, "写入 Manager 主题样式失败: "},
  };
  for (const auto& c : cases) {
    // Starts from an empty folder, as the blocking file or folder and the output of the case
    // before could change which step fails first.
    fs::remove_all(staging_);
    SkinFolder folder(staging_);
    folder.text("bg.png", "IMG 20 10").text("notes.txt", "hello");
    // An empty function must not be called; it means the two files are enough for the case.
    if (c.arrange) c.arrange(folder);
    json sorvane = {{"schemaVersion", 1}};
    if (!c.image.is_null()) sorvane["image"] = c.image;
    const auto converted = convert_sorvane_package(staging_, sorvane, stand_in_.codec());
    ASSERT_FALSE(converted) << c.name;
    EXPECT_EQ(converted.error().kind, ThemeEngineError::Kind::ThemePackage) << c.name;
    const std::string& message = converted.error().message;
    // A message ending in a colon and a space is only the fixed start. The system's text after it
    // is not compared, but it must not be empty.
    if (c.message.ends_with(": ")) {
      EXPECT_TRUE(message.starts_with(c.message) && message.size() > c.message.size()) << c.name << ": " << message;
    } else {
      EXPECT_EQ(message, c.message) << c.name;
    }
  }
}

TEST_F(SorvaneFolder, ATextThatIsNotUtf8IsNeverWritten) {
  folder_.text("bg.png", "IMG 20 10");
  // The byte FF occurs in no UTF-8 text, so this name cannot go into the JSON. The folder has no
  // theme.json before the call, so one found afterwards could only have been written by the
  // conversion.
  const auto converted =
      convert_sorvane_package(staging_, json{{"image", "bg.png"}, {"name", "bad\xff"}}, stand_in_.codec());
  ASSERT_FALSE(converted);
  EXPECT_EQ(converted.error().message, "生成 Manager 主题配置失败: stream did not contain valid UTF-8");
  EXPECT_FALSE(fs::exists(staging_ / "theme.json"));
}

}  // namespace sorvane_test
