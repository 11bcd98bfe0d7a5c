/*
 * Checks the text form of a theme: a fixed prefix, then compact JSON with the code theme id, the
 * theme and the variant. Encoding is compared with a golden string, and decoding is driven with
 * altered copies of good texts whose refusals are matched by message and column. The round-trip
 * tests then run both ways together, dark before light, and compare what was read with the target.
 * One fixture target feeds the encoding, round-trip and mismatch tests, and the golden string is
 * written to match it.
 */
#include <gtest/gtest.h>

#include <string>

#include "codex-theme-engine/src/share_string.h"

namespace share_string_test {

using namespace tvq::theme;

namespace {

// The font name holds a quote, a backslash and a newline, so encoding has to escape all three; the
// unset ui font has to come out as null.
ChromeTheme chrome(std::string accent) {
  return ChromeTheme{std::move(accent), 55, {"Mono \"X\"\\\n2", std::nullopt}, "#000000", true,
                     {"#00aa00", "#aa0000", "#123456"}, "#FFFFFF"};
}

// Dark and light differ in accent and id, so output built from the wrong variant does not match.
NativeThemeTarget fixture_target() {
  return NativeThemeTarget{chrome("#3366ff"), chrome("#FF6633"), CodeThemeIds{"one-dark", "github-light"},
                           AppearanceTheme::System};
}

// In these raw literals the newline escape is two characters, as JSON writes it. The prefix takes
// 15 characters, which is why the tests cut with substr(15), and the JSON after it has 271.
const std::string dark_golden =
    R"(codex-theme-v1:{"codeThemeId":"one-dark","theme":{"accent":"#3366ff","contrast":55,)"
    R"("fonts":{"code":"Mono \"X\"\\\n2","ui":null},"ink":"#000000","opaqueWindows":true,)"
    R"("semanticColors":{"diffAdded":"#00aa00","diffRemoved":"#aa0000","skill":"#123456"},)"
    R"("surface":"#FFFFFF"},"variant":"dark"})";

// A share string whose theme object is `theme`.
std::string share_with_theme(std::string_view theme, std::string_view variant = "dark",
                             std::string_view id = "one-dark") {
  return std::string("codex-theme-v1:{\"codeThemeId\":\"") + std::string(id) + "\",\"theme\":" + std::string(theme) +
         ",\"variant\":\"" + std::string(variant) + "\"}";
}

const std::string good_theme =
    R"({"accent":"#3366ff","contrast":55,"fonts":{"code":null,"ui":null},"ink":"#000000",)"
    R"("opaqueWindows":true,"semanticColors":{"diffAdded":"#00aa00","diffRemoved":"#aa0000","skill":"#123456"},)"
    R"("surface":"#FFFFFF"})";

// Gives an empty string for a text that decodes, so an empty expectation means accepted.
std::string decode_error(std::string_view text, ThemeVariant expected = ThemeVariant::Dark) {
  const auto decoded = decode_share_string(text, expected);
  return decoded ? std::string() : decoded.error().display();
}

}  // namespace

