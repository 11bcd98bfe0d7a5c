/*
 * Checks validation of the codexTheme section and the JSON built from a validated variant. Nearly
 * every case starts from one valid section, changes a single place through a JSON pointer, and
 * compares the complete error text, so an extra, missing or reordered problem fails. The remaining
 * tests cover the contrast arithmetic at its limits, the typed values that come out of a
 * successful validation, and the exact serialised form handed on by chrome_theme_json.
 */
#include <gtest/gtest.h>

#include <functional>

#include <fmt/format.h>
#include <string>

#include "codex-theme-engine/src/codex_theme.h"
#include "records/json_text_reader.h"

namespace codex_theme_test {

using namespace tvq::theme;
using nlohmann::json;

namespace {

// Parsed by our reader, which keeps 50.0 and 1e2 floats and 50 an integer.
json parse(std::string_view text) { return tvq::records::parse_json_text(text).value(); }

// Black ink on a white surface gives the highest possible contrast, 21:1, so changing another
// field never adds a contrast problem by accident. The null ui font covers the "no font chosen"
// form within a valid variant.
json good_variant() {
  return parse(R"({"accent":"#3366FF","ink":"#000000","surface":"#ffffff","contrast":50,"opaqueWindows":false,
    "fonts":{"code":"JetBrains Mono","ui":null},
    "semanticColors":{"diffAdded":"#00aa00","diffRemoved":"#aa0000","skill":"#123456"}})");
}

json good_section() {
  // A braced list whose items are all pairs starting with a string becomes a JSON object, so
  // codeThemeIds is an object with two keys here, not an array of arrays.
  json section = {{"appearanceTheme", "dark"}, {"dark", good_variant()}, {"light", good_variant()},
                  {"codeThemeIds", {{"dark", "one-dark"}, {"light", "github_light.v2"}}}};
  return section;
}

// The good section with one change at a JSON pointer (null: remove).
json changed(const std::string& pointer, const json& value, bool remove = false) {
  json section = good_section();
  if (remove) {
    // Removal needs the parent object and the last key: "/light/accent" splits into "/light" and
    // "accent". Setting the value to null instead would test a present null, which is a different
    // case from an absent key.
    const json::json_pointer at(pointer);
    section[at.parent_pointer()].erase(at.back());
  } else {
    // Indexing by pointer creates a missing last key, which is how the rows with "/extra" add
    // unknown members.
    section[json::json_pointer(pointer)] = value;
  }
  return section;
}

// An empty string means the section is valid. The last two parameters are in the opposite order to
// those of validate_codex_theme, because the tests change require_ids more often than the minimum.
std::string problem_of(const json& section, bool require_ids = true, double min_contrast = 4.5) {
  const auto result = validate_codex_theme(section, min_contrast, require_ids);
  return result ? std::string() : result.error().display();
}

// One channel value is written three times as two hex digits: 0x76 gives "#767676".
std::string grey(int channel) { return fmt::format("#{0:02x}{0:02x}{0:02x}", channel); }

}  // namespace

