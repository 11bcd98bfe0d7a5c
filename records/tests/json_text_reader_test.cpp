/*
 * Checks what the JSON text reader accepts, the values it yields and the exact wording and
 * position of its errors. Each table row pairs an input with one string, so success and failure
 * are compared in the same way. One helper parses the text and writes the value back compactly, so
 * its expectations rest on the writer's number and escape forms too. The other helper only skips
 * the value, which runs different checks and gives some different messages for the same mistake.
 */
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "records/json_text_reader.h"
#include "records/json_writer.h"

namespace json_text_reader_test {

using tvq::records::DuplicateKeys;
using tvq::records::JsonTextReader;
using tvq::records::parse_json_text;

namespace {

// "OK <compact text>" or "ERR <message>".
std::string outcome(std::string_view text, DuplicateKeys duplicates = DuplicateKeys::last_wins) {
  auto result = parse_json_text(text, duplicates);
  if (!result) return "ERR " + result.error().message;
  std::string out = "OK ";
  // The writer appends to the string it is given, so the prefix has to be in place before any
  // value is written.
  tvq::records::JsonWriter writer(out);
  writer.json_value(*result);
  return out;
}

// Reports through the exception the reader throws, where parse_json_text returns a result to be
// tested. finish runs after the single value so that the end of the input is checked as well. Only
// Failure is caught; any other exception escapes to the test.
std::string skip_outcome(std::string_view text) {
  JsonTextReader reader(text);
  try {
    reader.skip_value();
    reader.finish();
    return "OK";
  } catch (const JsonTextReader::Failure& failure) {
    return "ERR " + failure.message;
  }
}

// The expected text includes the OK or ERR prefix, so a row states both the verdict and its
// detail.
struct Case {
  std::string text;
  std::string expected;
};

}  // namespace

TEST(JsonTextReaderSyntax, ErrorWordsAndPlaces) {
  const Case cases[] = {
      {"", "ERR EOF while parsing a value at line 1 column 0"},
      {" ", "ERR EOF while parsing a value at line 1 column 1"},
      {"x", "ERR expected value at line 1 column 1"},
      {"\xEF\xBB\xBF{}", "ERR expected value at line 1 column 1"},
      {"nul", "ERR EOF while parsing a value at line 1 column 3"},
      {"nulx", "ERR expected ident at line 1 column 4"},
      {"trux", "ERR expected ident at line 1 column 4"},
      {"[1,]", "ERR trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "ERR trailing comma at line 1 column 8"},
      {"[1 2]", "ERR expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "ERR expected `,` or `}` at line 1 column 8"},
      {"[1", "ERR EOF while parsing a list at line 1 column 2"},
      {"[", "ERR EOF while parsing a list at line 1 column 1"},
      {"{", "ERR EOF while parsing an object at line 1 column 1"},
      {"{\"a\"", "ERR EOF while parsing an object at line 1 column 4"},
      {"{\"a\" 1}", "ERR expected `:` at line 1 column 6"},
      {"{1:2}", "ERR key must be a string at line 1 column 2"},
      {"{\"a\":1,,}", "ERR key must be a string at line 1 column 8"},
      {"[,1]", "ERR expected value at line 1 column 2"},
      {"\"abc", "ERR EOF while parsing a string at line 1 column 4"},
      {"\"\\x\"", "ERR invalid escape at line 1 column 3"},
      {"\"\\u12\"", "ERR EOF while parsing a string at line 1 column 6"},
      {"\"\\u12g4\"", "ERR invalid escape at line 1 column 6"},
      {"\"\\u12", "ERR EOF while parsing a string at line 1 column 5"},
      {"\"\\udc00\"", "ERR lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\ud800\"", "ERR unexpected end of hex escape at line 1 column 8"},
      {"\"\\ud800\\x\"", "ERR unexpected end of hex escape at line 1 column 9"},
      {"\"\\ud800\\u0041\"", "ERR lone leading surrogate in hex escape at line 1 column 13"},
      {"\"a\x01" "b\"", "ERR control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"a\nb\"", "ERR control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"\"\xFF\"", "ERR invalid unicode code point at line 1 column 3"},
      {"\"ok\" x", "ERR trailing characters at line 1 column 6"},
      {"1 2", "ERR trailing characters at line 1 column 3"},
      {"{\"a\":1}\n\n  x", "ERR trailing characters at line 3 column 3"},
      {"[1]]", "ERR trailing characters at line 1 column 4"},
      {"{\"a\":[1,{\"b\":tru}]}", "ERR expected ident at line 1 column 17"},
      {"[\n1,\n2,\n]", "ERR trailing comma at line 4 column 1"},
      {"  \n  @", "ERR expected value at line 2 column 3"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.text), c.expected) << c.text;
}

// Integers stay exact up to 18446744073709551615 and down to -9223372036854775808; one step beyond
// either end the value becomes a double. A negative zero keeps its sign only when written with a
// fraction. Too small a magnitude becomes 0.0, while too large a one is an error. For the very
// long exponent the error comes at column 12, where the digits read so far make 4001844674, more
// than a signed 32-bit integer holds. A zero mantissa accepts even a huge exponent.
TEST(JsonTextReaderNumbers, FormsAndRanges) {
  const Case cases[] = {
      {"0", "OK 0"},
      {"-0", "OK 0"},
      {"-0.0", "OK -0.0"},
      {"18446744073709551615", "OK 18446744073709551615"},
      {"18446744073709551616", "OK 1.8446744073709552e+19"},
      {"-9223372036854775808", "OK -9223372036854775808"},
      {"-9223372036854775809", "OK -9.223372036854776e+18"},
      {"1E5", "OK 100000.0"},
      {"[1.5e3, -2, 3]", "OK [1500.0,-2,3]"},
      {"1e-400", "OK 0.0"},
      {"01", "ERR invalid number at line 1 column 2"},
      {"-", "ERR EOF while parsing a value at line 1 column 1"},
      {"-a", "ERR invalid number at line 1 column 2"},
      {"1.", "ERR EOF while parsing a value at line 1 column 2"},
      {"1.a", "ERR invalid number at line 1 column 3"},
      {"1e", "ERR EOF while parsing a value at line 1 column 2"},
      {"1ex", "ERR invalid number at line 1 column 3"},
      {"1e400", "ERR number out of range at line 1 column 5"},
      {"-1e400", "ERR number out of range at line 1 column 6"},
      {"1e40018446744073709551616", "ERR number out of range at line 1 column 12"},
      {"0e99999999999", "OK 0.0"},
      {"1e-99999999999", "OK 0.0"},
      {"0.000123e-2", "OK 1.23e-6"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.text), c.expected) << c.text;
}

// The surrogate pair d83d de00 joins into one code point, 0x10000 + 0xF400 + 0x200 = 0x1F600,
// which is four bytes in UTF-8. An escaped NUL stays inside the string and does not end it.
TEST(JsonTextReaderStrings, EscapesDecode) {
  const Case cases[] = {
      {R"("\/")", R"(OK "/")"},
      {R"("\u00e9\u0000")", "OK \"\xC3\xA9\\u0000\""},
      {R"("\ud83d\ude00")", "OK \"\xF0\x9F\x98\x80\""},
      {R"("\"q\" \\ \b\f\n\r\t")", R"(OK "\"q\" \\ \b\f\n\r\t")"},
      {"\"\xC3\xA9\"", "OK \"\xC3\xA9\""},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.text), c.expected) << c.text;
}

// The refusal points at the closing quote of the second key, column 10, so it comes before that
// key's value is read.
TEST(JsonTextReaderKeys, DuplicatesFollowTheChosenRule) {
  EXPECT_EQ(outcome(R"({"a":1,"a":2})"), R"(OK {"a":2})");
  EXPECT_EQ(outcome(R"({"a":1,"a":2})", DuplicateKeys::refuse),
            "ERR duplicate field `a` at line 1 column 10");
}

TEST(JsonTextReaderDepth, LimitIs128LevelsAlsoWhenSkipping) {
  // Builds balanced arrays, for example "[[]]" for 2 levels.
  const auto nested = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  // Only the prefix is compared, because the rest would be the 128 nested arrays written out
  // again.
  EXPECT_EQ(outcome(nested(128)).substr(0, 3), "OK ");
  EXPECT_EQ(outcome(nested(129)), "ERR recursion limit exceeded at line 1 column 129");
  EXPECT_EQ(skip_outcome(nested(128)), "OK");
  EXPECT_EQ(skip_outcome(nested(129)), "ERR recursion limit exceeded at line 1 column 129");
  std::string objects;
  // The objects are left unclosed on purpose: the limit has to be reported before the reader gets
  // to the end of the input. Each opening is 5 bytes, so the 129th brace stands at column 128 * 5
  // + 1 = 641.
  for (int i = 0; i < 129; ++i) objects += "{\"a\":";
  EXPECT_EQ(skip_outcome(objects), "ERR recursion limit exceeded at line 1 column 641");
}

// Skipping words some errors differently from parsing, and these rows fix the difference. A
// trailing comma is reported as a missing value or key, and "1." is an invalid number, not an
// early end of input. A control character is placed one column earlier than in the parse: column 2
// here, although the byte itself is the third.
TEST(JsonTextReaderSkip, ChecksSyntaxOfSkippedValues) {
  const Case cases[] = {
      {R"({"a":[1,{"b":[true,null,"x\u0041"]}],"c":-1.5e3})", "OK"},
      {"[1,]", "ERR expected value at line 1 column 4"},
      {"{\"a\":1,}", "ERR key must be a string at line 1 column 8"},
      {"1.", "ERR invalid number at line 1 column 2"},
      {"\"\xFF\"", "ERR invalid unicode code point at line 1 column 3"},
      {"\"a\x01\"", "ERR control character (\\u0000-\\u001F) found while parsing a string at line 1 column 2"},
      {"[1 2]", "ERR expected `,` or `]` at line 1 column 4"},
  };
  for (const auto& c : cases) EXPECT_EQ(skip_outcome(c.text), c.expected) << c.text;
}

}  // namespace json_text_reader_test
