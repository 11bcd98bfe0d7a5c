#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "records/json_text_reader.h"
#include "records/settings_records.h"

namespace settings_records_test {

using namespace tvq::records;

namespace {

struct Case {
  std::string input;
  std::string error;  // empty: the read succeeds
};

nlohmann::json value_of(std::string_view text) {
  auto value = parse_json_text(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value.value_or(nullptr);
}

constexpr std::string_view root = "C:\\Users\\u\\AppData\\Local\\Programs\\Codex";

}  // namespace

TEST(AppSettingsFromValue, ShapesDefaultsAndErrors) {
  const Case cases[] = {
      {"{\"customUrl\":\"\",\"autoCheck\":true,\"askBefore\":true,\"signedOnly\":true}", ""},
      {"{}", "missing field `customUrl`"},
      {"{\"autoCheck\":true}", "missing field `customUrl`"},
      {"{\"customUrl\":\"\"}", "missing field `autoCheck`"},
      {"{\"customUrl\":\"\",\"autoCheck\":true,\"askBefore\":true,\"signedOnly\":true,\"checkOnStartup\":null}", "invalid type: null, expected a boolean"},
      {"{\"customUrl\":\"\",\"autoCheck\":true,\"askBefore\":true,\"signedOnly\":true,\"periodicCheckIntervalSeconds\":900.5}", "invalid type: floating point `900.5`, expected u64"},
      {"{\"customUrl\":\"\",\"autoCheck\":true,\"askBefore\":true,\"signedOnly\":true,\"periodicCheckIntervalSeconds\":-1}", "invalid value: integer `-1`, expected u64"},
      {"{\"customUrl\":\"\",\"autoCheck\":true,\"askBefore\":true,\"signedOnly\":true,\"periodicCheckIntervalSeconds\":\"900\"}", "invalid type: string \"900\", expected u64"},
      {"{\"customUrl\":\"\",\"autoCheck\":true,\"askBefore\":true,\"signedOnly\":true,\"periodicCheckIntervalSeconds\":30}", ""},
      {"{\"customUrl\":\"\",\"autoCheck\":true,\"askBefore\":true,\"signedOnly\":true,\"source\":\"AUTO\"}", "unknown variant `AUTO`, expected one of `auto`, `mirror`, `official`, `custom`"},
      {"{\"customUrl\":\"\",\"autoCheck\":true,\"askBefore\":true,\"signedOnly\":true,\"source\":{\"custom\":null}}", ""},
      {"{\"customUrl\":\"\",\"autoCheck\":true,\"askBefore\":true,\"signedOnly\":true,\"source\":{\"custom\":1}}", "invalid type: integer `1`, expected unit"},
      {"{\"customUrl\":\"\",\"autoCheck\":true,\"askBefore\":true,\"signedOnly\":true,\"source\":{}}", "invalid value: map, expected map with a single key"},
      {"{\"customUrl\":\"\",\"autoCheck\":true,\"askBefore\":true,\"signedOnly\":true,\"source\":{\"custom\":null,\"auto\":null}}", "invalid value: map, expected map with a single key"},
      {"{\"customUrl\":\"\",\"autoCheck\":true,\"askBefore\":true,\"signedOnly\":true,\"source\":5}", "invalid type: integer `5`, expected string or map"},
      {"{\"customUrl\":\"\",\"autoCheck\":true,\"askBefore\":true,\"signedOnly\":true,\"proxyMode\":\"x\"}", "unknown variant `x`, expected one of `system`, `direct`, `custom`"},
      {"{\"source\":\"bad\",\"autoCheck\":\"x\",\"customUrl\":\"\"}", "invalid type: string \"x\", expected a boolean"},
      {"{\"customUrl\":\"\",\"autoCheck\":true,\"askBefore\":true,\"signedOnly\":true,\"skinGroups\":null}", "invalid type: null, expected a sequence"},
      {"{\"customUrl\":\"\",\"autoCheck\":true,\"askBefore\":true,\"signedOnly\":true,\"skinGroups\":[]}", ""},
      {"{\"customUrl\":\"\",\"autoCheck\":true,\"askBefore\":true,\"signedOnly\":true,\"skinGroups\":[{\"id\":\"a\",\"name\":\"b\"}]}", ""},
      {"{\"customUrl\":\"\",\"autoCheck\":true,\"askBefore\":true,\"signedOnly\":true,\"skinGroups\":[{\"id\":\"a\"}]}", "missing field `name`"},
      {"{\"customUrl\":\"\",\"autoCheck\":true,\"askBefore\":true,\"signedOnly\":true,\"skinGroups\":[5]}", "invalid type: integer `5`, expected struct SkinGroup"},
      {"{\"customUrl\":\"\",\"autoCheck\":true,\"askBefore\":true,\"signedOnly\":true,\"skinGroups\":[[\"a\",\"b\",[1]]]}", "invalid type: integer `1`, expected a string"},
      {"{\"customUrl\":\"\",\"autoCheck\":true,\"askBefore\":true,\"signedOnly\":true,\"skippedCodexUpdate\":{\"platform\":\"w\",\"target\":\"t\",\"version\":\"v\"}}", "missing field `skippedAt`"},
      {"{\"customUrl\":\"\",\"autoCheck\":true,\"askBefore\":true,\"signedOnly\":true,\"skippedCodexUpdate\":\"x\"}", "invalid type: string \"x\", expected struct SkippedCodexUpdate"},
      {"{\"customUrl\":\"\",\"autoCheck\":true,\"askBefore\":true,\"signedOnly\":true,\"schemaVersion\":4294967296}", "invalid value: integer `4294967296`, expected u32"},
      {"{\"customUrl\":\"\",\"autoCheck\":true,\"askBefore\":true,\"signedOnly\":true,\"CustomUrl\":5}", ""},
      {"5", "invalid type: integer `5`, expected struct AppSettings"},
      {"\"x\"", "invalid type: string \"x\", expected struct AppSettings"},
      {"null", "invalid type: null, expected struct AppSettings"},
      {"[]", "invalid length 2, expected struct AppSettings with 20 elements"},
      {"[1]", "invalid length 2, expected struct AppSettings with 20 elements"},
      {"[1,\"auto\"]", "invalid length 2, expected struct AppSettings with 20 elements"},
      {"[1,\"auto\",\"\"]", "invalid length 3, expected struct AppSettings with 20 elements"},
      {"[1,\"auto\",\"\",true]", "invalid length 7, expected struct AppSettings with 20 elements"},
      {"[1,\"auto\",\"\",true,true,true,900]", "invalid length 7, expected struct AppSettings with 20 elements"},
      {"[1,\"auto\",\"\",true,true,true,900,true]", "invalid length 8, expected struct AppSettings with 20 elements"},
      {"[1,\"auto\",\"\",true,true,true,900,true,true]", ""},
      {"[1,\"auto\",\"\",true,true,true,900,true,true,true,\"msix\",\"r\",\"system\",\"\",false,null,null,null,null,[]]", ""},
      {"[1,\"auto\",\"\",true,true,true,900,true,true,true,\"msix\",\"r\",\"system\",\"\",false,null,null,null,null,[],1]", "invalid length 21, expected fewer elements in array"},
      {"{\"customUrl\":\"\",\"autoCheck\":true,\"askBefore\":true,\"signedOnly\":true,\"skippedCodexUpdate\":[\"w\",\"t\",\"v\"]}", "invalid length 3, expected struct SkippedCodexUpdate with 4 elements"},
  };
  for (const auto& c : cases) {
    auto result = read_app_settings_value(value_of(c.input), root);
    EXPECT_EQ(result ? std::string() : result.error().message, c.error) << c.input;
  }
}

TEST(RawAppSettingsFromText, LenientFileShape) {
  const Case cases[] = {
      {"{\"schemaVersion\":1}", ""},
      {"{\"source\":\"beta\"}", ""},
      {"{\"askBefore\":null}", "invalid type: null, expected a boolean at line 1 column 17"},
      {"{\"autoCheck\":null}", ""},
      {"{\"periodicCheckIntervalSeconds\":-1}", "invalid value: integer `-1`, expected u64 at line 1 column 34"},
      {"{\"periodicCheckIntervalSeconds\":1.5}", "invalid type: floating point `1.5`, expected u64 at line 1 column 35"},
      {"{\"periodicCheckIntervalSeconds\":0}", ""},
      {"{\"skinGroups\":[{\"id\":\"a\"}]}", "missing field `name` at line 1 column 25"},
      {"{\"skippedCodexUpdate\":{\"platform\":\"w\",\"target\":\"t\",\"version\":\"v\"}}", "missing field `skippedAt` at line 1 column 65"},
      {"{\"skippedCodexUpdate\":\"x\"}", "invalid type: string \"x\", expected struct SkippedCodexUpdate at line 1 column 25"},
      {"[1]", "invalid length 3, expected struct RawAppSettings with 20 elements at line 1 column 3"},
      {"[1,\"auto\",\"\",true,null,true,900]", ""},
      {"[1,\"a\",\"\",true]", "invalid length 4, expected struct RawAppSettings with 20 elements at line 1 column 15"},
      {"[1,\"a\",\"\",true,true]", "invalid length 5, expected struct RawAppSettings with 20 elements at line 1 column 20"},
      {"[1,\"a\",\"\",true,true,true]", "invalid length 6, expected struct RawAppSettings with 20 elements at line 1 column 25"},
      {"[1,\"auto\",\"\",true,true,true,900,true,true,true,\"msix\",\"r\",\"system\",\"\",false,null,null,null,null,[],1]", "trailing characters at line 1 column 100"},
      {"[1,\"auto\",\"\",true,true,true,900,true,true,true,\"msix\",\"r\",\"system\",\"\",false,null,null,null,null,[],]", "trailing comma at line 1 column 100"},
      {"{\"source\":\"a\",\"source\":\"b\"}", "duplicate field `source` at line 1 column 22"},
      {"{\"x\":1,\"x\":2}", ""},
      {"{\"Source\":5}", ""},
      {"{\"schemaVersion\":1}\n", ""},
      {"{\"schemaVersion\":1}\n{}", "trailing characters at line 2 column 1"},
      {"﻿{}", "expected value at line 1 column 1"},
      {"{\"askBefore\":true,\n \"source\": 5}", "invalid type: integer `5`, expected a string at line 2 column 12"},
      {"{\"skinGroups\":[{\"id\":\"a\",\"name\":\"n\",\"id\":\"b\"}]}", "duplicate field `id` at line 1 column 40"},
      {"{\"skinGroups\":[{\"id\":\"a\",\n  \"name\":\"n\"  ,  \"name\":\"b\"}]}", "duplicate field `name` at line 2 column 23"},
      {"{\"skinGroups\":[{\"id\":\"a\" }]}", "missing field `name` at line 1 column 26"},
      {"{\"skinGroups\":[[\"a\"]]}", "invalid length 1, expected struct SkinGroup with 3 elements at line 1 column 20"},
      {"{\"skinGroups\":[[\"a\"] ]}", "invalid length 1, expected struct SkinGroup with 3 elements at line 1 column 20"},
      {"{\"skinGroups\":[[\"a\",\"b\",\"c\"]]}", "invalid type: string \"c\", expected a sequence at line 1 column 27"},
      {"{\"skinGroups\":[[\"a\",\"b\",[],1]]}", "trailing characters at line 1 column 28"},
      {"{\"customUrl\":\"x\",\"customUrl\":\"y\"}", "duplicate field `customUrl` at line 1 column 28"},
      {"{\"skippedCodexUpdate\":null}", ""},
      {"{\"schemaVersion\":1,}", "trailing comma at line 1 column 20"},
      {"{\"schemaVersion\":01}", "invalid number at line 1 column 19"},
      {"{\"skinGroups\":[{\"id\":\"a\",\"name\":\"b\",\"skinIds\":\"x\"}]}", "invalid type: string \"x\", expected a sequence at line 1 column 49"},
      {"{\"a\":" + std::string(129, '[') + std::string(129, ']') + "}",
       "recursion limit exceeded at line 1 column 133"},
  };
  for (const auto& c : cases) {
    auto result = read_raw_app_settings_text(c.input, root);
    EXPECT_EQ(result ? std::string() : result.error().message, c.error) << c.input;
  }
}

TEST(AppSettingsFromValue, MinimalObjectTakesEveryDefault) {
  auto result = read_app_settings_value(
      value_of(R"({"customUrl":"","autoCheck":false,"askBefore":false,"signedOnly":false})"), root);
  ASSERT_TRUE(result) << result.error().message;
  AppSettings expected = AppSettings::defaults(std::string(root));
  expected.auto_check = false;
  expected.ask_before = false;
  expected.signed_only = false;
  EXPECT_EQ(*result, expected);
  EXPECT_EQ(result->install_root, root);
  EXPECT_EQ(result->periodic_check_interval_seconds, 900u);
  EXPECT_EQ(result->windows_install_mode, "msix");
}

TEST(AppSettingsFromValue, EnumFormsAndNestedRecords) {
  auto result = read_app_settings_value(value_of(R"({
    "customUrl":"https://m","autoCheck":true,"askBefore":true,"signedOnly":true,
    "source":{"custom":null},"proxyMode":"direct","periodicCheckIntervalSeconds":30,
    "skippedCodexUpdate":["windows","windows:OpenAI.Codex_1","1.2.3",1760000000000],
    "skinGroups":[{"id":"g","name":"Dark"},["h","Light",["a","b"]]],
    "codexTheme":null,"codexThemeDir":"/skins"})"),
                                        root);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->source, UpdateSource::Custom);
  EXPECT_EQ(result->proxy_mode, ProxyMode::Direct);
  EXPECT_EQ(result->periodic_check_interval_seconds, 30u);
  ASSERT_TRUE(result->skipped_codex_update);
  EXPECT_EQ(result->skipped_codex_update->skipped_at, 1760000000000u);
  ASSERT_EQ(result->skin_groups.size(), 2u);
  EXPECT_TRUE(result->skin_groups[0].skin_ids.empty());
  EXPECT_EQ(result->skin_groups[1].skin_ids, (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(result->codex_theme);
  EXPECT_EQ(result->codex_theme_dir, "/skins");
}

TEST(RawAppSettingsFromText, OnlySchemaVersionReadsWithDefaults) {
  auto result = read_raw_app_settings_text(R"({"schemaVersion": 1})", root);
  ASSERT_TRUE(result) << result.error().message;
  RawAppSettings expected;
  expected.install_root = root;
  EXPECT_EQ(*result, expected);
  EXPECT_FALSE(result->auto_check);
  EXPECT_FALSE(result->periodic_check_interval_seconds);
}

TEST(RawAppSettingsFromText, KeepsUnknownSourceText) {
  auto result = read_raw_app_settings_text(R"({"source":"beta","proxyMode":"weird"})", root);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->source, "beta");
  EXPECT_EQ(result->proxy_mode, "weird");
}

TEST(AppSettingsWrite, DefaultSettingsFileLayout) {
  const std::string expected =
      "{\n"
      "  \"schemaVersion\": 1,\n"
      "  \"source\": \"auto\",\n"
      "  \"customUrl\": \"\",\n"
      "  \"autoCheck\": true,\n"
      "  \"checkOnStartup\": true,\n"
      "  \"periodicCheck\": true,\n"
      "  \"periodicCheckIntervalSeconds\": 900,\n"
      "  \"askBefore\": true,\n"
      "  \"signedOnly\": true,\n"
      "  \"confirmClose\": true,\n"
      "  \"windowsInstallMode\": \"msix\",\n"
      "  \"installRoot\": \"C:\\\\Users\\\\u\\\\AppData\\\\Local\\\\Programs\\\\Codex\",\n"
      "  \"proxyMode\": \"system\",\n"
      "  \"customProxyUrl\": \"\",\n"
      "  \"disableCodexSelfUpdates\": false,\n"
      "  \"skippedCodexUpdate\": null,\n"
      "  \"codexTheme\": null,\n"
      "  \"codexThemeDir\": null,\n"
      "  \"codexThemeStoreDir\": null,\n"
      "  \"skinGroups\": []\n"
      "}";
  EXPECT_EQ(write_app_settings(AppSettings::defaults(std::string(root)), JsonStyle::pretty), expected);
}

TEST(AppSettingsWrite, NestedRecordsInPrettyAndCompactForms) {
  AppSettings s = AppSettings::defaults("Codex");
  s.source = UpdateSource::Mirror;
  s.skipped_codex_update = SkippedCodexUpdate{"windows", "windows:1.2", "1.2", 5};
  s.skin_groups.push_back(SkinGroup{"g", "深色", {"a", "b"}});
  s.codex_theme = "neon";
  const std::string pretty = write_app_settings(s, JsonStyle::pretty);
  EXPECT_NE(pretty.find("  \"skippedCodexUpdate\": {\n"
                        "    \"platform\": \"windows\",\n"
                        "    \"target\": \"windows:1.2\",\n"
                        "    \"version\": \"1.2\",\n"
                        "    \"skippedAt\": 5\n"
                        "  },\n"
                        "  \"codexTheme\": \"neon\",\n"),
            std::string::npos)
      << pretty;
  EXPECT_TRUE(pretty.ends_with("  \"skinGroups\": [\n"
                               "    {\n"
                               "      \"id\": \"g\",\n"
                               "      \"name\": \"深色\",\n"
                               "      \"skinIds\": [\n"
                               "        \"a\",\n"
                               "        \"b\"\n"
                               "      ]\n"
                               "    }\n"
                               "  ]\n"
                               "}"))
      << pretty;
  EXPECT_EQ(write_app_settings(s, JsonStyle::compact),
            R"({"schemaVersion":1,"source":"mirror","customUrl":"","autoCheck":true,"checkOnStartup":true,)"
            R"("periodicCheck":true,"periodicCheckIntervalSeconds":900,"askBefore":true,"signedOnly":true,)"
            R"("confirmClose":true,"windowsInstallMode":"msix","installRoot":"Codex","proxyMode":"system",)"
            R"("customProxyUrl":"","disableCodexSelfUpdates":false,"skippedCodexUpdate":{"platform":"windows",)"
            R"("target":"windows:1.2","version":"1.2","skippedAt":5},"codexTheme":"neon","codexThemeDir":null,)"
            R"("codexThemeStoreDir":null,"skinGroups":[{"id":"g","name":"深色","skinIds":["a","b"]}]})");
}

TEST(AppSettingsWrite, FileReadsBackAndWritesTheSameBytes) {
  AppSettings s = AppSettings::defaults("Codex");
  s.proxy_mode = ProxyMode::Custom;
  s.custom_proxy_url = "http://127.0.0.1:8080";
  s.skin_groups.push_back(SkinGroup{"g", "n", {}});
  const std::string file = write_app_settings(s, JsonStyle::pretty);
  auto raw = read_raw_app_settings_text(file, "elsewhere");
  ASSERT_TRUE(raw) << raw.error().message;
  EXPECT_EQ(raw->proxy_mode, "custom");
  EXPECT_EQ(raw->auto_check, true);
  EXPECT_EQ(write_raw_app_settings(*raw, JsonStyle::pretty), file);
  auto again = read_app_settings_value(value_of(file), "elsewhere");
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, s);
}

TEST(SettingsNestedReaders, ReadOnTheirOwn) {
  EXPECT_EQ(read_skin_group_value(value_of(R"(["g","n"])"))->name, "n");
  EXPECT_EQ(read_skin_group_value(value_of("[]")).error().message,
            "invalid length 0, expected struct SkinGroup with 3 elements");
  EXPECT_EQ(read_skipped_codex_update_value(value_of(R"({"platform":"w","target":"t","version":"v"})"))
                .error()
                .message,
            "missing field `skippedAt`");
}

}  // namespace settings_records_test
