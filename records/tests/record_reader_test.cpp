#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "records/record_reader.h"

using namespace tvq::records;

namespace {

enum class Color : std::uint8_t { Red, Green };

struct ReaderProbe {
  std::uint16_t port = 0;
  std::uint32_t count = 7;
  std::optional<std::string> note;
  std::optional<Color> color;
  std::int64_t delta = 0;
  double ratio = 0;
  nlohmann::json extra;
  nlohmann::json::object_t values;
};

struct Single {
  bool flag = false;
};

struct Aliased {
  std::int32_t days = 0;
  std::map<std::string, std::string> health;
};

}  // namespace

namespace tvq::records {
template <>
struct EnumSchema<Color> {
  static constexpr std::array<std::string_view, 2> texts = {"red", "green"};
};
template <>
struct RecordSchema<ReaderProbe> {
  static constexpr std::string_view name = "struct ReaderProbe";
  static constexpr std::array fields = {
      field<&ReaderProbe::port>("port", ReadRule::required),
      field<&ReaderProbe::count>("count", ReadRule::default_value),
      field<&ReaderProbe::note>("note", ReadRule::optional),
      field<&ReaderProbe::color>("color", ReadRule::optional_default_absent),
      field<&ReaderProbe::delta>("delta", ReadRule::default_value),
      field<&ReaderProbe::ratio>("ratio", ReadRule::default_value),
      field<&ReaderProbe::extra>("extra", ReadRule::default_value),
      field<&ReaderProbe::values>("values", ReadRule::default_value),
  };
};
template <>
struct RecordSchema<Aliased> {
  static constexpr std::string_view name = "struct Aliased";
  static constexpr std::array fields = {
      field<&Aliased::days>("daysLeft", ReadRule::required, "days_left"),
      field<&Aliased::health>("health", ReadRule::default_value),
  };
};
template <>
struct RecordSchema<Single> {
  static constexpr std::string_view name = "struct Single";
  static constexpr std::array fields = {field<&Single::flag>("flag", ReadRule::required)};
};
}  // namespace tvq::records

namespace {

struct ReaderCase {
  std::string input;
  std::string error;  // empty: the read succeeds
};

std::string from_value(std::string_view text) {
  auto value = parse_json_text(text);
  if (!value) return "BAD INPUT " + value.error().message;
  auto result = read_record_value<ReaderProbe>(*value);
  return result ? std::string() : result.error().message;
}

std::string from_text(std::string_view text) {
  auto result = read_record_text<ReaderProbe>(text);
  return result ? std::string() : result.error().message;
}

}  // namespace

TEST(RecordReaderFromValue, TypeRulesAndMessages) {
  const ReaderCase cases[] = {
      {R"({"port":900})", ""},
      {R"({"port":65535,"count":4294967295})", ""},
      {R"({"port":65536})", "invalid value: integer `65536`, expected u16"},
      {R"({"port":900.0})", "invalid type: floating point `900.0`, expected u16"},
      {R"({"port":-1})", "invalid value: integer `-1`, expected u16"},
      {R"({"port":"900"})", "invalid type: string \"900\", expected u16"},
      {R"({"port":1,"count":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"port":1,"count":null})", "invalid type: null, expected u32"},
      {R"({"port":1,"delta":-9223372036854775808,"ratio":3})", ""},
      {R"({"port":1,"delta":9223372036854775808})", "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"port":1,"delta":1.5})", "invalid type: floating point `1.5`, expected i64"},
      {R"({"port":1,"ratio":"1"})", "invalid type: string \"1\", expected f64"},
      {R"({"port":1,"ratio":1e300})", ""},
      {R"({"port":1,"note":5})", "invalid type: integer `5`, expected a string"},
      {R"({"port":1,"note":null,"color":null})", ""},
      {R"({"port":1,"color":"blue"})", "unknown variant `blue`, expected `red` or `green`"},
      {R"({"port":1,"color":{"green":null}})", ""},
      {R"({"port":1,"color":{"green":true}})", "invalid type: boolean `true`, expected unit"},
      {R"({"port":1,"color":{}})", "invalid value: map, expected map with a single key"},
      {R"({"port":1,"color":[]})", "invalid type: sequence, expected string or map"},
      {R"({"port":1,"extra":{"any":[1,{"x":null}]}})", ""},
      {R"({"port":1,"values":{"b":[1],"a":null}})", ""},
      {R"({"port":1,"values":[]})", "invalid type: sequence, expected a map"},
      {R"({"Port":1})", "missing field `port`"},
      {R"({"zzz":1,"count":"x"})", "invalid type: string \"x\", expected u32"},
      {R"({"count":"x","aaa":1})", "invalid type: string \"x\", expected u32"},
      {R"({"port":1,"port":"x"})", "invalid type: string \"x\", expected u16"},
      {R"(true)", "invalid type: boolean `true`, expected struct ReaderProbe"},
      {R"(1.0)", "invalid type: floating point `1.0`, expected struct ReaderProbe"},
      {R"([])", "invalid length 0, expected struct ReaderProbe with 8 elements"},
      {R"([1])", "invalid length 2, expected struct ReaderProbe with 8 elements"},
      {R"([1,2,null])", ""},
      {R"([1,2,"n","red",-1,0.5,null])", ""},
      {R"([1,2,"n","red",-1,0.5,null,{},8])", "invalid length 9, expected fewer elements in array"},
  };
  for (const auto& c : cases) EXPECT_EQ(from_value(c.input), c.error) << c.input;
}