TEST(ShareString, EncodesByteExact) {
  EXPECT_EQ(encode_share_string(fixture_target(), ThemeVariant::Dark), dark_golden);
  const auto light = encode_share_string(fixture_target(), ThemeVariant::Light);
  ASSERT_TRUE(light);
  EXPECT_TRUE(light->starts_with(R"(codex-theme-v1:{"codeThemeId":"github-light","theme":{"accent":"#FF6633",)"));
  EXPECT_TRUE(light->ends_with(R"(,"variant":"light"})"));

  NativeThemeTarget try_on = fixture_target();
  try_on.code_theme_ids.reset();
  EXPECT_EQ(encode_share_string(try_on, ThemeVariant::Dark).error().display(),
            "theme package: ThemePackageMissingNativeCodeThemeIds: 包缺少 codexTheme.codeThemeIds");
}

TEST(ShareString, DecodeSteps) {
  const std::string parse = "theme package: share parse: ";
  // Columns are counted from 1 in the JSON after the prefix, not in the whole text: the x added
  // after 271 characters is at 272, and 300 in place of 55 takes columns 66 to 68, so its error is
  // at 68. The prefix must match in case and spacing, while white space is allowed around the text
  // and after the colon. Contrast only has to fit an unsigned byte here, so 200 passes and 300
  // does not.
  const std::pair<std::string, std::string> cases[] = {
      {dark_golden, ""},
      {" \n\t" + dark_golden + "\u3000\r\n", ""},
      {"codex-theme-v1: \n" + dark_golden.substr(15), ""},
      {"CODEX-THEME-V1:" + dark_golden.substr(15), "theme package: share string prefix mismatch"},
      {"codex-theme -v1:" + dark_golden.substr(15), "theme package: share string prefix mismatch"},
      {"codex-theme-v1", "theme package: share string prefix mismatch"},
      {"", "theme package: share string prefix mismatch"},
      {"codex-theme-v1:", parse + "EOF while parsing a value at line 1 column 0"},
      {dark_golden + "x", parse + "trailing characters at line 1 column 272"},
      {share_with_theme(R"({"accent":"#3366ff","contrast":55,"fonts":{},"ink":"#000000","opaqueWindows":true,)"
                        R"("semanticColors":{"diffAdded":"a","diffRemoved":"b","skill":"c"}})"),
       parse + "missing field `surface` at line 1 column 181"},
      {share_with_theme(R"({"accent":"#1","accent":"#2"})"), parse + "duplicate field `accent` at line 1 column 57"},
      {share_with_theme(std::string(good_theme).replace(good_theme.find("55"), 2, "300")),
       parse + "invalid value: integer `300`, expected u8 at line 1 column 68"},
      {share_with_theme(std::string(good_theme).replace(good_theme.find("55"), 2, "50.5")),
       parse + "invalid type: floating point `50.5`, expected u8 at line 1 column 69"},
      {share_with_theme(std::string(good_theme).replace(good_theme.find("55"), 2, "200")), ""},
      {share_with_theme(good_theme, "Dark"),
       parse + "unknown variant `Dark`, expected `dark` or `light` at line 1 column 257"},
      {share_with_theme(good_theme, "light"), "theme package: share variant mismatch"},
      {share_with_theme(good_theme, "dark", std::string(129, 'a')), "theme package: share codeThemeId invalid"},
      {share_with_theme(good_theme, "dark", "-x"), "theme package: share codeThemeId invalid"},
  };
  for (const auto& [text, error] : cases) EXPECT_EQ(decode_error(text), error) << text;
}

TEST(ShareString, ExtraKeysAreDroppedAndMissingFontsAreNone) {
  std::string theme = good_theme;
  // 31 is the length of the fonts member being replaced; the new one has an unknown key with a
  // nested value and no ui.
  theme.replace(theme.find(R"("fonts":{"code":null,"ui":null})"), 31, R"("fonts":{"code":"C","x":[1,{"y":2}]})");
  theme.insert(1, R"("later":{"a":[]},)");
  std::string text = share_with_theme(theme);
  // Position 16 is just past the opening brace that follows the 15-character prefix.
  text.insert(16, R"("top":true,)");
  const auto decoded = decode_share_string(text, ThemeVariant::Dark);
  ASSERT_TRUE(decoded) << decoded.error().display();
  EXPECT_EQ(decoded->theme.fonts, (VariantFonts{"C", std::nullopt}));
  EXPECT_EQ(decoded->code_theme_id, "one-dark");
  EXPECT_EQ(decoded->variant, ThemeVariant::Dark);
}

TEST(ShareString, RoundTrips) {
  const auto both = check_share_round_trips(fixture_target());
  ASSERT_TRUE(both) << both.error().display();
  EXPECT_EQ(both->first.variant, ThemeVariant::Dark);
  EXPECT_EQ(both->first.share_string, dark_golden);
  EXPECT_EQ(both->second.variant, ThemeVariant::Light);
  const auto read_back = decode_share_string(both->first.share_string, ThemeVariant::Dark);
  ASSERT_TRUE(read_back);
  EXPECT_EQ(read_back->theme.fonts.code, "Mono \"X\"\\\n2");  // escaped and read back byte for byte

  NativeThemeTarget fonts_absent = fixture_target();
  fonts_absent.dark.fonts = {};
  fonts_absent.light.fonts = {};
  EXPECT_TRUE(check_share_round_trips(fonts_absent));

  // A try-on target fails on dark; light is not tried.
  NativeThemeTarget try_on = fixture_target();
  try_on.code_theme_ids.reset();
  EXPECT_EQ(check_share_round_trips(try_on).error().message,
            "ThemePackageMissingNativeCodeThemeIds: 包缺少 codexTheme.codeThemeIds");

  // The read-back check of the id runs after a successful parse.
  NativeThemeTarget bad_id = fixture_target();
  // Only the light id is bad, so dark has to pass before this error can come up.
  bad_id.code_theme_ids->light = "not valid";
  EXPECT_EQ(check_share_round_trips(bad_id).error().message, "share codeThemeId invalid");
}

TEST(ShareString, MismatchIsReportedForTheVariant) {
  const NativeThemeTarget target = fixture_target();
  // The id differs from the target's and the comparison still succeeds, so the id takes no part in
  // it.
  SharePayload read{"ignored-id", target.dark, ThemeVariant::Dark};
  EXPECT_TRUE(compare_share_payload(read, target, ThemeVariant::Dark));
  // Starts from an exact copy of the variant's theme and changes one field, so a mismatch can only
  // come from that field.
  const auto differs = [&](auto change, ThemeVariant variant) {
    SharePayload copy{"x", variant == ThemeVariant::Dark ? target.dark : target.light, variant};
    change(copy.theme);
    const auto compared = compare_share_payload(copy, target, variant);
    return compared ? std::string() : compared.error().display();
  };
  // An empty font name is not the same as no font name.
  EXPECT_EQ(differs([](ChromeTheme& t) { t.fonts.ui = ""; }, ThemeVariant::Dark),
            "theme package: share round-trip mismatch for dark");
  // Colours are compared as text, so #ffffff does not equal #FFFFFF.
  EXPECT_EQ(differs([](ChromeTheme& t) { t.surface = "#ffffff"; }, ThemeVariant::Light),
            "theme package: share round-trip mismatch for light");
  EXPECT_EQ(differs([](ChromeTheme& t) { t.contrast = 56; }, ThemeVariant::Dark),
            "theme package: share round-trip mismatch for dark");
  EXPECT_EQ(differs([](ChromeTheme& t) { t.semantic_colors.skill = "#123457"; }, ThemeVariant::Dark),
            "theme package: share round-trip mismatch for dark");


  // A font that only differs after a round trip cannot be built from valid
  // input; a text with a byte that is not UTF-8 can (the reader refuses it).
  NativeThemeTarget odd = fixture_target();
  // C3 starts a two-byte UTF-8 character, and its second byte is left out here. Dark is still
  // good, so the error comes from light.
  odd.light.fonts.ui = std::string("\xC3", 1);
  const auto result = check_share_round_trips(odd);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().message.starts_with("share parse: invalid unicode code point")) << result.error().message;
}

}  // namespace share_string_test
