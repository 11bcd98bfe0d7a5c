/*
 * Tests the script built from a skin folder and the stamp that identifies its content. Skins are
 * written to a temporary folder, loaded and built, and the result is compared with expected text
 * made by hand and with reference_payload, a second, simpler construction of the same script.
 * Further tests change one input at a time to see whether the stamp follows, put placeholder names
 * and awkward characters into skin content, and check which error comes back for bad templates,
 * missing files and invalid UTF-8.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <set>

#include <fmt/ranges.h>

#include "codex-theme-engine/src/payload.h"
#include "codex-theme-engine/src/runtime_texts.h"
#include "codex-theme-engine/tests/skin_folder.h"
#include "common/sha256.h"
#include "testing/file_system.h"
#include "testing/sandbox.h"

namespace payload_test {

using namespace tvq::theme;
using tvq::theme::testing::minimal_manifest;
using tvq::theme::testing::SkinFolder;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Without TVQ_SOURCE_DIR the path is taken relative to the working directory, so the tests must
// then run from the source root.
fs::path source_path(std::string_view relative) {
  const char* source = std::getenv("TVQ_SOURCE_DIR");
  return fs::path(source ? source : ".") / relative;
}

// Counts occurrences that don't overlap, since the search resumes behind each match. The part must
// not be empty: an empty one matches without moving forward, and the loop would not end.
std::size_t count(std::string_view text, std::string_view part) {
  std::size_t found = 0;
  for (std::size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size())) ++found;
  return found;
}

// Resumes behind the inserted text, so a replacement that contains the searched text is not
// expanded again. The searched text must not be empty.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// A failure is recorded in the running test and gives an empty string, so the caller goes on to
// its own comparisons instead of reading a missing value.
std::string literal(std::string_view text) {
  auto made = payload_json(text);
  EXPECT_TRUE(made) << made.error().display();
  return made ? *made : std::string();
}

// The first entry must stay the composer helpers, because reference_payload picks it by index. The
// embedded runtime template holds each of these names exactly once.
const std::string_view placeholders[] = {
    "__CVY_COMPOSER_OVERFLOW_HELPERS__", "__CVY_CSS_JSON__",     "__CVY_THEME_JSON__", "__CVY_CHROME_JSON__",
    "__CVY_MOTION_JSON__",               "__CVY_VERSION_JSON__", "__CVY_STAMP_JSON__",
};

struct Reference {
  std::string script;
  std::string stamp;
};

// The straightforward reading of the build: whole-text replacements one
// after another. For content without placeholder names the builder must
// give exactly this.
Reference reference_payload(std::string_view id, const std::string& sheet, const std::optional<std::string>& chrome,
                            const std::string& theme_json, const std::string& motion_json,
                            const RuntimeTexts& runtime = embedded_runtime_texts()) {
  // The helpers go in before hashing, so a change to them changes the digest as well as the
  // script.
  const std::string first = replace_all(std::string(runtime.runtime_template), placeholders[0],
                                        composer_helpers_iife(runtime.composer_helpers));
  // The digest covers the raw texts, not their JSON literals, joined without separators. The
  // hardening CSS counts too, because it is part of the sheet.
  std::string digest = *tvq::common::sha1_hex(first + sheet + chrome.value_or("") + theme_json + motion_json);
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // plain char may hold.
  for (char& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  Reference made;
  // Only the first 12 of the 40 SHA-1 digits are kept, giving a form like 0.1.0:demo: followed by
  // 12 uppercase hex digits.
  made.stamp = fmt::format("0.1.0:{}:{}", id, digest.substr(0, 12));
  // Each replacement also searches the values inserted before it. A sheet that mentions
  // __CVY_CHROME_JSON__ would therefore receive the chrome text inside its own literal, which is
  // why this reference only holds for content without placeholder names.
  made.script = replace_all(first, "__CVY_CSS_JSON__", literal(sheet));
  made.script = replace_all(made.script, "__CVY_THEME_JSON__", theme_json);
  made.script = replace_all(made.script, "__CVY_CHROME_JSON__", chrome ? literal(*chrome) : "null");
  made.script = replace_all(made.script, "__CVY_MOTION_JSON__", motion_json);
  made.script = replace_all(made.script, "__CVY_VERSION_JSON__", "\"0.1.0\"");
  made.script = replace_all(made.script, "__CVY_STAMP_JSON__", literal(made.stamp));
  return made;
}

// ^0\.1\.0:{id}:[0-9A-F]{12}$ (std::regex trips GCC 12's warnings).
bool is_stamp_of(std::string_view stamp, std::string_view id) {
  const std::string prefix = fmt::format("0.1.0:{}:", id);
  // The length is checked before the digits are cut out. For id "demo" the prefix has 11
  // characters, so the stamp must have 23.
  if (!stamp.starts_with(prefix) || stamp.size() != prefix.size() + 12) return false;
  return std::ranges::all_of(stamp.substr(prefix.size()),
                             [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
}

// The asset variables go into the root rule, then the skin's own CSS, then the hardening CSS, so
// that at equal specificity the hardening rules win over the skin's. Doubled braces are fmt's
// escape for single ones. With no asset lines the rule still holds one empty line.
std::string sheet_of(std::string_view asset_lines, std::string_view css) {
  return fmt::format(":root.codex-vellumry {{\n{}\n}}\n\n{}\n\n{}", asset_lines, css, composer_hardening_text());
}

// The runtime's outer call as the script ends with it.
std::string outer_call(std::string_view css, std::string_view theme, std::string_view chrome, std::string_view motion) {
  // The doubled brace prints as one, so the text begins with "})(". Theme and motion are passed as
  // ready JSON, while css and chrome must already be literals, or null for a missing chrome.
  return fmt::format("}})({}, {}, {}, {})\n", css, theme, chrome, motion);
}

// GoogleTest creates a new fixture object for each test, so each test makes its own temporary
// folder and removes it afterwards.
class Payload : public ::testing::Test {
 protected:
  void TearDown() override { fs::remove_all(root_); }

  // A skin with two images, an intro video, chrome and manifest texts.
  SkinFolder demo(const std::string& folder = "demo") {
    // The folder name can be chosen, but the manifest id stays "demo".
    SkinFolder s(root_ / folder);
    json manifest = minimal_manifest("demo");
    // update adds these keys to the minimal manifest and overwrites those already there. The JSON
    // library reads a list of pairs that start with strings as an object, which is why the nested
    // braces become objects, not arrays.
    manifest.update({{"name", "Demo"},
                     {"description", "A skin"},
                     {"colors", {{"text", "#112233"}, {"accent", "#abc"}}},
                     {"strings", {{"title", "Hello"}}},
                     {"chrome", "chrome.html"},
                     {"assets", {{"logo", "img/logo.png"}, {"bg", "bg.jpg"}}},
                     {"motionAssets", {{"intro-video", "intro.webm"}}}});
    // The bytes of bg.jpg begin with a zero, so the string is given its length of 4; without it
    // the file would be empty.
    s.manifest(manifest)
        .text("theme.css", "body { color: red; }")
        .text("chrome.html", "<div class=\"c\">hi</div>")
        .text("img/logo.png", "abc")
        .text("bg.jpg", std::string("\0\xff\x10\x20", 4))
        .text("intro.webm", "vid");
    return s;
  }

  // A failed build is reported as a test failure and yields an empty payload, so later checks fail
  // plainly instead of reading a value that isn't there.
  ThemePayload build(const fs::path& dir) {
    auto payload = build_payload_for_theme_dir(dir);
    EXPECT_TRUE(payload) << payload.error().display();
    return payload ? std::move(*payload) : ThemePayload{};
  }

  fs::path root_ = tvq::testing::make_temp_dir("tvq-payload");
};

}  // namespace

TEST(RuntimeTexts, EmbeddedByteForByteWithoutCarriageReturns) {
  const std::pair<std::string_view, std::string_view> texts[] = {
      {"renderer-runtime.js", renderer_runtime_text()},
      {"composer-overflow.mjs", composer_overflow_text()},
      {"composer-hardening.css", composer_hardening_text()},
      {"settings-probe.js", settings_probe_text()},
  };
  for (const auto& [file, embedded] : texts) {
    // Compares the embedded texts with the source files themselves, so an edit under runtime must
    // reach the embedded copy before this passes.
    const std::string bytes = tvq::testing::read_file(source_path("codex-theme-engine/runtime") / file);
    // An empty file would match an empty embedded text, so that case is ruled out before
    // comparing.
    ASSERT_FALSE(bytes.empty()) << file;
    EXPECT_EQ(embedded, bytes) << file;
    EXPECT_EQ(embedded.find('\r'), std::string_view::npos) << file;
  }
  // The builder rejects a template in which a placeholder is absent or repeated, so the shipped
  // one is checked here for exactly one of each.
  for (const std::string_view name : placeholders) EXPECT_EQ(count(renderer_runtime_text(), name), 1u) << name;
  EXPECT_TRUE(composer_hardening_text().starts_with('\n') && composer_hardening_text().ends_with('\n'));
}

TEST(ComposerHelpers, ExportsBecomePlainFunctionsInsideOneCall) {
  // The comment line in this module shows that "export " is dropped wherever "export function"
  // stands, without parsing the script. The module's final newline plus the one the wrapper adds
  // give the blank line before the return.
  const std::string module = "// export function in a comment\nexport function a() {}\nconst x = 1;\nexport function b() {}\n";
  EXPECT_EQ(composer_helpers_iife(module),
            "(() => {\n// function in a comment\nfunction a() {}\nconst x = 1;\nfunction b() {}\n\n"
            "return { createComposerOverflowAnnotator, selectComposerSurfaces };\n})()");
  const std::string embedded = composer_helpers_iife();
  EXPECT_EQ(count(embedded, "export "), 0u);
  EXPECT_EQ(count(embedded, "function selectComposerSurfaces("), 1u);
  EXPECT_EQ(count(embedded, "function createComposerOverflowAnnotator("), 1u);
  // The size must balance exactly: two "export " prefixes of 7 characters each are gone, and only
  // the wrapper text is added. Text lost or added elsewhere would upset the sum.
  EXPECT_EQ(embedded.size(), composer_overflow_text().size() - 2 * std::string_view("export ").size() +
                                 std::string_view("(() => {\n\nreturn { createComposerOverflowAnnotator, "
                                                  "selectComposerSurfaces };\n})()")
                                     .size());
}

TEST(PayloadJson, StandardEscapesAndRawUnicode) {
  // Only quotes, backslashes and control characters below 0x20 are escaped here, with lowercase
  // hex digits. The slash, 0x7F, non-ASCII text and even "</script>" pass through as they are.
  const std::pair<std::string, std::string> cases[] = {
      {"", "\"\""},
      {"a\"b\\c/d", "\"a\\\"b\\\\c/d\""},
      {"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
      {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\x7f\""},
      {"é中😀</script>", "\"é中😀</script>\""},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(payload_json(text), expected) << text;
  // Invalid UTF-8 is an error here, unlike in package entry names, where such bytes are replaced.
  EXPECT_EQ(payload_json("ok \xff").error().display(), "theme package: payload serialize: text is not valid UTF-8");
}

TEST_F(Payload, FixtureSkinGolden) {
  const ThemePayload payload = build(demo().dir());
  // The variables come in name order, bg before logo, although demo() lists logo first. The media
  // type matches the file's extension, and the four bytes 00 FF 10 20 encode to AP8QIA==.
  const std::string lines =
      "  --cvy-asset-bg: url(\"data:image/jpeg;base64,AP8QIA==\");\n"
      "  --cvy-asset-logo: url(\"data:image/png;base64,YWJj\");";
  const std::string sheet = sheet_of(lines, "body { color: red; }");
  // Compared as text, so key order matters: the top-level keys have a fixed order, while colors
  // are sorted, accent before text. The chrome, assets and motionAssets entries of the manifest
  // don't appear in this object.
  const std::string theme =
      R"({"schemaVersion":2,"id":"demo","name":"Demo","description":"A skin",)"
      R"("colors":{"accent":"#abc","text":"#112233"},"strings":{"title":"Hello"}})";
  const std::string motion = R"({"intro-video":"data:video/webm;base64,dmlk"})";
  const std::string chrome = "<div class=\"c\">hi</div>";

  // Checking the arguments at the end first makes a wrong value easier to spot than a mismatch of
  // the whole script, which follows.
  EXPECT_TRUE(payload.script.ends_with(outer_call(literal(sheet), theme, literal(chrome), motion)));
  const Reference reference = reference_payload("demo", sheet, chrome, theme, motion);
  EXPECT_EQ(payload.stamp, reference.stamp);
  EXPECT_EQ(payload.script, reference.script);
  EXPECT_TRUE(is_stamp_of(payload.stamp, "demo")) << payload.stamp;
  EXPECT_EQ(count(payload.script, fmt::format("const STAMP = \"{}\";", payload.stamp)), 1u);
  EXPECT_EQ(count(payload.script, "const VERSION = \"0.1.0\";"), 1u);
  EXPECT_EQ(count(payload.script, "__CVY_"), 0u);
  EXPECT_EQ(payload.manifest.id, "demo");
  EXPECT_EQ(payload.manifest.name, "Demo");
  EXPECT_EQ(payload.script_bytes, payload.script.size());
  // Two images and the intro video; the chrome and CSS files are not counted.
  EXPECT_EQ(payload.asset_count, 3u);
}

TEST_F(Payload, BareSkinHasAnEmptyRootRuleNullChromeAndNoMotion) {
  SkinFolder s(root_ / "bare");
  s.manifest(minimal_manifest("bare")).text("theme.css", "a{}");
  const ThemePayload payload = build(s.dir());
  const std::string sheet = sheet_of("", "a{}");
  EXPECT_TRUE(sheet.starts_with(":root.codex-vellumry {\n\n}\n\na{}\n\n"));
  // Empty colors and strings are still written as {}, and the description as "", so the object has
  // the same keys for a bare skin as for a full one.
  const std::string theme = R"({"schemaVersion":2,"id":"bare","name":"bare","description":"","colors":{},"strings":{}})";
  EXPECT_TRUE(payload.script.ends_with(outer_call(literal(sheet), theme, "null", "{}")));
  // Nothing is hashed for the absent chrome.
  EXPECT_EQ(payload.stamp, reference_payload("bare", sheet, std::nullopt, theme, "{}").stamp);
  EXPECT_EQ(payload.asset_count, 0u);
}

TEST_F(Payload, SameSkinSameStampEveryChangeAnother) {
  const SkinFolder s = demo();
  const ThemePayload first = build(s.dir());
  const ThemePayload again = build(s.dir());
  EXPECT_EQ(again.stamp, first.stamp);
  EXPECT_EQ(again.script, first.script);

  // Reads the manifest from disk for each change, so edits made by earlier steps are kept.
  auto rewrite_manifest = [&](const std::function<void(json&)>& change) {
    json manifest = json::parse(tvq::testing::read_file(s / "theme.json"));
    change(manifest);
    tvq::testing::write_file(s / "theme.json", manifest.dump());
  };
  // The changes pile up on one folder and their order matters: the logo is rewritten under its
  // .png name before the rename, and the chrome text is edited before the chrome is dropped.
  const std::pair<std::string_view, std::function<void()>> changes[] = {
      {"asset byte", [&] { tvq::testing::write_file(s / "img/logo.png", "abd"); }},
      {"asset type",
       [&] {
         // The bytes stay the same; only the media type in the data URL can move the stamp.
         fs::rename(s / "img/logo.png", s / "img/logo.webp");
         rewrite_manifest([](json& m) { m["assets"]["logo"] = "img/logo.webp"; });
       }},
      {"motion byte", [&] { tvq::testing::write_file(s / "intro.webm", "vie"); }},
      {"css", [&] { tvq::testing::write_file(s / "theme.css", "body { color: blue; }"); }},
      {"chrome", [&] { tvq::testing::write_file(s / "chrome.html", "<div class=\"c\">ho</div>"); }},
      {"chrome dropped", [&] { rewrite_manifest([](json& m) { m.erase("chrome"); }); }},
      {"name", [&] { rewrite_manifest([](json& m) { m["name"] = "Demo 2"; }); }},
      {"description", [&] { rewrite_manifest([](json& m) { m["description"] = "Another"; }); }},
      {"color", [&] { rewrite_manifest([](json& m) { m["colors"]["text"] = "#112234"; }); }},
      {"string", [&] { rewrite_manifest([](json& m) { m["strings"]["title"] = "Hi"; }); }},
  };
  // The set holds the stamps seen so far, so each change must differ from every earlier state, not
  // just from the one before it.
  std::set<std::string> stamps{first.stamp};
  for (const auto& [what, change] : changes) {
    change();
    const ThemePayload changed = build(s.dir());
    EXPECT_TRUE(stamps.insert(changed.stamp).second) << what << " left the stamp at " << changed.stamp;
  }
  // Metadata and the native appearance section take no part.
  const std::string before = build(s.dir()).stamp;
  // These keys are loaded with the manifest but must not reach the hashed text, so the stamp has
  // to stay as it was.
  rewrite_manifest([](json& m) {
    m["version"] = "9.9.9";
    m["author"] = "Someone";
    m["codexTheme"] = {{"anything", true}};
  });
  EXPECT_EQ(build(s.dir()).stamp, before);
}

TEST_F(Payload, RuntimeTextChangesTheStamp) {
  auto theme = load_theme(demo().dir());
  ASSERT_TRUE(theme);
  const RuntimeTexts embedded = embedded_runtime_texts();
  const auto base = build_theme_payload(*theme, embedded);
  ASSERT_TRUE(base);
  // Calling without runtime texts must mean the embedded ones.
  EXPECT_EQ(base->stamp, build_theme_payload(*theme)->stamp);

  // One added character per text is enough. The template is hashed directly, the helpers after
  // they are inserted into it, and the hardening CSS as the tail of the sheet.
  const std::string runtime = std::string(embedded.runtime_template) + " ";
  const std::string helpers = std::string(embedded.composer_helpers) + "\n";
  const std::string hardening = std::string(embedded.composer_hardening) + "\n";
  const std::pair<std::string_view, RuntimeTexts> variants[] = {
      {"runtime", {runtime, embedded.composer_helpers, embedded.composer_hardening}},
      {"helpers", {embedded.runtime_template, helpers, embedded.composer_hardening}},
      {"hardening", {embedded.runtime_template, embedded.composer_helpers, hardening}},
  };
  for (const auto& [what, texts] : variants) {
    const auto changed = build_theme_payload(*theme, texts);
    ASSERT_TRUE(changed) << what;
    EXPECT_NE(changed->stamp, base->stamp) << what;
  }
}

TEST_F(Payload, MisshapenRuntimeTemplateIsAnError) {
  auto theme = load_theme(demo().dir());
  ASSERT_TRUE(theme);
  const RuntimeTexts embedded = embedded_runtime_texts();
  // One more stamp placeholder makes two, while the next template has none for the theme. Both
  // counts break the exactly-once rule, and the error must name the placeholder concerned.
  const std::string twice = std::string(embedded.runtime_template) + "__CVY_STAMP_JSON__";
  const std::string missing = replace_all(std::string(embedded.runtime_template), "__CVY_THEME_JSON__", "{}");
  for (const auto& [text, name] : {std::pair{twice, "__CVY_STAMP_JSON__"}, std::pair{missing, "__CVY_THEME_JSON__"}}) {
    const auto built = build_theme_payload(*theme, {text, embedded.composer_helpers, embedded.composer_hardening});
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().display(),
              fmt::format("theme package: payload serialize: runtime template must hold {} exactly once", name));
  }
}

TEST_F(Payload, AwkwardTextTravelsAsJsonLiterals) {
  // Mixes quotes, backslashes, line breaks, multi-byte characters, a closing script tag and
  // template-literal syntax, then sends them through the name, a string, the CSS and the chrome.
  const std::string awkward = "q\"uote \\back\\slash\nline\r\ntab\t é 中 😀 </script><!-- ${x} `tick`";
  SkinFolder s(root_ / "awkward");
  json manifest = minimal_manifest("awkward");
  manifest.update({{"chrome", "c.html"}, {"strings", {{"t", awkward}}}, {"name", awkward}});
  s.manifest(manifest).text("theme.css", awkward).text("c.html", awkward);
  const ThemePayload payload = build(s.dir());
  const std::string sheet = sheet_of("", awkward);
  // In this raw string \n, \r and \t are two characters each, as they must stand in the script.
  const std::string escaped =
      R"("q\"uote \\back\\slash\nline\r\ntab\t é 中 😀 </script><!-- ${x} `tick`")";
  EXPECT_EQ(literal(awkward), escaped);
  const std::string theme = fmt::format(
      R"({{"schemaVersion":2,"id":"awkward","name":{},"description":"","colors":{{}},"strings":{{"t":{}}}}})", escaped,
      escaped);
  EXPECT_TRUE(payload.script.ends_with(outer_call(literal(sheet), theme, escaped, "{}")));
  // The text holds no placeholder name, so the reference's successive replacements are still exact
  // here.
  EXPECT_EQ(payload.script, reference_payload("awkward", sheet, awkward, theme, "{}").script);
  EXPECT_EQ(payload.script_bytes, payload.script.size());  // bytes, not characters
}

TEST_F(Payload, PlaceholderNamesInSkinContentStayText) {
  // One text with all the placeholder names, put into the CSS, the chrome, the description and a
  // string. The builder must fill only the template's own placeholders and leave these copies
  // alone.
  const std::string every = fmt::format("{}", fmt::join(placeholders, " "));
  SkinFolder s(root_ / "sly");
  json manifest = minimal_manifest("sly");
  manifest.update({{"chrome", "c.html"}, {"strings", {{"t", every}}}, {"description", every}});
  s.manifest(manifest).text("theme.css", every).text("c.html", every);
  const ThemePayload payload = build(s.dir());

  const std::string sheet = sheet_of("", every);
  const std::string theme = fmt::format(
      R"({{"schemaVersion":2,"id":"sly","name":"sly","description":{},"colors":{{}},"strings":{{"t":{}}}}})",
      literal(every), literal(every));
  EXPECT_TRUE(payload.script.ends_with(outer_call(literal(sheet), theme, literal(every), "{}")));
  // Four values hold each name: the CSS, the chrome and two manifest texts.
  for (const std::string_view name : placeholders) EXPECT_EQ(count(payload.script, name), 4u) << name;
  EXPECT_EQ(count(payload.script, "const VERSION = \"0.1.0\";"), 1u);
  EXPECT_EQ(count(payload.script, fmt::format("const STAMP = \"{}\";", payload.stamp)), 1u);
  // The stamps still agree, because the reference hashes the raw texts before it replaces anything
  // other than the helpers in the template.
  EXPECT_EQ(payload.stamp, reference_payload("sly", sheet, every, theme, "{}").stamp);
  // Replacing over inserted text would have spliced the chrome's value into the CSS.
  EXPECT_NE(payload.script, reference_payload("sly", sheet, every, theme, "{}").script);
}

TEST_F(Payload, FailuresComeBackUnchangedOrNamed) {
  const fs::path missing = root_ / "missing";
  // Compares the whole error, so a loading failure must pass through the build without being
  // reworded.
  EXPECT_EQ(build_payload_for_theme_dir(missing).error(), load_theme(missing).error());

  const SkinFolder s = demo();
  auto theme = load_theme(s.dir());
  ASSERT_TRUE(theme);
  // The system's wording differs between platforms, so it is fetched at run time instead of being
  // written into the expected text.
  const auto os_missing = std::make_error_code(std::errc::no_such_file_or_directory).message();
  // The theme is already loaded when the file goes, which shows that asset bytes are read during
  // the build, not by load_theme.
  fs::remove(s / "intro.webm");
  EXPECT_EQ(build_theme_payload(*theme).error().display(),
            "theme package: motion asset intro-video unreadable: " + os_missing);
  // The video is still missing, yet the error now names bg, so images are read before motion
  // assets.
  fs::remove(s / "bg.jpg");
  EXPECT_EQ(build_theme_payload(*theme).error().display(), "theme package: asset bg unreadable: " + os_missing);

  // Texts that are not UTF-8 cannot reach the page; only a caller that
  // skipped the loader could hand them over.
  theme->assets.clear();
  // The deleted files are still listed in the loaded theme, and their read errors could hide the
  // text errors tested next.
  theme->motion_assets.clear();
  // 0xC3 opens a two-byte sequence, but "(" cannot continue it, so the text is invalid UTF-8.
  const std::string bad = "a\xc3(";
  // The error names the step that met the bad text: the name fails as part of the config, the CSS
  // as payload and the chrome under its own step.
  const std::pair<std::function<void(LoadedTheme&)>, std::string_view> cases[] = {
      {[&](LoadedTheme& t) { t.manifest.name = bad; }, "config serialize"},
      {[&](LoadedTheme& t) { t.css = bad; }, "payload serialize"},
      {[&](LoadedTheme& t) { t.chrome = bad; }, "chrome serialize"},
  };
  for (const auto& [spoil, step] : cases) {
    // Each case spoils its own copy; otherwise the bad name from the first would still be there in
    // the next and could fail first.
    LoadedTheme spoiled = *theme;
    spoil(spoiled);
    const auto built = build_theme_payload(std::move(spoiled));
    ASSERT_FALSE(built) << step;
    EXPECT_EQ(built.error().display(), fmt::format("theme package: {}: text is not valid UTF-8", step));
  }
}

}  // namespace payload_test
