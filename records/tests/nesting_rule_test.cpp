/*
 * Checks how nesting limits apply to values that are read and to values that are skipped, and how
 * the signed 32-bit field is checked. A small record with two known fields is read from text, so
 * any other key leads its value through the skipping path. Under read_containers the limit is one
 * level lower but leaves skipped values out of the count; the default rule counts them too.
 */
#include <gtest/gtest.h>

#include <string>

#include "records/json_text_reader.h"
#include "records/record_reader.h"

namespace {

using namespace tvq::records;

std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

struct Probe {
  bool ok = false;
  std::int32_t code = 0;
};

}  // namespace

// A specialization cannot be declared inside the unnamed namespace, so that namespace closes
// before it and opens again afterwards. It has to appear before the first read of Probe. A text
// without "ok" is refused, while one without "code" keeps the default.
template <>
struct tvq::records::RecordSchema<Probe> {
  static constexpr std::string_view name = "struct Probe";
  static constexpr std::array fields = {
      field<&Probe::ok>("ok", ReadRule::required),
      field<&Probe::code>("code", ReadRule::default_value),
  };
};

namespace {

// Both refusals come at the bracket that goes over the limit: the 128th under this rule, the 129th
// by default.
TEST(NestingRule, ReadContainersAllowOneLevelFewerThanOurFiles) {
  EXPECT_TRUE(parse_json_text(nested_arrays(127), DuplicateKeys::last_wins, NestingRule::read_containers));
  const auto refused = parse_json_text(nested_arrays(128), DuplicateKeys::last_wins, NestingRule::read_containers);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "recursion limit exceeded at line 1 column 128");
  EXPECT_TRUE(parse_json_text(nested_arrays(128)));
  EXPECT_FALSE(parse_json_text(nested_arrays(129)));
}

// The key "foreign" is not a field of Probe, so its 500 levels are skipped. Only the outer object
// counts under read_containers, while the default rule counts them all and refuses.
TEST(NestingRule, SkippedValuesCountOnlyForOurFiles) {
  const std::string deep = R"({"ok":true,"foreign":)" + nested_arrays(500) + "}";
  const auto answer = read_record_text<Probe>(deep, Probe{}, NestingRule::read_containers);
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_TRUE(answer->ok);
  EXPECT_FALSE(read_record_text<Probe>(deep));
}

// Skipping has to work without a call frame for each level, or this input would exhaust the stack.
TEST(NestingRule, SkippingFarDeeperThanAnyStackHolds) {
  const std::size_t depth = 2'000'000;
  std::string deep = R"({"x":)";
  // Even steps open an array and an object, odd steps one array, about 3 million levels in all.
  // The bracket inside the string "v]" must not be taken for a closing one.
  for (std::size_t i = 0; i < depth; ++i) deep += (i % 2 == 0) ? R"([{"k":"v]","a":)" : "[";
  deep += "null";
  // Closes in reverse order. The condition tests before it decrements, so i runs from depth - 1
  // down to 0 without wrapping below zero.
  for (std::size_t i = depth; i-- > 0;) deep += (i % 2 == 0) ? "}]" : "]";
  // The required field follows the skipped value, so the read succeeds only if skipping stops
  // exactly at its end.
  deep += R"(,"ok":false})";
  const auto answer = read_record_text<Probe>(deep, Probe{}, NestingRule::read_containers);
  ASSERT_TRUE(answer) << answer.error().message;
  // Cut short: an error, not a crash.
  EXPECT_FALSE(read_record_text<Probe>(std::string_view(deep).substr(0, deep.size() / 2), Probe{},
                                       NestingRule::read_containers));
}

TEST(NestingRule, SkipKeepsItsSyntaxErrors) {
  struct Case {
    std::string_view text;
    std::string_view message;
  };
  const Case cases[] = {
      {R"({"ok":true,"x":[1,]})", "expected value at line 1 column 19"},
      {R"({"ok":true,"x":{"a":1,}})", "key must be a string at line 1 column 23"},
      {R"({"ok":true,"x":{"a" 1}})", "expected `:` at line 1 column 21"},
      {R"({"ok":true,"x":[[1 2]]})", "expected `,` or `]` at line 1 column 20"},
      {R"({"ok":true,"x":[{}, {"a":[]}, "s", -1.5e3, null]})", ""},
      {R"({"ok":true,"x":[)", "EOF while parsing a list at line 1 column 16"},
  };
  for (const auto& c : cases) {
    // The rule changes only the depth count, so both settings must give the same message; an empty
    // one means success.
    for (const auto rule : {NestingRule::every_container, NestingRule::read_containers}) {
      const auto read = read_record_text<Probe>(c.text, Probe{}, rule);
      EXPECT_EQ(read ? std::string() : read.error().message, c.message) << c.text;
    }
  }
}

// An integer outside the range is an invalid value, but a string or 1.0 is an invalid type, even
// though 1.0 is whole. The column is that of the last byte of the value: the number starts at
// column 19, so ten digits end at 28.
TEST(SignedThirtyTwo, TypeAgainstValue) {
  struct Case {
    std::string_view text;
    std::string_view message;
  };
  const Case cases[] = {
      {R"({"ok":true,"code":-2147483648})", ""},
      {R"({"ok":true,"code":2147483647})", ""},
      {R"({"ok":true,"code":2147483648})", "invalid value: integer `2147483648`, expected i32 at line 1 column 28"},
      {R"({"ok":true,"code":-2147483649})", "invalid value: integer `-2147483649`, expected i32 at line 1 column 29"},
      {R"({"ok":true,"code":"1"})", "invalid type: string \"1\", expected i32 at line 1 column 21"},
      {R"({"ok":true,"code":1.0})", "invalid type: floating point `1.0`, expected i32 at line 1 column 21"},
  };
  for (const auto& c : cases) {
    const auto read = read_record_text<Probe>(c.text);
    EXPECT_EQ(read ? std::string() : read.error().message, c.message) << c.text;
  }
  EXPECT_EQ(read_record_value<Probe>(nlohmann::json::parse(R"({"ok":true,"code":-5})"))->code, -5);
  // 4294967296 is 2 to the power of 32, so cutting it to 32 bits would give a plausible 0; it has
  // to be refused instead.
  EXPECT_FALSE(read_record_value<Probe>(nlohmann::json::parse(R"({"ok":true,"code":4294967296})")));
}

}  // namespace
