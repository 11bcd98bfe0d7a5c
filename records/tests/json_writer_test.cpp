/*
 * Checks the exact bytes the JSON writer and its helper functions append for numbers, strings,
 * containers, paths and whole nlohmann values. A test hands the writer a string, makes the begin,
 * key, value and end calls in document order, and then compares the whole string. Commas, line
 * breaks and indentation come from the writer, while the caller has to pair every begin with its
 * end and give each key one value. The last tests cover the checks for text and numbers that would
 * not survive being written and read again.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "records/json_writer.h"
#include "testing/non_utf8_path.h"

using tvq::records::JsonStyle;
using tvq::records::JsonWriter;

namespace {

std::string double_text(double value) {
  std::string out;
  tvq::records::append_json_double(out, value);
  return out;
}

std::string string_text(std::string_view text) {
  std::string out;
  tvq::records::append_json_string(out, text);
  return out;
}

}  // namespace

// Plain notation covers magnitudes from 0.00001 to just below 1e16; outside that range an exponent
// is used, with an explicit plus sign when it is positive. Whole numbers keep ".0", so they read
// back as doubles and not as integers. NaN and the infinities become null, since JSON has no
// number form for them. Comparing text also tells -0.0 from 0.0, which compare equal as doubles.
TEST(JsonWriterNumbers, DoublesTakeTheShortestDigitsInTheirLayout) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0.1, "0.1"},
      {100.0, "100.0"},
      {2.0, "2.0"},
      {1.5, "1.5"},
      {123.456, "123.456"},
      {123.4, "123.4"},
      {0.5, "0.5"},
      {0.00125, "0.00125"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {2.5e-7, "2.5e-7"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e+16"},
      {1.5e16, "1.5e+16"},
      {123456789012345.6, "123456789012345.6"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {5e-324, "5e-324"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {-1.5, "-1.5"},
      {-1e16, "-1e+16"},
      {-0.00001, "-0.00001"},
      {1.0 / 3.0, "0.3333333333333333"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(double_text(c.value), c.text) << c.text;
}

// Narrower unsigned values widen to 64 bits without change. The smallest signed value deserves its
// own row because its magnitude is one more than the largest positive value, so simply negating it
// would overflow. No separator is written by hand: the commas come from the array the writer has
// open.
TEST(JsonWriterNumbers, IntegersOfEveryWidth) {
  std::string out;
  JsonWriter w(out);
  w.begin_array();
  w.u64_value(std::numeric_limits<std::uint16_t>::max());
  w.u64_value(std::numeric_limits<std::uint32_t>::max());
  w.u64_value(std::numeric_limits<std::uint64_t>::max());
  w.u64_value(0);
  w.i64_value(std::numeric_limits<std::int64_t>::min());
  w.i64_value(std::numeric_limits<std::int64_t>::max());
  w.i64_value(-1);
  w.end_array();
  EXPECT_EQ(out,
            "[65535,4294967295,18446744073709551615,0,-9223372036854775808,"
            "9223372036854775807,-1]");
}

// Quotes, backslashes and bytes below 0x20 are escaped, with the short form where there is one and
// lowercase hex otherwise. DEL, the slash and non-ASCII text pass through unchanged.
TEST(JsonWriterStrings, EscapesExactlyTheShortAndControlForms) {
  const struct {
    // Holds a std::string because one row starts with a NUL byte. That row passes the length 3
    // explicitly, since a plain literal would end at its first byte.
    std::string text;
    const char* json;
  } cases[] = {
      {"plain", R"("plain")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"C:\\Users", R"("C:\\Users")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {"\x1b[0m", R"("\u001b[0m")"},
      {std::string("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"a/b", R"("a/b")"},
      {"已从备份恢复", "\"已从备份恢复\""},
      {"", R"("")"},
  };
  for (const auto& c : cases) EXPECT_EQ(string_text(c.text), c.json) << c.json;
}

TEST(JsonWriterForms, CompactHasNoWhitespace) {
  std::string out;
  JsonWriter w(out);
  w.begin_object();
  w.member("decision", "allow");
  w.end_object();
  EXPECT_EQ(out, R"({"decision":"allow"})");
  EXPECT_EQ(out.size(), 20u);
}

// An empty array has to close on the line of its key, so the line break after an opening bracket
// can be written only once a first element arrives.
TEST(JsonWriterForms, PrettyKeepsEmptyContainersOnTheKeyLine) {
  std::string out;
  JsonWriter w(out, JsonStyle::pretty);
  w.begin_object();
  w.member("schemaVersion", std::uint64_t{1});
  w.member("source", "auto");
  w.key("skippedCodexUpdate");
  w.null_value();
  w.key("skinGroups");
  w.begin_array();
  w.end_array();
  w.end_object();
  EXPECT_EQ(out,
            "{\n"
            "  \"schemaVersion\": 1,\n"
            "  \"source\": \"auto\",\n"
            "  \"skippedCodexUpdate\": null,\n"
            "  \"skinGroups\": []\n"
            "}");
}

// Indentation is two spaces for each open container, wherever the key stands. The "ids" key is
// inside three containers and gets 6 spaces, its elements get 8, and the closing bracket returns
// to 6.
TEST(JsonWriterForms, PrettyNestsObjectsAndArraysFromTheKeyLine) {
  std::string out;
  JsonWriter w(out, JsonStyle::pretty);
  w.begin_object();
  w.key("groups");
  w.begin_array();
  w.begin_object();
  w.member("id", "g");
  w.key("ids");
  w.begin_array();
  w.string_value("a");
  w.string_value("b");
  w.end_array();
  w.key("empty");
  w.begin_object();
  w.end_object();
  w.end_object();
  w.end_array();
  w.end_object();
  EXPECT_EQ(out,
            "{\n"
            "  \"groups\": [\n"
            "    {\n"
            "      \"id\": \"g\",\n"
            "      \"ids\": [\n"
            "        \"a\",\n"
            "        \"b\"\n"
            "      ],\n"
            "      \"empty\": {}\n"
            "    }\n"
            "  ]\n"
            "}");
}

TEST(JsonWriterForms, EmptyTopLevelContainers) {
  // Both styles must give the same two bytes, with no line break inside or after them.
  for (auto style : {JsonStyle::compact, JsonStyle::pretty}) {
    std::string out;
    JsonWriter w(out, style);
    w.begin_array();
    w.end_array();
    EXPECT_EQ(out, "[]");
  }
}

// The writer neither clears the string nor looks at what is already in it: no comma or space
// appears after the prefix.
TEST(JsonWriterForms, AppendsAfterExistingText) {
  std::string out = "prefix:";
  JsonWriter w(out);
  w.begin_object();
  w.member("a", true);
  w.end_object();
  EXPECT_EQ(out, R"(prefix:{"a":true})");
}

// Keys are ordered by their bytes: "Z" (0x5A) comes before "b" (0x62), "code" before its extension
// "codes", and "é" last because its first byte is 0xC3.
TEST(JsonWriterValues, InMemoryValuesComeOutWithByteSortedKeys) {
  // In nlohmann a brace list made up only of pairs that start with a string becomes an object, so
  // the value of "b" is an object. The list needs json::array to say plainly that it is an array.
  nlohmann::json value = {
      {"message", "m"}, {"code", "c"}, {"b", {{"z", 1}, {"a", -2}}}, {"Z", 1.0}, {"codes", nullptr},
      {"é", false},     {"list", nlohmann::json::array({0.1, 1e16, "x"})},
  };
  std::string out;
  JsonWriter w(out);
  w.json_value(value);
  EXPECT_EQ(out,
            R"({"Z":1.0,"b":{"a":-2,"z":1},"code":"c","codes":null,"list":[0.1,1e+16,"x"],)"
            R"("message":"m","é":false})");
}

// The keys are given as b, a and come out as a, b.
TEST(JsonWriterValues, InMemoryValuesInPrettyForm) {
  nlohmann::json value = {{"b", nlohmann::json::array()}, {"a", nlohmann::json::object()}};
  std::string out;
  JsonWriter w(out, JsonStyle::pretty);
  w.json_value(value);
  EXPECT_EQ(out, "{\n  \"a\": {},\n  \"b\": []\n}");
}

TEST(JsonWriterPaths, InvalidUtf8PathFailsTheWrite) {
  std::string out;
  JsonWriter w(out);
  w.begin_object();
  w.key("path");
  w.path_value(std::filesystem::path("/home/u/Codex"));
  w.end_object();
  EXPECT_FALSE(w.failed());
  EXPECT_EQ(out, R"({"path":"/home/u/Codex"})");

  // A second writer is used because failure is state that belongs to a writer. Only the flag is
  // checked, not the text left behind, so callers have to ask failed() before they use the output.
  std::string bad;
  JsonWriter w2(bad);
  w2.path_value(tvq::testing::non_utf8_path("/tmp"));
  EXPECT_TRUE(w2.failed());
}

// The refused rows are, in order: an overlong form of the slash, the encoded surrogate U+D800,
// U+110000 just past the last code point, a three-byte character cut after two bytes, a
// continuation byte with no lead, and a byte that UTF-8 does not use.
TEST(JsonWriterUtf8, Validation) {
  const struct {
    std::string text;
    bool valid;
  } cases[] = {
      {"ascii", true},          {"中文", true},           {"\xF0\x9F\x98\x80", true},
      {"\xC0\xAF", false},      {"\xED\xA0\x80", false},  {"\xF4\x90\x80\x80", false},
      {"\xE4\xB8", false},      {"\x80", false},          {"\xFF", false},
  };
  for (const auto& c : cases) EXPECT_EQ(tvq::records::is_valid_utf8(c.text), c.valid) << c.text;
}

// Covers values the writer would change or could not write properly, such as NaN, which comes out
// as null. Arrays and objects are searched at depth, and a bad key has a message of its own, apart
// from bad text.
TEST(JsonWriterFaithful, TellsWhatWouldNotReadBackAsWritten) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    nlohmann::json value;
    // No reason means the value reads back as it was written.
    std::optional<std::string> reason;
  } cases[] = {
      {nlohmann::json::parse(R"({"a":[1,2.5,"x",null,true,{"b":-3}]})"), std::nullopt},
      {nlohmann::json(std::string("\xC3\x28")), "text is not valid UTF-8"},
      {nlohmann::json{{"deep", {nlohmann::json::array({std::string("ok"), std::string("\xFF")})}}},
       "text is not valid UTF-8"},
      {nlohmann::json{{std::string("k\xFF"), 1}}, "object key is not valid UTF-8"},
      {nlohmann::json(nan), "number is not finite"},
      {nlohmann::json::array({1, -inf}), "number is not finite"},
      {nlohmann::json{{"c", inf}}, "number is not finite"},
  };
  // The type name labels a failing row because dump throws on strings that are not valid UTF-8,
  // and some of these rows hold such strings.
  for (const auto& c : cases) EXPECT_EQ(tvq::records::unfaithful_json_reason(c.value), c.reason) << c.value.type_name();
}
