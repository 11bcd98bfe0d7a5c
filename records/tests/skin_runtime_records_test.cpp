#include <gtest/gtest.h>

#include <string>

#include "records/skin_runtime_records.h"

using namespace tvq::records;
using nlohmann::json;

namespace {

template <class Read>
std::string error_of(const Read& read) {
  return read ? std::string() : read.error().message;
}

}  // namespace

TEST(ProbeResultFromValue, ObjectAndArrayForms) {
  const std::pair<const char*, std::string> cases[] = {
      {R"({"title":"Codex","href":"app://x","markers":{"a":true,"b":false,"c":true,"d":true},"codex":true})", ""},
      {R"({})", ""},
      {R"([])", ""},
      {R"(["t","h",true])", ""},
      {R"({"title":null})", "invalid type: null, expected a string"},
      {R"({"codex":"true"})", "invalid type: string \"true\", expected a boolean"},
      {R"([5])", "invalid type: integer `5`, expected a string"},
      {R"(["t","h",true,1])", "invalid length 4, expected fewer elements in array"},
      {R"("page")", "invalid type: string \"page\", expected struct ProbeResult"},
  };
  for (const auto& [text, error] : cases) EXPECT_EQ(error_of(read_probe_result(json::parse(text))), error) << text;

  EXPECT_EQ(*read_probe_result(json::parse(R"({"codex":true})")), (ProbeResult{"", "", true}));
  EXPECT_EQ(*read_probe_result(json::parse(R"(["t","h"])")), (ProbeResult{"t", "h", false}));
  EXPECT_EQ(*read_probe_result(json::parse(R"({"title":"Codex","href":"app://x","markers":{},"codex":true})")),
            (ProbeResult{"Codex", "app://x", true}));
}

TEST(JsOutcomeFromValue, ObjectAndArrayForms) {
  const std::pair<const char*, std::string> cases[] = {
      {R"({"ok":false,"error":"no settings"})", ""},
      {R"({"error":"x"})", "missing field `ok`"},
      {R"({"ok":true,"adapter":"26.715","url":"app://m.js","tried":[],"version":"x"})", ""},
      {R"([true])", ""},
      {R"([true,null,null,null,null])", ""},
      {R"([])", "invalid length 0, expected struct JsOutcome with 5 elements"},
      {R"([true,null,null,null,null,null])", "invalid length 6, expected fewer elements in array"},
      {R"(["true"])", "invalid type: string \"true\", expected a boolean"},
      {R"({"ok":true,"values":[1]})", "invalid type: sequence, expected a map"},
      {R"({"ok":true,"adapter":5})", "invalid type: integer `5`, expected a string"},
      {R"(null)", "invalid type: null, expected struct JsOutcome"},
  };
  for (const auto& [text, error] : cases) EXPECT_EQ(error_of(read_js_outcome(json::parse(text))), error) << text;

  EXPECT_EQ(*read_js_outcome(json::parse(R"({"ok":false,"error":"no settings"})")),
            (JsOutcome{false, "no settings", std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ(*read_js_outcome(json::parse(R"([true,null,null,null,null])")), (JsOutcome{true, std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
  const auto adapter = read_js_outcome(json::parse(R"({"ok":true,"adapter":"26.715","url":"app://m.js","tried":[]})"));
  EXPECT_EQ(*adapter, (JsOutcome{true, std::nullopt, std::nullopt, "26.715", "app://m.js"}));
}

TEST(JsOutcomeFromValue, ValuesKeepNestedValuesInByteOrder) {
  const json value = json::parse(R"({"ok":true,"values":{
    "appearanceTheme":"dark",
    "appearanceDarkChromeTheme":{"surface":"#000000","fonts":{"ui":null,"code":"Mono"},"list":[1,[2,{}]]},
    "appearanceLightCodeThemeId":null,
    "Zeta":1.5}})");
  const auto read = read_js_outcome(value);
  ASSERT_TRUE(read) << read.error().message;
  ASSERT_TRUE(read->values);
  std::vector<std::string> keys;
  for (const auto& [key, member] : *read->values) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"Zeta", "appearanceDarkChromeTheme", "appearanceLightCodeThemeId",
                                            "appearanceTheme"}));
  EXPECT_EQ(read->values->at("appearanceDarkChromeTheme"), value["values"]["appearanceDarkChromeTheme"]);
  EXPECT_TRUE(read->values->at("appearanceLightCodeThemeId").is_null());
}
