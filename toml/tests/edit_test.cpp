// Edits as a table: the text and the edit on the left, the exact text that
// results on the right.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "toml/document.h"
#include "toml/tests/corpus.h"

namespace {

using tvq::toml::Document;
using tvq::toml::EditError;
using tvq::toml::Item;
using tvq::toml::KeyPath;
using tvq::toml::Value;
using Edit = std::function<std::expected<void, EditError>(Document&)>;

// Each of these helpers returns a closure that holds its own copies of the arguments. The table of
// cases is static and outlives the parameters, so capturing by reference would dangle. The copies
// are not used up by a call, which lets the same edit run once for LF and once for CRLF.
Edit set(KeyPath path, Value value) {
  return [=](Document& d) { return d.set(path, value); };
}
// The path may name a value, a member of an inline table or a whole table; for a table, the pieces
// scattered over the file go with it.
Edit remove(KeyPath path) {
  return [=](Document& d) { return d.remove(path); };
}
// Adds an empty table: the last part of the path is the new name and the parts before it name the
// parent, which decides where the header lands.
Edit add_table(KeyPath path) {
  return [=](Document& d) { return d.add_table(path); };
}
// Turns an inline table into one with its own header, so x = { command = "c" } under [mcp_servers]
// becomes [mcp_servers.x] with command = "c" on a line below.
Edit make_standard(KeyPath path) {
  return [=](Document& d) { return d.make_standard_table(path); };
}
// The new key replaces only the last part of the path. Renaming mcp_servers.a to "new name" leaves
// mcp_servers alone and changes the second part of each header below it, with quotes because of
// the space.
Edit rename(KeyPath path, std::string key) {
  return [=](Document& d) { return d.rename(path, key); };
}
// Unlike the other helpers this one goes through an item, not a path, so the lookup has to wait
// until the closure has the document. The path must exist, as find gives a null pointer for one
// that does not.
Edit mask(KeyPath path) {
  return [=](Document& d) {
    const Item* item = d.find(path);
    // replace_values takes a list of items; this is a list of one.
    const Item* items[] = {item};
    return d.replace_values(items, "********");
  };
}

// One row of the table. Both texts are written with LF, and run converts them when it tests CRLF.
struct Case {
  const char* name;
  // The whole document before the edit; it must parse, or run stops at this row.
  std::string before;
  Edit edit;
  // The whole document after the edit, compared byte for byte, so spacing, comments and quoting
  // count as much as the data.
  std::string after;
};

// Parses each row's text, applies the edit and compares the full result. An ASSERT leaves this
// function, so a text that does not parse or an edit that is refused also ends the rows after it,
// while a wrong result is reported and the loop goes on.
void run(const std::vector<Case>& cases, bool crlf) {
  for (const auto& c : cases) {
    // A text without line endings has LF as its default.
    if (crlf && c.before.find('\n') == std::string::npos) continue;
    const std::string before = crlf ? tvq::toml::test::to_crlf(c.before) : c.before;
    // Only real line feeds change. The escaped \n that "replace escapes" expects inside its string
    // is a backslash and a letter, so it is the same in both runs.
    const std::string after = crlf ? tvq::toml::test::to_crlf(c.after) : c.after;
    auto doc = Document::parse(before);
    ASSERT_TRUE(doc) << c.name << ": " << doc.error().message;
    // The edit changes the document in place; its return value only tells whether it was accepted.
    auto edited = c.edit(*doc);
    ASSERT_TRUE(edited) << c.name << ": " << edited.error().message;
    EXPECT_EQ(doc->text(), after) << c.name << (crlf ? " (CRLF)" : "");
  }
}

// The table is built on the first call and shared by both tests. Several rows rest on one rule of
// the format: a key written below a header belongs to that header. A new top-level key therefore
// goes above the first header, as model does between x = 1 and [mcp_servers.s]. For the same
// reason the row that turns x into a standard table moves it below y = 1; left in place, its
// header would take y along.
const std::vector<Case>& cases() {
  // Rows on removal show how far a table reaches. Removing mcp_servers.a takes [mcp_servers.a] and
  // the later [mcp_servers.a.env] with the comment directly above it, but leaves [mcp_servers.b]
  // between them. Removing features.goals, the only key of a table made by dotted keys, writes an
  // empty [features] header, because otherwise the table would vanish with its key. A table named
  // only by longer headers, such as p in [p.zorv], gets a [p] header of its own when a key is
  // added.
  static const std::vector<Case> all = {
      // Replacing a value keeps everything around it.
      {"replace keeps spacing and comment", "# above\n  model   =\t'old'   # why\nx = 1\n",
       set({"model"}, std::string("new")), "# above\n  model   =\t\"new\"   # why\nx = 1\n"},
      {"replace any kind", "a = [1,\n  2] # c\n", set({"a"}, true), "a = true # c\n"},
      {"replace escapes", "s = ''\n", set({"s"}, std::string("a\"b\\c\n\x7f")), "s = \"a\\\"b\\\\c\\n\\u007F\"\n"},
      // A literal string keeps a Windows path's bytes; text it cannot hold
      // falls back to a basic string.
      {"replace with a literal string", "p = \"x\"\n",
       set({"p"}, tvq::toml::LiteralString{"C:\\Users\\a b\\quorix-catalog.json"}),
       "p = 'C:\\Users\\a b\\quorix-catalog.json'\n"},
      {"literal string with a quote", "", set({"p"}, tvq::toml::LiteralString{"it's\\x"}), "p = \"it's\\\\x\"\n"},
      {"literal string with a line break", "", set({"p"}, tvq::toml::LiteralString{"a\nb"}), "p = \"a\\nb\"\n"},
      {"replace with a list", "args = 'x'\n", set({"args"}, std::vector<std::string>{"-y", "pkg"}),
       "args = [\"-y\", \"pkg\"]\n"},
      {"replace in an inline table", "h = { a = 1, b = 2 }\n", set({"h", "b"}, std::string("x")),
       "h = { a = 1, b = \"x\" }\n"},
      // New keys go at the end of their table.
      {"add after last key, before comments leading on", "[a]\nx = 1\n\n# about b\n[b]\n", set({"a", "y"}, false),
       "[a]\nx = 1\ny = false\n\n# about b\n[b]\n"},
      {"add keeps indentation", "[a]\n  x = 1\n", set({"a", "y"}, true), "[a]\n  x = 1\n  y = true\n"},
      {"add to an empty header", "[a]\n[b]\n", set({"a", "k"}, true), "[a]\nk = true\n[b]\n"},
      {"top-level key goes before the first header", "x = 1\n[mcp_servers.s]\ncommand = 'c'\n",
       set({"model"}, std::string("m")), "x = 1\nmodel = \"m\"\n[mcp_servers.s]\ncommand = 'c'\n"},
      {"top-level key in a file that starts with a header", "[mcp_servers.s]\ncommand = 'c'",
       set({"model"}, std::string("m")), "model = \"m\"\n\n[mcp_servers.s]\ncommand = 'c'"},
      {"top-level key after a separated comment", "# Codex\n\n# servers\n[s]\n", set({"model"}, std::string("m")),
       "# Codex\n\nmodel = \"m\"\n\n# servers\n[s]\n"},
      {"top-level key in an empty file", "", set({"model"}, std::string("m")), "model = \"m\"\n"},
      {"append after a last line without line break", "a = 1", set({"b"}, true), "a = 1\nb = true\n"},
      {"add to a dotted table", "features.goals = true\n[x]\n", set({"features", "image_generation"}, false),
       "features.goals = true\nfeatures.image_generation = false\n[x]\n"},
      {"add to a table named only by headers", "[p.zorv]\nname = 'Z'\n", set({"p", "default"}, true),
       "[p]\ndefault = true\n[p.zorv]\nname = 'Z'\n"},
      {"quoted new key", "", set({"a.b"}, true), "\"a.b\" = true\n"},
      // Removing.
      {"remove only the key's lines", "# keep\nx = 1 # gone\ny = 2\n", remove({"x"}), "# keep\ny = 2\n"},
      {"remove a multi-line value", "a = [\n  1,\n]\nb = 1\n", remove({"a"}), "b = 1\n"},
      {"remove an inline member", "h = { a = 1, b = 2, c = 3 }\n", remove({"h", "b"}), "h = { a = 1, c = 3 }\n"},
      {"remove the last inline member", "h = { a = 1, b = 2 }\n", remove({"h", "b"}), "h = { a = 1 }\n"},
      {"remove the only inline member", "h = { a = 1 }\n", remove({"h", "a"}), "h = {}\n"},
      {"remove a dotted inline member", "h = { a.x = 1, b = 2 }\n", remove({"h", "a"}), "h = { b = 2 }\n"},
      {"remove a table with all its pieces",
       "[mcp_servers.a]\ncommand = 'a'\n\n[other]\nx = 1\n\n[mcp_servers.b]\nurl = 'u'\n\n# env of a\n[mcp_servers.a.env]\nK = 'v'\n\n[mcp_servers]\nc.command = 'c'\n",
       remove({"mcp_servers", "a"}),
       "[other]\nx = 1\n\n[mcp_servers.b]\nurl = 'u'\n\n[mcp_servers]\nc.command = 'c'\n"},
      {"remove a table built by dotted keys", "[s]\na.x = 1\nb = 2\na.y = 3\n", remove({"s", "a"}), "[s]\nb = 2\n"},
      {"remove a table keeps the comment of the next one", "[a]\nx = 1\n\n# b's comment\n[b]\n", remove({"a"}),
       "# b's comment\n[b]\n"},
      {"removing the last dotted key keeps its table", "features.goals = true\n[x]\n", remove({"features", "goals"}),
       "[x]\n\n[features]\n"},
      {"remove an array of tables", "[[p]]\nx = 1\n[[p]]\nx = 2\n[q]\n", remove({"p"}), "[q]\n"},
      // New tables go after their parent's entries.
      {"add a table at the end", "a = 1\n", add_table({"features"}), "a = 1\n\n[features]\n"},
      {"add a table to a file without final line break", "a = 1", add_table({"t"}), "a = 1\n\n[t]\n"},
      {"add a table after the parent's last piece",
       "[mcp_servers.a]\ncommand = 'a'\n\n# other\n[other]\n\n[mcp_servers.b]\nurl = 'u'\n\n# tail\n[z]\n",
       add_table({"mcp_servers", "c"}),
       "[mcp_servers.a]\ncommand = 'a'\n\n# other\n[other]\n\n[mcp_servers.b]\nurl = 'u'\n\n[mcp_servers.c]\n\n# tail\n[z]\n"},
      {"new table under a quoted header keeps the quoting", "[\"my servers\"]\nx = 1\n[z]\n",
       add_table({"my servers", "n"}), "[\"my servers\"]\nx = 1\n\n[\"my servers\".n]\n[z]\n"},
      {"add a table under a dotted table", "s.a.command = 'a'\n[z]\n", add_table({"s", "b"}),
       "s.a.command = 'a'\n\n[s.b]\n[z]\n"},
      // Inline tables become standard tables.
      {"inline table to standard table", "[mcp_servers]\nx = { command = \"c\", args = [] }\ny = 1\n\n[z]\n",
       make_standard({"mcp_servers", "x"}),
       "[mcp_servers]\ny = 1\n\n[mcp_servers.x]\ncommand = \"c\"\nargs = []\n\n[z]\n"},
      {"inline table to standard table keeps its end-of-line comment",
       "[mcp_servers]\nx = { command = \"c\" }\t# mine\n[z]\n", make_standard({"mcp_servers", "x"}),
       "[mcp_servers]\n\n[mcp_servers.x]\t# mine\ncommand = \"c\"\n[z]\n"},
      // A leading byte-order mark stays in front whatever changes after it.
      {"BOM before a new top-level key", "\xEF\xBB\xBF[s]\nx = 1\n", set({"model"}, std::string("m")),
       "\xEF\xBB\xBFmodel = \"m\"\n\n[s]\nx = 1\n"},
      {"BOM when the first key goes", "\xEF\xBB\xBF" "a = 1\nb = 2\n", remove({"a"}), "\xEF\xBB\xBF" "b = 2\n"},
      {"BOM when the first table goes", "\xEF\xBB\xBF# t\n[t]\nx = 1\n", remove({"t"}), "\xEF\xBB\xBF"},
      {"BOM alone, a first key", "\xEF\xBB\xBF", set({"a"}, true), "\xEF\xBB\xBF" "a = true\n"},
      {"BOM alone, a first table", "\xEF\xBB\xBF", add_table({"t"}), "\xEF\xBB\xBF[t]\n"},
      // Renaming.
      {"rename a key", "a = 1 # c\n", rename({"a"}, "b"), "b = 1 # c\n"},
      {"rename a table and everything below it",
       "[mcp_servers.a]\ncommand = 'a'\n[other]\n[mcp_servers.a.env]\nK = 1\n[[mcp_servers.a.hooks]]\n",
       rename({"mcp_servers", "a"}, "new name"),
       "[mcp_servers.\"new name\"]\ncommand = 'a'\n[other]\n[mcp_servers.\"new name\".env]\nK = 1\n[[mcp_servers.\"new name\".hooks]]\n"},
      {"rename a dotted table", "[s]\na.x = 1\nb = 2\na.y = 3\n", rename({"s", "a"}, "c"), "[s]\nc.x = 1\nb = 2\nc.y = 3\n"},
      {"rename under a quoted header", "['s'.a]\nx = 1\n", rename({"s", "a"}, "b"), "['s'.b]\nx = 1\n"},
      {"rename an inline member", "h = { a = 1, b = 2 }\n", rename({"h", "a"}, "c"), "h = { c = 1, b = 2 }\n"},
      // Masking.
      {"mask a string", "api_key = \"sk-1\" # secret\n", mask({"api_key"}), "api_key = \"********\" # secret\n"},
      {"mask an inline table", "env = { A = \"1\" }\n", mask({"env"}), "env = \"********\"\n"},
      {"mask a multi-line array", "a = [\n  1, # c\n]\n", mask({"a"}), "a = \"********\"\n"},
      {"mask inside an inline table", "h = { k = 1, t = 'x' }\n", mask({"h", "t"}), "h = { k = 1, t = \"********\" }\n"},
  };
  return all;
}

TEST(TomlEdit, Table) { run(cases(), false); }

// Every case again with CRLF line endings: new lines take them too.
TEST(TomlEdit, TableWithCrlf) { run(cases(), true); }

// A refused edit must report an error and also leave the text as it was, with no half-finished
// change.
TEST(TomlEdit, RefusalsLeaveTheDocumentUnchanged) {
  // Holds one item of each sort the refusals need: a plain value, an inline table, a standard
  // table and an array of tables.
  const std::string text = "a = 1\nh = { x = 1 }\n[t]\nk = 1\n[[aot]]\n";
  // Some refusals are close to edits that work. An existing member of an inline table can be
  // replaced, but the new key h.y is not added; and set does not create the missing table nope on
  // its own.
  const std::vector<std::pair<const char*, Edit>> refused = {
      {"set into an inline table", set({"h", "y"}, true)},
      {"set into a missing table", set({"nope", "y"}, true)},
      {"set over a table", set({"t"}, true)},
      {"remove a missing key", remove({"nope"})},
      {"add an existing table", add_table({"t"})},
      {"add a table under a value", add_table({"a", "b"})},
      {"standard table from a value", make_standard({"a"})},
      {"rename onto an existing key", rename({"a"}, "h")},
      {"rename a missing key", rename({"nope"}, "x")},
      {"set inside an array of tables", set({"aot", "x"}, true)},
      {"set a value that is not UTF-8", set({"a"}, std::string("\xff"))},
  };
  for (const auto& [name, edit] : refused) {
    // Each edit gets a fresh document, so one that wrongly succeeds cannot disturb the rows after
    // it.
    auto doc = Document::parse(text);
    ASSERT_TRUE(doc);
    EXPECT_FALSE(edit(*doc)) << name;
    EXPECT_EQ(doc->text(), text) << name;
  }
}

// Several values are replaced in one call, so the change in length of one must not shift the place
// of the next.
TEST(TomlEdit, MaskingSeveralValuesAtOnce) {
  auto doc = Document::parse("a = 1\nb = { c = 2, d = [3] }\ne = 'x'\n");
  ASSERT_TRUE(doc);
  // The order is deliberately not that of the file, and b.d lies inside b. The outer replacement
  // swallows the inner one, so four items give three masked values. All pointers are taken before
  // the edit, from the same document.
  const Item* items[] = {doc->find({"e"}), doc->find({"b", "d"}), doc->find({"b"}), doc->find({"a"})};
  ASSERT_TRUE(doc->replace_values(items, "********"));
  EXPECT_EQ(doc->text(), "a = \"********\"\nb = \"********\"\ne = \"********\"\n");
  // Items of another document are refused.
  auto other = Document::parse("a = 1\n");
  // Both documents have a key a, so the refusal has to depend on the item itself and not on its
  // path.
  const Item* foreign[] = {other->find({"a"})};
  EXPECT_FALSE(doc->replace_values(foreign, "x"));
}

}  // namespace