// Problems are listed in a fixed order and joined with "; ": appearanceTheme, dark, light, then
// codeThemeIds. A section that is not an object gives a single message of its own, without the
// "invalid codexTheme" prefix.
TEST(ValidateCodexTheme, ProblemsInCheckOrder) {
  const std::string invalid = "theme package: invalid codexTheme: ";
  const std::string font_problem =
      "codexTheme.dark.fonts.ui must be null or a non-empty string up to 240 characters";
  std::string font240, font241;
  // Each of these characters takes three bytes in UTF-8, so font240 is 720 bytes long and still
  // valid. The limit counts characters, not bytes, and one more ASCII letter exceeds it.
  for (int i = 0; i < 240; ++i) font240 += "\xE5\xAD\x97";  // 字
  font241 = font240 + "x";
  // The rows sit on both sides of each limit. On the white surface, ink #767676 reaches about
  // 4.54:1 and passes, while #777777 reaches 4.48:1 and fails. With require_ids false,
  // codeThemeIds may be missing or not an object at all, but an object that is present is still
  // checked in full, so one holding just "dark" reports the missing "light". Unknown keys are
  // accepted at every level tried.
  const struct {
    json section;
    bool require_ids;
    std::string problem;  // empty: valid
  } rows[] = {
      {good_section(), true, ""},
      {json("text"), true, "theme package: codexTheme must be an object"},
      {json::array(), true, "theme package: codexTheme must be an object"},
      {json::object(), true,
       invalid + "codexTheme.appearanceTheme must be dark, light, or system; codexTheme.dark must be an object; "
                 "codexTheme.light must be an object; codexTheme.codeThemeIds must be an object"},
      {json::object(), false,
       invalid + "codexTheme.appearanceTheme must be dark, light, or system; codexTheme.dark must be an object; "
                 "codexTheme.light must be an object"},
      {changed("/appearanceTheme", "Dark"), true, invalid + "codexTheme.appearanceTheme must be dark, light, or system"},
      {changed("/appearanceTheme", " dark"), true, invalid + "codexTheme.appearanceTheme must be dark, light, or system"},
      {changed("/appearanceTheme", "system"), true, ""},
      {changed("/appearanceTheme", "light"), true, ""},
      {changed("/dark/accent", "#abcdef"), true, ""},
      {changed("/dark/accent", "#abc"), true, invalid + "codexTheme.dark.accent must be #RRGGBB"},
      {changed("/dark/accent", "abcdef0"), true, invalid + "codexTheme.dark.accent must be #RRGGBB"},
      {changed("/dark/accent", "#abcdeg"), true, invalid + "codexTheme.dark.accent must be #RRGGBB"},
      {changed("/dark/accent", "#abcdef "), true, invalid + "codexTheme.dark.accent must be #RRGGBB"},
      {changed("/dark/accent", 5), true, invalid + "codexTheme.dark.accent must be #RRGGBB"},
      {changed("/light/accent", nullptr, true), true, invalid + "codexTheme.light.accent must be #RRGGBB"},
      {changed("/dark/contrast", 0), true, ""},
      {changed("/dark/contrast", 100), true, ""},
      {changed("/dark/contrast", -1), true, invalid + "codexTheme.dark.contrast must be an integer from 0 to 100"},
      {changed("/dark/contrast", 101), true, invalid + "codexTheme.dark.contrast must be an integer from 0 to 100"},
      {changed("/dark/contrast", parse("50.5")), true,
       invalid + "codexTheme.dark.contrast must be an integer from 0 to 100"},
      {changed("/dark/contrast", parse("50.0")), true,
       invalid + "codexTheme.dark.contrast must be an integer from 0 to 100"},
      {changed("/dark/contrast", parse("1e2")), true,
       invalid + "codexTheme.dark.contrast must be an integer from 0 to 100"},
      {changed("/dark/contrast", "50"), true, invalid + "codexTheme.dark.contrast must be an integer from 0 to 100"},
      {changed("/dark/opaqueWindows", "true"), true, invalid + "codexTheme.dark.opaqueWindows must be a boolean"},
      {changed("/dark/fonts", nullptr, true), true, invalid + "codexTheme.dark.fonts must be an object"},
      {changed("/dark/fonts", json::object()), true, ""},
      {changed("/dark/fonts/ui", " \t "), true, invalid + font_problem},
      {changed("/dark/fonts/ui", font240), true, ""},
      {changed("/dark/fonts/ui", font241), true, invalid + font_problem},
      {changed("/dark/fonts/ui", 12), true, invalid + font_problem},
      {changed("/dark/fonts/ui", json::array()), true, invalid + font_problem},
      {changed("/light/semanticColors/skill", "#12345"), true,
       invalid + "codexTheme.light.semanticColors.skill must be #RRGGBB"},
      {changed("/light/semanticColors", "x"), true, invalid + "codexTheme.light.semanticColors must be an object"},
      {changed("/dark/ink", grey(0x76)), true, ""},
      {changed("/dark/ink", grey(0x77)), true, invalid + "codexTheme.dark ink/surface contrast 4.48:1 is below 4.5:1"},
      {changed("/dark/ink", "#FFFFFF"), true, invalid + "codexTheme.dark ink/surface contrast 1.00:1 is below 4.5:1"},
      // Not a colour: the colour problem only, no contrast problem.
      {changed("/dark/ink", "white"), true, invalid + "codexTheme.dark.ink must be #RRGGBB"},
      {changed("/codeThemeIds/dark", "-x"), true, invalid + "codexTheme.codeThemeIds.dark must be a valid Codex code theme id"},
      {changed("/codeThemeIds/dark", ".x"), true, invalid + "codexTheme.codeThemeIds.dark must be a valid Codex code theme id"},
      {changed("/codeThemeIds/dark", ""), true, invalid + "codexTheme.codeThemeIds.dark must be a valid Codex code theme id"},
      {changed("/codeThemeIds/dark", "a b"), true, invalid + "codexTheme.codeThemeIds.dark must be a valid Codex code theme id"},
      {changed("/codeThemeIds/dark", std::string(129, 'a')), true,
       invalid + "codexTheme.codeThemeIds.dark must be a valid Codex code theme id"},
      {changed("/codeThemeIds/dark", std::string(128, 'a')), true, ""},
      {changed("/codeThemeIds", {{"dark", "x"}}), true,
       invalid + "codexTheme.codeThemeIds.light must be a valid Codex code theme id"},
      {changed("/codeThemeIds", {{"dark", "x"}}), false,
       invalid + "codexTheme.codeThemeIds.light must be a valid Codex code theme id"},
      {changed("/codeThemeIds", nullptr, true), false, ""},
      {changed("/codeThemeIds", 5), false, ""},
      {changed("/codeThemeIds", 5), true, invalid + "codexTheme.codeThemeIds must be an object"},
      // Several problems, each variant in its turn.
      {changed("/light", {{"accent", "#000000"}, {"ink", "#000000"}, {"surface", "#000000"}, {"contrast", 1},
                          {"opaqueWindows", true}, {"fonts", {{"code", ""}}},
                          {"semanticColors", {{"diffAdded", "#000000"}, {"skill", "#000000"}}}}),
       true,
       invalid + "codexTheme.light.fonts.code must be null or a non-empty string up to 240 characters; "
                 "codexTheme.light.semanticColors.diffRemoved must be #RRGGBB; "
                 "codexTheme.light ink/surface contrast 1.00:1 is below 4.5:1"},
      {changed("/extra", 1), true, ""},
      {changed("/dark/extra", 1), true, ""},
      {changed("/dark/fonts/extra", 1), true, ""},
  };
  // The section is printed on failure because the rows have no names.
  for (const auto& row : rows) EXPECT_EQ(problem_of(row.section, row.require_ids), row.problem) << row.section;
}

