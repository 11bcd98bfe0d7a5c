/*
 * Checks how the settings code picks one of two adapters from a version text, fills it into the
 * embedded probe script, reads the probe's answers back, and lists the native settings of a theme
 * target. The script and answer tests read files below the source folder, so they depend on
 * TVQ_SOURCE_DIR or on the working directory. The native settings test works in memory and
 * compares both the order and the values of the list.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "codex-theme-engine/src/renderer_settings.h"
#include "codex-theme-engine/src/runtime_texts.h"
#include "records/json_text_reader.h"
#include "records/skin_runtime_records.h"
#include "testing/sandbox.h"

namespace renderer_settings_test {

using namespace tvq::theme;

namespace {

// Falls back to the working directory when TVQ_SOURCE_DIR is not set, so a run without it must
// start in the source root.
std::filesystem::path source_path(std::string_view relative) {
  const char* source = std::getenv("TVQ_SOURCE_DIR");
  return std::filesystem::path(source ? source : ".") / relative;
}

// Steps past the whole match each time, so overlapping matches count once; the part must not be
// empty, as the search would then never move on.
std::size_t count(std::string_view text, std::string_view part) {
  std::size_t found = 0;
  for (std::size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size())) ++found;
  return found;
}

// Only the surface varies, so the dark and light themes of one target can be told apart by it.
ChromeTheme chrome(std::string surface) {
  ChromeTheme theme;
  theme.accent = "#3366FF";
  theme.contrast = 60;
  theme.fonts.code = "JetBrains Mono";
  theme.ink = "#101010";
  theme.surface = std::move(surface);
  theme.semantic_colors = {"#00aa00", "#aa0000", "#123456"};
  return theme;
}

// Every key is followed by a space, the last one too, so the expected texts end in a space.
std::string keys(const SettingsList& list) {
  std::string joined;
  for (const auto& pair : list) joined += pair.key + " ";
  return joined;
}

}  // namespace

// In these cases a second number from 707 to 714 gives 26.707; other numbers and unreadable or
// absent hints give 26.715. White space around the text is ignored, and the number may have a plus
// sign or a leading zero: 26.0710 reads as 710 and gives 26.707, while 26.7 10 has a space inside
// and is refused.
TEST(SettingsAdapter, PreferredAdapterFromTheVersionHint) {
  struct Case {
    std::optional<std::string_view> hint;
    std::string_view adapter;
  } cases[] = {
      {std::nullopt, "26.715"},
      {"26.706.1", "26.715"},
      {"26.715.0", "26.715"},
      {"26.707.3", "26.707"},
      {" 26.714 ", "26.707"},
      {"\u3000\t26.710\u00a0", "26.707"},  // Unicode white space, not only ASCII
      {"26.+710", "26.707"},
      {"1.707", "26.707"},  // the major version is not looked at
      {"26", "26.715"},
      {"26..1", "26.715"},
      {"26.", "26.715"},
      {"26.+", "26.715"},
      {"26.-710", "26.715"},
      {"26.7 10", "26.715"},
      {"26.0710", "26.707"},
      {"26.4294967296", "26.715"},  // overflows 32 bits
      {"26.4294967295", "26.715"},
      {"26.710beta", "26.715"},
      {"", "26.715"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(preferred_settings_adapter(c.hint), c.adapter) << (c.hint ? *c.hint : "(none)");
  }
}

TEST(SettingsAdapter, ScriptIsTheEmbeddedProbeWithTheAdapterFilledIn) {
  const std::string file = tvq::testing::read_file(source_path("codex-theme-engine/runtime/settings-probe.js"));
  ASSERT_FALSE(file.empty());
  EXPECT_EQ(settings_probe_text(), file);  // byte for byte
  // Exactly one placeholder is what makes the length sum below hold.
  EXPECT_EQ(count(file, "__TVQ_PREFERRED_ADAPTER__"), 1u);

  for (const auto& [hint, adapter] : {std::pair{"26.712.0", "26.707"}, std::pair{"26.800.0", "26.715"}}) {
    const std::string script = settings_adapter_script(std::string_view(hint));
    EXPECT_EQ(count(script, "__TVQ_PREFERRED_ADAPTER__"), 0u);
    EXPECT_EQ(count(script, fmt::format("const preferred = '{}';", adapter)), 1u) << hint;
    // The placeholder has 25 characters and an adapter name 6, so the script must be 19 shorter
    // than the file; any other change in length would show here.
    EXPECT_EQ(script.size(), file.size() - std::string_view("__TVQ_PREFERRED_ADAPTER__").size() + 6);
  }
}

TEST(SettingsAdapter, ProbeAnswersReadAsScriptOutcomes) {
  // The same answers the in-browser tests compare the probe's results with.
  const auto answers =
      tvq::records::parse_json_text(tvq::testing::read_file(source_path("codex-theme-engine/tests/data/settings-probe-answers.json")));
  ASSERT_TRUE(answers && answers->is_object());
  using tvq::records::JsOutcome;
  const std::string chunk = "http://127.0.0.1:PORT/app/setting-storage-Ab_1.js";
  const std::pair<std::string_view, JsOutcome> expected[] = {
      {"foundNow", JsOutcome{true, std::nullopt, std::nullopt, "26.715", chunk}},
      {"cached", JsOutcome{true, std::nullopt, std::nullopt, "26.715", chunk}},
      {"notFound",
       JsOutcome{false, "settings module not found (adapters 26.715, 26.707; 4 chunks scanned)", std::nullopt,
                 std::nullopt, std::nullopt}},
  };
  // Equal sizes make an answer that is added to the file without an expectation here fail the
  // test.
  ASSERT_EQ(answers->size(), std::size(expected));
  for (const auto& [name, outcome] : expected) {
    ASSERT_TRUE(answers->contains(name)) << name;
    const auto read = tvq::records::read_js_outcome(answers->at(std::string(name)));
    ASSERT_TRUE(read) << name << ": " << read.error().message;
    EXPECT_EQ(*read, outcome) << name;
  }
}

TEST(NativeSettings, ChromeThenIdsThenModeFromTheTarget) {
  NativeThemeTarget target;
  target.dark = chrome("#000000");
  target.light = chrome("#ffffff");
  target.appearance_theme = AppearanceTheme::Light;

  const SettingsList without_ids = codex_theme_native_settings(target);
  EXPECT_EQ(keys(without_ids), "appearanceDarkChromeTheme appearanceLightChromeTheme appearanceTheme ");
  EXPECT_EQ(without_ids[0].value, chrome_theme_json(target.dark));
  EXPECT_EQ(without_ids[1].value, chrome_theme_json(target.light));
  EXPECT_EQ(without_ids[2].value, "light");

  // The two ids go between the chrome themes and the mode, so the mode moves from index 2 to index
  // 4.
  target.code_theme_ids = CodeThemeIds{"one-dark", "github_light.v2"};
  target.appearance_theme = AppearanceTheme::System;
  const SettingsList with_ids = codex_theme_native_settings(target);
  EXPECT_EQ(keys(with_ids),
            "appearanceDarkChromeTheme appearanceLightChromeTheme appearanceDarkCodeThemeId "
            "appearanceLightCodeThemeId appearanceTheme ");
  EXPECT_EQ(with_ids[1].value["surface"], "#ffffff");
  EXPECT_EQ(with_ids[2].value, "one-dark");
  EXPECT_EQ(with_ids[3].value, "github_light.v2");
  EXPECT_EQ(with_ids[4].value, "system");
}

}  // namespace renderer_settings_test
