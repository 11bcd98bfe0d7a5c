/*
 * Pins the text that the appearance units take as TOML, from single strings and numbers up to
 * whole chrome tables. One path starts at a typed target, the other at a settings snapshot holding
 * loose JSON, and both end in an array of edits indexed by unit: theme, dark id, light id, dark
 * chrome, light chrome. Where a value can be written in several ways the expected text is exact,
 * and scalars are also parsed again to show that the text is valid TOML.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "codex-theme-engine/src/native_render.h"
#include "codex-theme-engine/tests/native_fixtures.h"
#include "records/json_text_reader.h"
#include "toml/document.h"

namespace native_render_test {

using namespace tvq::theme;
using namespace tvq::theme::test;
using nlohmann::json;

namespace {

// `value()` throws on malformed text, so a typing slip in a test's JSON fails the test instead of
// passing as null.
json parse(std::string_view text) { return tvq::records::parse_json_text(text).value(); }

TEST(NativeRender, QuotingReadsBackAsTheSameText) {
  struct Case {
    std::string text;
    std::string quoted;
  };
  const std::vector<Case> cases = {
      {"JetBrains Mono", "\"JetBrains Mono\""},
      {"tab\there", "\"tab\there\""},
      {"Mono \"X\"", "'Mono \"X\"'"},
      {"back\\slash \"q\"", "'back\\slash \"q\"'"},
      {"C:\\fonts", "\"C:\\\\fonts\""},
      {"two\nlines", "\"two\\nlines\""},
      {"it's \"x\"", "\"it's \\\"x\\\"\""},
      {"del\x7f", "\"del\\u007F\""},
      {"\"cr\r", "\"\\\"cr\\r\""},
      {"", "\"\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quote_toml_text(c.text), c.quoted) << c.text;
    // The parser is the second judge: a wrong escape could match a wrong expectation above, but it
    // would not read back as the original text.
    const auto document = tvq::toml::Document::parse("v = " + c.quoted + "\n");
    ASSERT_TRUE(document) << c.quoted;
    EXPECT_EQ(*document->find({"v"})->as_string(), c.text);
  }
}

// TOML tells integers from floats, so 60.0 must keep its fraction and not shrink to 60. Null,
// arrays and objects have no scalar form and give nullopt, which leaves it to the caller to drop
// the entry.
TEST(NativeRender, JsonScalars) {
  struct Case {
    json value;
    std::optional<std::string> rendered;
  };
  const std::vector<Case> cases = {
      {true, "true"},
      {parse("60"), "60"},
      {parse("-3"), "-3"},
      {parse("60.0"), "60.0"},
      {parse("60.5"), "60.5"},
      {parse("1e300"), "1e+300"},
      {parse("1.5e-7"), "1.5e-7"},
      {parse("0.1"), "0.1"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {"x\"y", "'x\"y'"},
      {nullptr, std::nullopt},
      {json::array(), std::nullopt},
      {json::object(), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(render_json_scalar(c.value), c.rendered) << c.value.dump();
    if (!c.rendered) continue;
    EXPECT_TRUE(tvq::toml::Document::parse("v = " + *c.rendered + "\n")) << *c.rendered;
  }
}

// Indexes 0 to 4 follow the unit order, so reordering the units would shift each expectation here.
TEST(NativeRender, TargetUnits) {
  const UnitEdits with_ids = render_target_units(target(true));
  EXPECT_EQ(with_ids[0], UnitEdit::set("appearanceTheme = \"dark\""));
  EXPECT_EQ(with_ids[1], UnitEdit::set("appearanceDarkCodeThemeId = \"one-dark\""));
  EXPECT_EQ(with_ids[2], UnitEdit::set("appearanceLightCodeThemeId = \"github-light\""));
  EXPECT_EQ(with_ids[3], UnitEdit::set(dark_block));
  EXPECT_EQ(with_ids[4], UnitEdit::set(light_block));
  // A target without ids means no opinion about them, hence keep; remove would delete ids the user
  // chose.
  const UnitEdits without_ids = render_target_units(target(false));
  EXPECT_EQ(without_ids[1], UnitEdit::keep());
  EXPECT_EQ(without_ids[2], UnitEdit::keep());
  NativeThemeTarget system = target(false);
  system.appearance_theme = AppearanceTheme::System;
  system.light.fonts = {"Code", "UI"};
  const UnitEdits edits = render_target_units(system);
  EXPECT_EQ(edits[0], UnitEdit::set("appearanceTheme = \"system\""));
  // The fonts table sits between the main keys and the semantic colours, with one blank line on
  // either side.
  EXPECT_NE(edits[4].text.find("\n\n[desktop.appearanceLightChromeTheme.fonts]\ncode = \"Code\"\nui = \"UI\"\n\n"),
            std::string::npos)
      << edits[4].text;
}

// A snapshot states what was stored, so an absent, null or wrongly typed value means remove, where
// a target without ids means keep. The dark id 7 is a number and not text, so it is removed like
// the null dark chrome.
TEST(NativeRender, SnapshotUnits) {
  tvq::records::NativeSettingsSnapshot snapshot;
  snapshot.appearance_theme = "light";
  snapshot.dark_code_id = 7;
  snapshot.light_code_id = "github-light";
  snapshot.dark_chrome = nullptr;
  snapshot.light_chrome = parse(R"({"accent":"#123456","contrast":60,"opaqueWindows":true,"extra":1,
      "fonts":{"ui":"Inter","code":null},"ink":[1],"semanticColors":{"b c":"x","a":{"z":1}}})");
  // Inside the light chrome, bad members are skipped one by one: the unknown `extra`, the array in
  // `ink`, the null code font and the nested object `a` vanish, and the rest is written. The key
  // `b c` has a space and so comes out quoted.
  const UnitEdits edits = render_snapshot_units(snapshot);
  EXPECT_EQ(edits[0], UnitEdit::set("appearanceTheme = \"light\""));
  EXPECT_EQ(edits[1], UnitEdit::remove());
  EXPECT_EQ(edits[2], UnitEdit::set("appearanceLightCodeThemeId = \"github-light\""));
  EXPECT_EQ(edits[3], UnitEdit::remove());
  EXPECT_EQ(edits[4], UnitEdit::set("[desktop.appearanceLightChromeTheme]\naccent = \"#123456\"\ncontrast = 60\n"
                                    "opaqueWindows = true\n\n[desktop.appearanceLightChromeTheme.fonts]\nui = \"Inter\"\n\n"
                                    "[desktop.appearanceLightChromeTheme.semanticColors]\n\"b c\" = \"x\""));
  EXPECT_EQ(render_snapshot_units({})[0], UnitEdit::remove());
  // Beyond TOML's integers: written as it is, and the merge's read-back
  // check refuses a file that would hold it.
  EXPECT_EQ(render_json_scalar(parse("18446744073709551615")), "18446744073709551615");
  snapshot.light_chrome = parse(R"({"contrast":18446744073709551615})");
  const auto merged = merge_managed_units("a = 1\n", render_snapshot_units(snapshot));
  ASSERT_FALSE(merged);
  EXPECT_EQ(merged.error().message, "合并后的 config.toml 无法按 TOML 读回受管单元，已拒绝写入");
}

// A chrome value that is not an object removes the unit, while an empty object still writes its
// header. Fonts that are empty or all null leave out the sub-table, but a non-null font that
// cannot be written, such as [1], keeps the sub-table header with no keys below it.
TEST(NativeRender, ChromeTableFromJsonSubTables) {
  struct Case {
    const char* value;
    std::string block;  // empty: removed
  };
  const std::string header = "[desktop.appearanceDarkChromeTheme]";
  const std::vector<Case> cases = {
      {"null", ""},
      {"\"dark\"", ""},
      {"{}", header},
      {R"({"fonts":{"code":null,"ui":null}})", header},
      {R"({"fonts":{}})", header},
      {R"({"fonts":{"code":[1]}})", header + "\n\n[desktop.appearanceDarkChromeTheme.fonts]"},
      {R"({"contrast":60.0,"surface":"#000000"})", header + "\ncontrast = 60.0\nsurface = \"#000000\""},
  };
  for (const auto& c : cases) {
    const UnitEdit edit = render_chrome_table_from_json(ChromeTable::Dark, parse(c.value));
    EXPECT_EQ(edit, c.block.empty() ? UnitEdit::remove() : UnitEdit::set(c.block)) << c.value;
  }
  EXPECT_EQ(render_chrome_table_from_json(ChromeTable::Light, std::nullopt), UnitEdit::remove());
}

}  // namespace

}  // namespace native_render_test