TEST(ValidateCodexTheme, ContrastFloorByLuminance) {
  EXPECT_DOUBLE_EQ(relative_luminance("#000000"), 0.0);
  EXPECT_DOUBLE_EQ(relative_luminance("#FFFFFF"), 1.0);
  // Halfway in the channel value is far from half the light: 128/255 is about 0.502, but the sRGB
  // curve turns it into about 0.216. A linear formula would fail here.
  EXPECT_NEAR(relative_luminance("#808080"), 0.21586, 1e-5);
  // Swapping ink and surface changes nothing.
  json swapped = changed("/dark/ink", "#ffffff");
  // White ink on #777777 must give the same 4.48:1 as #777777 on white in the table above, since
  // the lighter colour is put on top of the ratio whichever role it has.
  swapped["dark"]["surface"] = grey(0x77);
  EXPECT_EQ(problem_of(swapped), "theme package: invalid codexTheme: codexTheme.dark ink/surface contrast 4.48:1 is below 4.5:1");
  // The minimum shows in its shortest form; a ratio equal to it passes.
  EXPECT_EQ(problem_of(changed("/dark/ink", "#ffffff"), true, 3),
            "theme package: invalid codexTheme: codexTheme.dark ink/surface contrast 1.00:1 is below 3:1");
  // White on white is exactly 1:1, so a minimum of 1.0 is met. The check has to refuse only ratios
  // strictly below the minimum.
  EXPECT_EQ(problem_of(changed("/dark/ink", "#ffffff"), true, 1.0), "");
  EXPECT_EQ(problem_of(good_section(), true, 21.0), "");  // black on white is exactly 21
  // A minimum just above the greatest possible ratio fails, so the comparison has no tolerance
  // that would let a near miss through.
  EXPECT_NE(problem_of(good_section(), true, 21.000001), "");
}

TEST(ValidateCodexTheme, TargetHoldsTheValuesAsWritten) {
  json section = changed("/light/accent", "#AbCdEf");
  // This replaces the whole fonts object, so ui is now absent rather than null, and it must come
  // out as nullopt. Blanks around a name are kept, although a name of blanks alone is refused.
  section["light"]["fonts"] = {{"code", "  Fira Code  "}};
  section["appearanceTheme"] = "system";
  const auto target = validate_codex_theme(section, 4.5, true);
  // Reading through a failed result is undefined, so the test stops here with the error text
  // instead.
  ASSERT_TRUE(target) << target.error().display();
  EXPECT_EQ(target->appearance_theme, AppearanceTheme::System);
  EXPECT_EQ(target->light.accent, "#AbCdEf");
  EXPECT_EQ(target->light.fonts.code, "  Fira Code  ");
  EXPECT_EQ(target->light.fonts.ui, std::nullopt);
  EXPECT_EQ(target->dark.contrast, 50);
  // The fields are in the order added, removed, skill.
  EXPECT_EQ(target->dark.semantic_colors, (SemanticColors{"#00aa00", "#aa0000", "#123456"}));
  EXPECT_EQ(target->code_theme_ids, (CodeThemeIds{"one-dark", "github_light.v2"}));
  // Missing ids are allowed here and give no value at all, rather than a pair of empty strings.
  const auto without_ids = validate_codex_theme(changed("/codeThemeIds", nullptr, true), 4.5, false);
  ASSERT_TRUE(without_ids);
  EXPECT_EQ(without_ids->code_theme_ids, std::nullopt);
}

TEST(ChromeThemeJson, SevenKeysFontsNullWhenAbsent) {
  const auto target = validate_codex_theme(changed("/dark/fonts", json::object()), 4.5, true);
  ASSERT_TRUE(target);
  // nlohmann::json keeps object keys sorted, so the dump is stable and can be compared as text.
  // The fonts object was empty on input, yet both font keys are written out as null.
  EXPECT_EQ(chrome_theme_json(target->dark).dump(),
            R"({"accent":"#3366FF","contrast":50,"fonts":{"code":null,"ui":null},"ink":"#000000",)"
            R"("opaqueWindows":false,"semanticColors":{"diffAdded":"#00aa00","diffRemoved":"#aa0000",)"
            R"("skill":"#123456"},"surface":"#ffffff"})");
  // The change touched the dark variant alone, so the light one still has its font.
  EXPECT_EQ(chrome_theme_json(target->light)["fonts"]["code"], "JetBrains Mono");
}

}  // namespace codex_theme_test
