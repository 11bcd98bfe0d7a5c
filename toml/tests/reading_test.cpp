/*
 * Parses small texts and checks the resulting tree: the kinds of items, decoded strings, numbers
 * and dates, and the order of entries. Most tests go through parsed and then look items up by key
 * path. The last one builds a large table to exercise key lookup.
 */
#include <gtest/gtest.h>

#include "toml/document.h"

namespace {

using tvq::toml::Document;
using tvq::toml::ItemKind;
using tvq::toml::KeyPath;
using tvq::toml::OtherKind;

// An ASSERT cannot be used in a function that returns a value, so a failed parse is recorded and
// an empty document returned. Lookups in the test then find nothing.
Document parsed(std::string_view text) {
  auto doc = Document::parse(text);
  EXPECT_TRUE(doc) << doc.error().message;
  return doc ? std::move(*doc) : Document();
}

TEST(TomlReading, KindsOfItems) {
  // The plain and dotted keys come before the first header, as they would otherwise belong to that
  // table.
  const Document doc = parsed(
      "s = 'x'\nb = true\na = [1]\nn = 1\nd = 1979-05-27\n"
      "i = { k = 1 }\n"
      "dotted.key = 1\n"
      "[model_providers.zorv]\nname = 'ZORV'\n"
      "[[projects]]\npath = '/p'\n");
  const struct {
    KeyPath path;
    ItemKind kind;
  } cases[] = {
      {{"s"}, ItemKind::String},
      {{"b"}, ItemKind::Boolean},
      {{"a"}, ItemKind::Array},
      {{"n"}, ItemKind::Other},
      {{"d"}, ItemKind::Other},
      {{"i"}, ItemKind::InlineTable},
      {{"dotted"}, ItemKind::Table},  // made by dotted keys: standard
      {{"model_providers"}, ItemKind::Table},  // named only by a header below it
      {{"model_providers", "zorv"}, ItemKind::Table},
      {{"projects"}, ItemKind::ArrayOfTables},
  };
  for (const auto& c : cases) {
    const auto* item = doc.find(c.path);
    // The label is only the first part of the path, so the two model_providers rows look alike in
    // a failure.
    ASSERT_NE(item, nullptr) << c.path[0];
    EXPECT_EQ(item->kind, c.kind) << c.path[0];
  }
  // Numbers and dates share ItemKind::Other; this second field tells them apart.
  EXPECT_EQ(doc.find({"d"})->other, OtherKind::LocalDate);
  EXPECT_EQ(doc.find({"projects", "path"}), nullptr);  // paths do not enter arrays
  EXPECT_EQ(doc.find({"s", "x"}), nullptr);
}

// Expected strings follow the rules of each quoting style. In ml the line break right after the
// opening quotes is dropped, and the backslash at the end of a line removes the break and the
// spaces after it, giving "linejoined". In mll the backslash is kept as it is. The five quotes
// after a in quotes are two of content and three that close the string.
TEST(TomlReading, DecodedValues) {
  const Document doc = parsed(
      "basic = \"a\\tb\\u00e9\\\"\"\n"
      "literal = 'C:\\x'\n"
      "ml = \"\"\"\nline\\\n   joined\"\"\"\n"
      "mll = '''\nraw\\n'''\n"
      "quotes = \"\"\"a\"\"\"\"\"\n"
      "yes = true\n"
      "list = [\"x\", 'y', 3]\n");
  EXPECT_EQ(*doc.find({"basic"})->as_string(), "a\tb\xc3\xa9\"");
  EXPECT_EQ(*doc.find({"literal"})->as_string(), "C:\\x");
  EXPECT_EQ(*doc.find({"ml"})->as_string(), "linejoined");
  EXPECT_EQ(*doc.find({"mll"})->as_string(), "raw\\n");
  EXPECT_EQ(*doc.find({"quotes"})->as_string(), "a\"\"");
  EXPECT_EQ(doc.find({"yes"})->as_bool(), true);
  // Asking for the wrong type gives an empty optional, not false.
  EXPECT_EQ(doc.find({"basic"})->as_bool(), std::nullopt);
  const auto* list = doc.find({"list"});
  ASSERT_EQ(list->elements.size(), 3u);
  EXPECT_EQ(*list->elements[1]->as_string(), "y");
  EXPECT_EQ(list->elements[2]->integer, 3);
}

// Entries appear in the order their keys are first seen, whether by header, plain key or dotted
// key: b and a come from headers above [t] itself, and c.d counts as c. The unrelated [x] in
// between does not interrupt the list.
TEST(TomlReading, EntriesInFileOrderAcrossPieces) {
  const Document doc = parsed("[t.b]\n[x]\n[t.a]\n[t]\nz = 1\nc.d = 2\n");
  std::vector<std::string> keys;
  for (const auto& entry : doc.find({"t"})->entries) keys.push_back(entry.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"b", "a", "z", "c"}));
}

// Underscores and base prefixes vanish in the value: 0o17 is 8 + 7 = 15. The two floats are exact
// in binary, so comparing with == is sound.
TEST(TomlReading, NumbersAndDates) {
  const Document doc = parsed(
      "h = 0xff\no = 0o17\nb = 0b101\nu = 1_000\nf = 1e3\nneg = -0.5\n"
      "odt = 1979-05-27T07:32:00.5-07:30\nlt = 07:32:00\n");
  EXPECT_EQ(doc.find({"h"})->integer, 255);
  EXPECT_EQ(doc.find({"o"})->integer, 15);
  EXPECT_EQ(doc.find({"b"})->integer, 5);
  EXPECT_EQ(doc.find({"u"})->integer, 1000);
  EXPECT_EQ(doc.find({"f"})->floating, 1000.0);
  EXPECT_EQ(doc.find({"neg"})->floating, -0.5);
  const auto& odt = doc.find({"odt"})->date_time;
  // The sign applies to hours and minutes together: -(7 * 60 + 30) = -450.
  EXPECT_EQ(odt.offset_minutes, -450);
  // The fraction .5 is scaled to nanoseconds.
  EXPECT_EQ(odt.nanosecond, 500000000u);
  EXPECT_EQ(doc.find({"lt"})->other, OtherKind::LocalTime);
}

// Comparing each new key with all earlier ones would take about 200 million comparisons for 20000
// keys. No time limit is checked, so a slowdown shows only in how long the test runs.
TEST(TomlReading, LargeTablesStayFast) {
  std::string text = "[servers]\n";
  for (int i = 0; i < 20000; ++i) text += "s" + std::to_string(i) + " = " + std::to_string(i) + "\n";
  const Document doc = parsed(text);
  EXPECT_EQ(doc.find({"servers", "s19999"})->integer, 19999);
  EXPECT_EQ(Document::parse(text + "s5 = 1\n").error().message, "duplicate key s5 at line 20002, column 1");
}

}  // namespace
