/*
 * Checks that malformed texts are refused with an exact message and place. The shared table covers
 * the grammar; the tests after it cover number ranges, messages that must not repeat the input,
 * and nesting deep enough to threaten the stack.
 */
#include <gtest/gtest.h>

#include <string>

#include "toml/document.h"
#include "toml/tests/invalid_cases.h"

namespace {

using tvq::toml::Document;

// A text that is wrongly accepted ends the test, since there is no error to read then; a wrong
// message only fails its own row.
TEST(TomlInvalid, RefusedWithThePlace) {
  for (const auto& c : tvq::toml::test::invalid_cases) {
    auto doc = Document::parse(c.text);
    ASSERT_FALSE(doc) << c.name;
    EXPECT_EQ(doc.error().message, c.message) << c.name;
  }
}

// Values a double or a 64-bit integer cannot hold are refused, not rounded.
TEST(TomlInvalid, OutOfRangeNumbers) {
  // This is 2^63, one more than the largest signed 64-bit integer.
  EXPECT_EQ(Document::parse("a = 9223372036854775808\n").error().message,
            "invalid number, date or time at line 1, column 5");
  EXPECT_EQ(Document::parse("a = -1e400\n").error().message, "invalid number, date or time at line 1, column 5");
  // Too small is treated differently from too large: 1e-400 lies below the smallest double above
  // zero and reads as 0.0 without an error.
  EXPECT_EQ(Document::parse("a = 1e-400\n")->find({"a"})->floating, 0.0);
}

// A value written without quotes is often a key pasted in: the refusal
// names the place and what was expected, never the text itself.
TEST(TomlInvalid, RefusalsNeverQuoteAValue) {
  // The first character decides the message: a letter such as the s of sk- gives the list of
  // expected values, while a digit or a sign starts a number and gives the number message.
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"api_key = sk-Qz81vTT\n", "expected a value (a quoted string, a number, true or false, a date or time, an "
                                  "array or an inline table) at line 1, column 11"},
      {"api_key = sk-Qz81vTT/abc==\n", "expected a value (a quoted string, a number, true or false, a date or time, "
                                        "an array or an inline table) at line 1, column 11"},
      {"token = 7Qz81vTT\n", "invalid number, date or time at line 1, column 9"},
      {"t = { k = Qz81vTT }\n", "expected a value (a quoted string, a number, true or false, a date or time, an "
                                 "array or an inline table) at line 1, column 11"},
      {"a = [\n  -Qz81vTT,\n]\n", "invalid number, date or time at line 2, column 3"},
  };
  for (const auto& c : cases) {
    auto doc = Document::parse(c.text);
    ASSERT_FALSE(doc) << c.text;
    EXPECT_EQ(doc.error().message, c.message);
    // Follows from the exact comparison above, but still guards the rule if someone edits the
    // expected messages. Each text in the table must contain this piece for the check to mean
    // anything.
    EXPECT_EQ(doc.error().message.find("Qz81vTT"), std::string::npos);
  }
}

// A reader that recursed for each bracket without a limit could exhaust the stack and end the
// whole test program.
TEST(TomlInvalid, DeepNestingIsRefusedNotOverflowed) {
  for (const std::string open : {"[", "{a="}) {
    std::string text = "x = ";
    // Nothing is ever closed, so the depth has to be noticed on the way in, before the missing end
    // is.
    for (int i = 0; i < 100000; ++i) text += open;
    auto doc = Document::parse(text);
    ASSERT_FALSE(doc);
    EXPECT_NE(doc.error().message.find("nesting too deep"), std::string::npos) << doc.error().message;
  }
  // A header with 100001 parts nests tables without any brackets, and has a limit and message of
  // its own.
  std::string dotted = "[a";
  for (int i = 0; i < 100000; ++i) dotted += ".a";
  EXPECT_NE(Document::parse(dotted + "]").error().message.find("too many parts"), std::string::npos);
  // At the limit it still reads.
  std::string deep = "x = ";
  // With a limit of 4 this would build "x = [[[]]]", three arrays deep.
  for (std::size_t i = 0; i < tvq::toml::max_depth - 1; ++i) deep += "[";
  for (std::size_t i = 0; i < tvq::toml::max_depth - 1; ++i) deep += "]";
  // The second parse runs only if the check fails, to show the message.
  EXPECT_TRUE(Document::parse(deep)) << Document::parse(deep).error().message;
}

}  // namespace