TEST(RecordReaderFromValue, LastDuplicateWinsAndKeysAreVisitedInByteOrder) {
  auto value = parse_json_text(R"({"port":"x","port":2,"count":3})");
  ASSERT_TRUE(value);
  auto probe = read_record_value<ReaderProbe>(*value);
  ASSERT_TRUE(probe) << probe.error().message;
  EXPECT_EQ(probe->port, 2);
  EXPECT_EQ(probe->count, 3u);
  // Two wrong values: the one under the smaller key is named.
  EXPECT_EQ(from_value(R"({"port":"p","count":"c"})"), "invalid type: string \"c\", expected u32");
}

TEST(RecordReaderFromText, DocumentOrderDuplicatesAndPositions) {
  const ReaderCase cases[] = {
      {R"({"port":1})", ""},
      {R"({"port":"p","count":"c"})", "invalid type: string \"p\", expected u16 at line 1 column 11"},
      {R"({"port":1,"port":2})", "duplicate field `port` at line 1 column 16"},
      {R"({"x":1,"x":2,"port":1})", ""},
      {R"({"x":[1,],"port":1})", "expected value at line 1 column 9"},
      {R"({"port":1,"color":{"red":null}})", ""},
      {R"({"port":1,"color":{"red":null,"green":null}})", "expected value at line 1 column 29"},
      {R"({"port":1,"color":{"red":2}})", "invalid type: integer `2`, expected unit at line 1 column 26"},
      {R"({"port":1,"color":{1:null}})", "expected `\"` at line 1 column 20"},
      {R"({"port":1,"color":{}})", "expected value at line 1 column 20"},
      {R"({"port":1,"color":true})", "expected value at line 1 column 19"},
      {R"([1,2])", "invalid length 2, expected struct ReaderProbe with 8 elements at line 1 column 5"},
      {R"([1,2,null])", ""},
      {R"([1,2,null,])", "trailing comma at line 1 column 11"},
      {R"([1])", "invalid length 2, expected struct ReaderProbe with 8 elements at line 1 column 3"},
      {R"([1,2,null,null,0,0,null,{},1])", "trailing characters at line 1 column 28"},
      {R"({"port":1} x)", "trailing characters at line 1 column 12"},
      {R"({"port":1,"values":{"a":1,"a":2}})", ""},
      {R"({"port":1,"values":null})", "invalid type: null, expected a map at line 1 column 23"},
      {"{\"port\":1}\n", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(from_text(c.input), c.error) << c.input;
}

TEST(RecordReaderForms, OneFieldRecordSaysElement) {
  auto value = parse_json_text("[]");
  ASSERT_TRUE(value);
  EXPECT_EQ(read_record_value<Single>(*value).error().message,
            "invalid length 0, expected struct Single with 1 element");
  EXPECT_EQ(read_record_text<Single>("[]").error().message,
            "invalid length 0, expected struct Single with 1 element at line 1 column 2");
}

TEST(RecordReaderForms, PlainListsAndEnumsFromValues) {
  auto list = read_value_as<std::vector<std::string>>(nlohmann::json::array({"a", "b"}));
  ASSERT_TRUE(list);
  EXPECT_EQ(list->size(), 2u);
  EXPECT_EQ(read_value_as<std::vector<std::string>>(nlohmann::json(nullptr)).error().message,
            "invalid type: null, expected a sequence");
  EXPECT_EQ(read_value_as<Color>(nlohmann::json("green")).value(), Color::Green);
  EXPECT_EQ(enum_text(Color::Red), "red");
}

TEST(RecordReaderFromValue, ValuesBuiltInCodeUseTheSameRules) {
  // nlohmann stores int literals as signed integers: they still read as
  // unsigned when not negative.
  nlohmann::json value = {{"port", 8080}, {"count", 3}, {"delta", -4}, {"ratio", 2}};
  auto probe = read_record_value<ReaderProbe>(value);
  ASSERT_TRUE(probe) << probe.error().message;
  EXPECT_EQ(probe->port, 8080);
  EXPECT_EQ(probe->delta, -4);
  EXPECT_EQ(probe->ratio, 2.0);
  value["port"] = -1;
  EXPECT_EQ(read_record_value<ReaderProbe>(value).error().message, "invalid value: integer `-1`, expected u16");
  value["port"] = 70000;
  EXPECT_EQ(read_record_value<ReaderProbe>(value).error().message, "invalid value: integer `70000`, expected u16");
  value["port"] = 1.0;
  EXPECT_EQ(read_record_value<ReaderProbe>(value).error().message,
            "invalid type: floating point `1.0`, expected u16");
}

TEST(RecordReaderForms, AliasesI32AndTextMaps) {
  const ReaderCase text_cases[] = {
      {R"({"days_left":-2147483648,"health":{"a":"x","a":"y"}})", ""},
      {R"({"daysLeft":1,"days_left":2})", "duplicate field `daysLeft` at line 1 column 25"},
      {R"({"daysLeft":2147483648})", "invalid value: integer `2147483648`, expected i32 at line 1 column 22"},
      {R"({"daysLeft":1,"health":{"a":1}})", "invalid type: integer `1`, expected a string at line 1 column 29"},
      {R"({"daysLeft":1,"health":[]})", "invalid type: sequence, expected a map at line 1 column 23"},
  };
  for (const auto& c : text_cases) {
    const auto read = read_record_text<Aliased>(c.input);
    EXPECT_EQ(read ? std::string() : read.error().message, c.error) << c.input;
  }
  const auto read = read_record_text<Aliased>(R"({"days_left":-3,"health":{"b":"x","a":"y","b":"z"}})");
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(read->days, -3);
  EXPECT_EQ(read->health, (std::map<std::string, std::string>{{"a", "y"}, {"b", "z"}}));

  const ReaderCase value_cases[] = {
      {R"({"days_left":7,"health":{"a":"x"}})", ""},
      {R"({"daysLeft":1,"days_left":2})", "duplicate field `daysLeft`"},
      {R"({"daysLeft":-2147483649})", "invalid value: integer `-2147483649`, expected i32"},
      {R"({"daysLeft":3.0})", "invalid type: floating point `3.0`, expected i32"},
      {R"({"daysLeft":1,"health":{"a":null}})", "invalid type: null, expected a string"},
      {R"({"daysLeft":1,"health":"a"})", "invalid type: string \"a\", expected a map"},
  };
  for (const auto& c : value_cases) {
    const auto value = parse_json_text(c.input);
    ASSERT_TRUE(value) << c.input;
    const auto read = read_record_value<Aliased>(*value);
    EXPECT_EQ(read ? std::string() : read.error().message, c.error) << c.input;
  }
}
