/*
 * Parses TOML texts into Document and checks that printing one gives back exactly the bytes it
 * came from, line endings, comments and spacing included, and that it reports the prevailing line
 * ending.
 */
#include <gtest/gtest.h>

#include "toml/document.h"
#include "toml/tests/corpus.h"

namespace {

using tvq::toml::Document;

TEST(TomlRoundTrip, CorpusPrintsBackByteForByte) {
  const auto files = tvq::toml::test::corpus();
  // Without a minimum count, an empty corpus would let the loop pass having compared nothing.
  ASSERT_GE(files.size(), 16u);
  for (const auto& [name, text] : files) {
    auto doc = Document::parse(text);
    ASSERT_TRUE(doc) << name << ": " << doc.error().message;
    EXPECT_EQ(doc->text(), text) << name;
    // A copy is the same document.
    const Document copy = *doc;
    EXPECT_EQ(copy.text(), text) << name;
  }
}

TEST(TomlRoundTrip, OddTextsPrintBack) {
  // One text mixes CRLF and LF, so a printer that wrote a single ending throughout would fail on
  // it.
  const char* cases[] = {
      "",
      "\n",
      "   ",
      "# only a comment",
      "a = 1",
      "a = 1\r\nb = 2\nc = 3\r\n",
      "\t\ta\t=\t1\t# trailing\t\n",
      "[a]\n[b]\n\n\n",
      "a = \"\"\"\r\nx\r\ny\"\"\"\r\n",
      "\"\" = 1\n",
      "a.\"b.c\" . d = 1\n",
      "x = [\r\n  1, # one\r\n  2\r\n]\r\n",
      "[[t]]\n[[t]]\n[t.sub]\nk = 'v'",
      "\xEF\xBB\xBF",
      "\xEF\xBB\xBF# BOM\r\na = 1\r\n",
  };
  for (const char* text : cases) {
    auto doc = Document::parse(text);
    ASSERT_TRUE(doc) << text << ": " << doc.error().message;
    EXPECT_EQ(doc->text(), text);
  }
}

TEST(TomlRoundTrip, LineEndingIsTheDominantOne) {
  // Two CRLF against one LF gives CRLF; the next line reverses the counts, and a text with no line
  // ending reports LF.
  EXPECT_EQ(Document::parse("a = 1\r\nb = 2\r\nc = 3\n")->line_ending(), "\r\n");
  EXPECT_EQ(Document::parse("a = 1\r\nb = 2\nc = 3\n")->line_ending(), "\n");
  EXPECT_EQ(Document::parse("")->line_ending(), "\n");
}

}  // namespace
