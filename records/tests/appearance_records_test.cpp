/*
 * Checks the saved appearance stash: its indented text, the reading of that text, and the
 * conversion of its settings into a list. A sample record and its expected text are kept side by
 * side, and the round trip goes from one to the other and back. The reading tests separate the
 * record's own keys, which may not repeat, from the free JSON values inside it, where the last
 * repeated key wins.
 */
#include <gtest/gtest.h>

#include <string>

#include "records/appearance_records.h"

namespace appearance_records_test {

using namespace tvq::records;

namespace {

std::string read_error(std::string_view text) {
  const auto read = read_try_on_stash_text(text);
  return read ? std::string() : read.error().message;
}

// The sample mixes the cases that matter: an object whose keys are out of order, an array with
// several JSON types and empty containers, and a `dark_code_id` that is left unset.
TryOnStash sample_stash() {
  TryOnStash stash;
  stash.saved_at = "unix:1767225600";
  stash.theme_id = "aurora";
  stash.settings.appearance_theme = "dark";
  stash.settings.dark_chrome = nlohmann::json::parse(R"({"surface":"#000000","accent":"#ff0000","fonts":{"ui":null}})");
  stash.settings.light_chrome = nlohmann::json::parse(R"([1, 2.5, true, {}, []])");
  stash.settings.light_code_id = "github-light";
  return stash;
}

// The record's keys keep their own order, while the keys inside `darkChrome` are sorted: `surface`
// is given first in the sample and comes last here. The unset code id is written as null, and
// empty containers stay on one line.
const char* const sample_written = R"({
  "savedAt": "unix:1767225600",
  "themeId": "aurora",
  "settings": {
    "appearanceTheme": "dark",
    "darkChrome": {
      "accent": "#ff0000",
      "fonts": {
        "ui": null
      },
      "surface": "#000000"
    },
    "lightChrome": [
      1,
      2.5,
      true,
      {},
      []
    ],
    "darkCodeId": null,
    "lightCodeId": "github-light"
  }
})";

}  // namespace

TEST(TryOnStashWriter, PrettyGoldenAndByteIdenticalRoundTrip) {
  const std::string written = write_try_on_stash(sample_stash());
  EXPECT_EQ(written, sample_written);
  const auto read = read_try_on_stash_text(written);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(*read, sample_stash());
  // The text holds null for this key, and reading it must give an absent value, not a present one
  // that holds null. That keeps the second write identical to the first.
  EXPECT_FALSE(read->settings.dark_code_id);
  EXPECT_EQ(write_try_on_stash(*read), written);
}

TEST(TryOnStashFromText, AcceptsAndRefuses) {
  // An unknown key such as `extra` is skipped, and the settings may be an array of exactly five
  // elements. With several fields missing, the first in record order is named: `{"settings":{}}`
  // reports `savedAt`, not `themeId`. A repeated `a` inside `darkChrome` is accepted, but a
  // repeated `darkChrome` is refused, at the end of the second key in column 73.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"savedAt":"unix:1","themeId":"a","settings":{}})", ""},
      {R"({"savedAt":"unix:1","themeId":"a","settings":[null,null,null,null,null],"extra":{"x":1}})", ""},
      {R"({"savedAt":"unix:1","settings":{}})", "missing field `themeId` at line 1 column 34"},
      {R"({"settings":{}})", "missing field `savedAt` at line 1 column 15"},
      {R"(["unix:1","a"])", "invalid length 2, expected struct TryOnStash with 3 elements at line 1 column 14"},
      {R"(["unix:1","a",[1,2,3,4]])",
       "invalid length 4, expected struct NativeSettingsSnapshot with 5 elements at line 1 column 23"},
      {R"({"savedAt":"unix:1","savedAt":"unix:2","themeId":"a","settings":{}})",
       "duplicate field `savedAt` at line 1 column 29"},
      {R"({"savedAt":"unix:1","themeId":"a","settings":{"darkChrome":{"a":1,"a":2}}})", ""},
      {R"({"savedAt":"unix:1","themeId":"a","settings":{"darkChrome":1,"darkChrome":2}})",
       "duplicate field `darkChrome` at line 1 column 73"},
      {R"({"savedAt":"unix:1","themeId":"a","settings":null})",
       "invalid type: null, expected struct NativeSettingsSnapshot at line 1 column 49"},
      {R"({"savedAt":1,"themeId":"a","settings":{}})", "invalid type: integer `1`, expected a string at line 1 column 12"},
  };
  for (const auto& [text, error] : cases) EXPECT_EQ(read_error(text), error) << text;
}

TEST(TryOnStashFromText, AnyJsonValuesKeepTheLastRepeatedKeyAndNullIsAbsent) {
  const auto read = read_try_on_stash_text(
      R"({"savedAt":"unix:0","themeId":"a","settings":{"appearanceTheme":null,"darkChrome":{"b":1,"a":[{"x":1,"x":2}],"b":3},"lightCodeId":7}})");
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_FALSE(read->settings.appearance_theme);
  // `b` is given as 1 and then 3, and the nested `x` as 1 and then 2; the later value stays at
  // both depths.
  EXPECT_EQ(read->settings.dark_chrome, nlohmann::json::parse(R"({"a":[{"x":2}],"b":3})"));
  EXPECT_EQ(read->settings.light_code_id, nlohmann::json(7));
}

TEST(NativeSettingsSnapshot, ToSettingsKeepsPresentValuesInWriteOrder) {
  // Each key is followed by a space, so the expected text below ends with one too.
  const auto keys = [](const SettingsList& list) {
    std::string joined;
    for (const auto& pair : list) joined += pair.key + " ";
    return joined;
  };
  // Absent values add no entry, so a default snapshot gives an empty list.
  EXPECT_TRUE(NativeSettingsSnapshot{}.to_settings().empty());

  NativeSettingsSnapshot mode_only;
  mode_only.appearance_theme = "light";
  EXPECT_EQ(mode_only.to_settings(), (SettingsList{{"appearanceTheme", "light"}}));

  // The list follows the write order, not the record's; a held null and
  // other JSON types are copied as they are.
  auto full = sample_stash().settings;
  // The optional now has a value, and that value is a JSON null. Unlike an absent one it must
  // still produce an entry.
  full.dark_code_id = nlohmann::json(nullptr);
  const auto list = full.to_settings();
  // The theme comes last here although it is the first key of the written record. The indexes
  // below rely on this order.
  EXPECT_EQ(keys(list),
            "appearanceDarkChromeTheme appearanceLightChromeTheme appearanceDarkCodeThemeId "
            "appearanceLightCodeThemeId appearanceTheme ");
  EXPECT_EQ(list[0].value, *full.dark_chrome);
  EXPECT_EQ(list[1].value, nlohmann::json::parse(R"([1, 2.5, true, {}, []])"));
  EXPECT_TRUE(list[2].value.is_null());
  EXPECT_EQ(list[3].value, "github-light");
  EXPECT_EQ(list[4].value, "dark");
}

}  // namespace appearance_records_test
