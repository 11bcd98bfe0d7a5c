/*
 * Pairs malformed texts with the complete message of their refusal, place included. The reader's
 * own test compares that message exactly, while the oracle comparison uses only the text and the
 * verdict.
 */
#pragma once
// Texts every reader must refuse, with our message. The oracle test checks
// that toml++ and tomllib refuse them too.

#include <string_view>

namespace tvq::toml::test {

// All three members are views of string literals, so the table is a compile-time constant and owns
// nothing. A view made from a literal ends at its first NUL, so a text with a raw NUL byte would
// be cut short there.
struct InvalidCase {
  // Shown only when a check fails.
  std::string_view name;
  std::string_view text;
  // Lines and columns count from 1. A changed wording or a shifted column in the reader has to be
  // changed here too.
  std::string_view message;
};

// The column shows what a refusal points at. An unterminated string or a bad number is reported
// where it starts, column 5 in "a = 01", but a bad escape at its backslash, column 6. For a
// duplicate it is the second key: column 13 in "t = {a = 1, a = 2}". Closing a multi-line string
// allows two quotes of content before the three that end it; in the row with too many, the quotes
// after a fill columns 9 to 14, and the sixth, at 14, is the one refused. The byte-order mark row
// splits its literal because b would otherwise be read as another hex digit.
inline constexpr InvalidCase invalid_cases[] = {
    {"duplicate key", "a = 1\na = 2\n", "duplicate key a at line 2, column 1"},
    {"duplicate quoted key", "a = 1\n\"a\" = 2\n", "duplicate key a at line 2, column 1"},
    {"table twice", "[t]\n[t]\n", "table t is defined twice at line 2, column 1"},
    {"table after dotted", "t.x = 1\n[t]\n", "table t is defined twice at line 2, column 1"},
    {"dotted into header table", "[t.a]\n[t]\na.x = 1\n", "cannot add keys to a here at line 3, column 1"},
    {"inline extended by header", "t = {a = 1}\n[t.b]\n", "cannot overwrite the value t.b at line 2, column 1"},
    {"inline extended by dotted", "t = {a = 1}\nt.b = 2\n", "cannot extend an inline table or array at line 2, column 1"},
    {"inline duplicate", "t = {a = 1, a = 2}\n", "duplicate key a in an inline table at line 1, column 13"},
    {"inline trailing comma", "t = {a = 1,}\n", "trailing comma in an inline table at line 1, column 12"},
    {"inline newline", "t = {a = 1,\nb = 2}\n", "expected a key at line 1, column 12"},
    {"array of tables over array", "a = []\n[[a]]\n", "cannot extend the value a at line 2, column 1"},
    {"table over array of tables", "[[a]]\n[a]\n", "table a is defined twice at line 2, column 1"},
    {"bad escape", "s = \"\\q\"\n", "invalid escape sequence at line 1, column 6"},
    {"surrogate escape", "s = \"\\uD800\"\n", "escaped character is not a Unicode scalar value at line 1, column 6"},
    {"bare carriage return", "a = 1\rb = 2\n", "carriage return without line feed at line 1, column 6"},
    {"control character", "s = \"a\x01\"\n", "control character in a string at line 1, column 7"},
    {"control in comment", "# a\x7f\n", "control character in a comment at line 1, column 4"},
    {"invalid utf-8", "s = \"\xc3\x28\"\n", "invalid UTF-8 at line 1, column 6"},
    {"overlong utf-8", "# \xc0\xaf\n", "invalid UTF-8 at line 1, column 3"},
    {"unterminated string", "s = \"abc\n", "unterminated string at line 1, column 5"},
    {"unterminated multi-line", "s = '''abc\n", "unterminated multi-line string at line 1, column 5"},
    {"missing value", "a =\n", "expected a value at line 1, column 4"},
    {"missing equals", "a 1\n", "expected '=' after a key at line 1, column 3"},
    {"two statements", "a = 1 b = 2\n", "expected a line ending after the statement at line 1, column 7"},
    {"leading zero", "a = 01\n", "invalid number, date or time at line 1, column 5"},
    {"double underscore", "a = 1__0\n", "invalid number, date or time at line 1, column 5"},
    {"bad float", "a = 1.\n", "invalid number, date or time at line 1, column 5"},
    {"bad date", "a = 2023-02-29\n", "invalid number, date or time at line 1, column 5"},
    {"bad time", "a = 24:00:00\n", "invalid number, date or time at line 1, column 5"},
    {"unclosed array", "a = [1, 2\n", "unterminated array at line 1, column 5"},
    {"unclosed header", "[a\n", "expected ']' to close the header at line 1, column 3"},
    {"empty header", "[]\n", "expected a key at line 1, column 2"},
    {"multi-line key", "\"\"\"k\"\"\" = 1\n", "a key cannot be a multi-line string at line 1, column 1"},
    {"stray character", "= 1\n", "expected a key, a table header or a comment at line 1, column 1"},
    {"too many closing quotes", "s = \"\"\"a\"\"\"\"\"\"\n", "too many quotes at the end of a multi-line string at line 1, column 14"},
    {"byte-order mark after the start", "a = 1\n\xEF\xBB\xBF" "b = 2\n",
     "expected a key, a table header or a comment at line 2, column 1"},
};

}  // namespace tvq::toml::test
