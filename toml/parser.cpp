// TOML 1.0.0 reader that records where every statement, key and value is.
// The table rules (what may be defined twice, what dotted keys may extend)
// follow the standard's text; where it is silent they follow Python's
// tomllib, one of the two readers our tests compare against.

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <unordered_map>

#include "toml/statement.h"

namespace tvq::toml {

// Parser reads the text in one forward pass after checking its encoding and fills a Parsed with
// three things: the statements with their byte ranges, the layouts of inline tables, and the item
// tree. The cursor p_ is shared by its methods, and current_, header_path_ and pending_ carry the
// open section from one statement to the next. A failure is thrown with its byte offset, and
// parse_text turns it into a line and column. The tree grows through Item::find_mut and Item::add,
// which keep the key positions held here in step with the entries.
struct EntryIndex {
  std::unordered_map<std::string, std::size_t> positions;
};

// Defined here and not in the header because the unique_ptr to EntryIndex needs the complete type
// to destroy it.
Item::Item() = default;
Item::~Item() = default;
Item::Item(Item&&) noexcept = default;
Item& Item::operator=(Item&&) noexcept = default;

namespace {
// Up to this many entries a linear scan is used; adding the 13th builds the index.
constexpr std::size_t index_threshold = 12;
}

// Returns null when the key is absent. The index stores positions, so code that erases or reorders
// entries directly must drop or rebuild it, or this returns the wrong item.
Item* Item::find_mut(std::string_view key) {
  if (index) {
    auto found = index->positions.find(std::string(key));
    return found == index->positions.end() ? nullptr : entries[found->second].item.get();
  }
  for (auto& entry : entries) {
    if (entry.key == key) return entry.item.get();
  }
  return nullptr;
}

// The const_cast holds only as long as find_mut itself modifies nothing.
const Item* Item::find(std::string_view key) const { return const_cast<Item*>(this)->find_mut(key); }

// Does not look for duplicates: callers ask find_mut first. The returned reference stays valid
// while entries grows, because the vector moves only the pointers and the items stay where they
// are on the heap.
Item& Item::add(std::string key, std::unique_ptr<Item> item) {
  Item& added = *item;
  if (!index && entries.size() + 1 > index_threshold) {
    index = std::make_unique<EntryIndex>();
    for (std::size_t i = 0; i < entries.size(); ++i) index->positions.emplace(entries[i].key, i);
  }
  // Must run before the push: entries.size() is still the position the new entry will get, and key
  // has not been moved from yet.
  if (index) index->positions.emplace(key, entries.size());
  entries.push_back({std::move(key), std::move(item)});
  return added;
}

namespace detail {
namespace {

// Thrown by Parser::fail and caught in parse_text; pos is a byte offset into the text.
struct Failure {
  std::string what;
  std::size_t pos;
};

bool is_bare_key_char(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_hex(unsigned char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Control characters that may not stand raw anywhere but where a rule
// allows tab or a line feed.
bool is_control(unsigned char c) { return c < 0x20 || c == 0x7f; }

// Length of a valid UTF-8 sequence at `p`, or 0.
std::size_t utf8_length(std::string_view text, std::size_t p) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char c = byte(p);
  if (c < 0x80) return 1;
  std::size_t n;
  std::uint32_t min;
  // 0xc0 and 0xc1 could only start overlong forms, and bytes above 0xf4 only characters beyond
  // U+10FFFF, so neither is accepted as a first byte.
  if (c >= 0xc2 && c <= 0xdf) {
    n = 2, min = 0x80;
  } else if (c >= 0xe0 && c <= 0xef) {
    n = 3, min = 0x800;
  } else if (c >= 0xf0 && c <= 0xf4) {
    n = 4, min = 0x10000;
  } else {
    return 0;
  }
  if (p + n > text.size()) return 0;
  // The mask keeps the payload of the first byte: 0x1f for two bytes, 0x0f for three, 0x07 for
  // four. For c3 a9 that gives 3, and the loop makes (3 << 6) | 0x29 = 0xe9.
  std::uint32_t cp = c & (0x7f >> n);
  for (std::size_t i = 1; i < n; ++i) {
    if ((byte(p + i) & 0xc0) != 0x80) return 0;
    cp = (cp << 6) | (byte(p + i) & 0x3f);
  }
  // The minimum catches overlong forms the first byte lets through: e0 80 80 decodes to 0, below
  // 0x800. Surrogates are refused as well.
  if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
  return n;
}

// Expects a Unicode scalar value and does not check it; hex_escape has refused surrogates and
// values above 0x10ffff before. For 0xe9 the second branch writes c3 a9.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xc0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xe0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  } else {
    out.push_back(static_cast<char>(0xf0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  }
}

// Serves one text: run moves the result out, so a parser is not reused. The text is only viewed
// and must outlive it. Reading methods start with p_ on the first byte of their piece and leave it
// just past the last one.
class Parser {
 public:
  explicit Parser(std::string_view text) : t_(text) {}

  Parsed run() {
    check_encoding();
    out_.root = std::make_unique<Item>();
    out_.root->kind = ItemKind::Table;
    // The root counts as defined from the start, like a table that has its own header.
    out_.root->explicitly_defined = true;
    current_ = out_.root.get();
    // Windows editors may start the file with a byte-order mark: a line
    // piece of its own, so that it prints back and stays in front.
    if (t_.starts_with(byte_order_mark)) {
      Statement bom;
      bom.whole = {0, byte_order_mark.size()};
      out_.statements.push_back(std::move(bom));
      p_ = byte_order_mark.size();
    }
    while (p_ < t_.size()) statement();
    return std::move(out_);
  }

 private:
  [[noreturn]] void fail(std::string what, std::size_t pos) { throw Failure{std::move(what), pos}; }

  // Reads 0 past the end, so lookahead needs no bounds checks. A NUL byte in the text also reads
  // as 0, which is why the places where the end matters ask eof() instead.
  unsigned char at(std::size_t i) const { return i < t_.size() ? static_cast<unsigned char>(t_[i]) : 0; }
  bool eof() const { return p_ >= t_.size(); }
  bool starts(std::string_view s) const { return t_.substr(p_, s.size()) == s; }

  // Invalid UTF-8 anywhere is refused before anything else, so later
  // steps may treat every byte at or above 0x80 as part of a character.
  void check_encoding() {
    std::size_t i = 0;
    while (i < t_.size()) {
      if (static_cast<unsigned char>(t_[i]) < 0x80) {
        ++i;
        continue;
      }
      const std::size_t n = utf8_length(t_, i);
      if (n == 0) fail("invalid UTF-8", i);
      i += n;
    }
  }

  void skip_ws() {
    while (p_ < t_.size() && (t_[p_] == ' ' || t_[p_] == '\t')) ++p_;
  }

  // At a line ending: consumes it and answers true.
  bool newline() {
    // Only LF and CRLF are line endings. A lone carriage return is an error, not a false answer,
    // so callers need not handle it.
    if (at(p_) == '\n') {
      ++p_;
      return true;
    }
    if (at(p_) == '\r') {
      if (at(p_ + 1) == '\n') {
        p_ += 2;
        return true;
      }
      fail("carriage return without line feed", p_);
    }
    return false;
  }

  void comment() {
    ++p_;  // '#'
    while (p_ < t_.size()) {
      const unsigned char c = at(p_);
      // Stops in front of the line ending and leaves it to the caller, whose call to newline also
      // refuses a carriage return without a line feed.
      if (c == '\n' || c == '\r') return;
      if (c != '\t' && is_control(c)) fail("control character in a comment", p_);
      ++p_;
    }
  }

  // Whitespace, a comment, then a line ending or the end of the text.
  void end_of_line() {
    skip_ws();
    if (at(p_) == '#') comment();
    if (eof()) return;
    if (!newline()) fail("expected a line ending after the statement", p_);
  }

  void statement() {
    Statement s;
    // The range starts before the indentation and ends after the line ending, so the statements
    // join without gaps from the first byte to the last.
    s.whole.begin = p_;
    // The index of the section's header, or no_header before the first one. A header statement
    // itself gets the index of the header before it.
    s.header = header_index_;
    skip_ws();
    const unsigned char c = at(p_);
    // eof() is tested after the whitespace, so trailing blanks without a line ending become trivia
    // and not a missing key.
    if (eof() || c == '\n' || c == '\r' || c == '#') {
      s.kind = Statement::Kind::Trivia;
      s.has_comment = c == '#';
      end_of_line();
    } else if (c == '[') {
      header(s);
      end_of_line();
    } else if (is_bare_key_char(c) || c == '"' || c == '\'') {
      key_value(s);
      end_of_line();
    } else {
      fail("expected a key, a table header or a comment", p_);
    }
    s.whole.end = p_;
    out_.statements.push_back(std::move(s));
  }

  // -- keys

  std::vector<KeySegment> key() {
    // Reads dotted parts with optional blanks around the dots. Each span includes the quotes but
    // not the blanks. On return p_ is at the first byte after the key that is not a blank, where
    // callers look for `=` or `]`.
    std::vector<KeySegment> segments;
    for (;;) {
      skip_ws();
      KeySegment segment;
      segment.span.begin = p_;
      const unsigned char c = at(p_);
      if (c == '"') {
        // An empty quoted key is allowed, so three quotes must be told apart here, before
        // basic_string would read the first two as an empty key.
        if (starts("\"\"\"")) fail("a key cannot be a multi-line string", p_);
        segment.name = basic_string();
      } else if (c == '\'') {
        if (starts("'''")) fail("a key cannot be a multi-line string", p_);
        segment.name = literal_string();
      } else if (is_bare_key_char(c)) {
        const std::size_t begin = p_;
        while (is_bare_key_char(at(p_))) ++p_;
        segment.name.assign(t_.substr(begin, p_ - begin));
      } else {
        fail("expected a key", p_);
      }
      segment.span.end = p_;
      segments.push_back(std::move(segment));
      // Key parts nest tables just as braces do, so they fall under the same depth limit.
      if (segments.size() > max_depth) fail("key has too many parts", segment.span.begin);
      skip_ws();
      if (at(p_) != '.') return segments;
      ++p_;
    }
  }

  // -- strings

  std::uint32_t hex_escape(std::size_t digits, std::size_t escape_pos) {
    std::uint32_t cp = 0;
    for (std::size_t i = 0; i < digits; ++i) {
      const unsigned char h = at(p_ + i);
      if (p_ + i >= t_.size() || !is_hex(h)) fail("invalid unicode escape", escape_pos);
      // `h | 0x20` turns an upper-case letter into lower case: 'F' becomes 'f', and 'f' - 'a' + 10
      // is 15. Eight digits fill the 32 bits exactly, so cp cannot overflow.
      cp = cp * 16 + static_cast<std::uint32_t>(is_digit(h) ? h - '0' : (h | 0x20) - 'a' + 10);
    }
    if (cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) {
      fail("escaped character is not a Unicode scalar value", escape_pos);
    }
    p_ += digits;
    return cp;
  }

  // After a backslash; `multiline` allows the line-ending backslash.
  void escape(std::string& out, bool multiline) {
    // The caller has already stepped over the backslash; errors point back at it.
    const std::size_t escape_pos = p_ - 1;
    const unsigned char c = at(p_);
    switch (c) {
      case 'b': out += '\b'; break;
      case 't': out += '\t'; break;
      case 'n': out += '\n'; break;
      case 'f': out += '\f'; break;
      case 'r': out += '\r'; break;
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case 'u':
        // hex_escape moves p_ past the digits itself, so this case returns and skips the shared
        // ++p_ at the end, which would swallow one more byte.
        ++p_;
        append_utf8(out, hex_escape(4, escape_pos));
        return;
      case 'U':
        ++p_;
        append_utf8(out, hex_escape(8, escape_pos));
        return;
      default:
        // Blanks may stand between the backslash and the line ending, but nothing else. The loop
        // then drops blank lines and the next line's indentation: `a\`, an empty line and `  b`
        // read as `ab`.
        if (multiline && (c == ' ' || c == '\t' || c == '\n' || c == '\r')) {
          skip_ws();
          if (!newline()) fail("invalid escape sequence", escape_pos);
          for (;;) {
            skip_ws();
            if (!newline()) break;
          }
          return;
        }
        fail("invalid escape sequence", escape_pos);
    }
    ++p_;
  }

  std::string basic_string() {
    const std::size_t open = p_;
    ++p_;
    std::string out;
    for (;;) {
      if (eof()) fail("unterminated string", open);
      const unsigned char c = at(p_);
      if (c == '"') {
        ++p_;
        return out;
      }
      if (c == '\\') {
        ++p_;
        escape(out, false);
        continue;
      }
      // Reported at the opening quote, because the line ending only shows that the closing one is
      // missing.
      if (c == '\n' || c == '\r') fail("unterminated string", open);
      if (c != '\t' && is_control(c)) fail("control character in a string", p_);
      // Ordinary characters are appended as one run. The checks above have ruled out each byte
      // that stops the inner loop, so it moves at least one byte and the outer loop cannot stall.
      const std::size_t begin = p_;
      while (p_ < t_.size()) {
        const unsigned char d = at(p_);
        if (d == '"' || d == '\\' || (d != '\t' && is_control(d))) break;
        ++p_;
      }
      out.append(t_.substr(begin, p_ - begin));
    }
  }

  std::string literal_string() {
    const std::size_t open = p_;
    ++p_;
    const std::size_t begin = p_;
    for (;;) {
      if (eof()) fail("unterminated string", open);
      const unsigned char c = at(p_);
      if (c == '\'') break;
      if (c == '\n' || c == '\r') fail("unterminated string", open);
      if (c != '\t' && is_control(c)) fail("control character in a string", p_);
      ++p_;
    }
    // There are no escapes in this form, so the content is a plain slice of the text.
    std::string out(t_.substr(begin, p_ - begin));
    ++p_;
    return out;
  }

  // After the three opening quotes; `quote` is '"' or '\''.
  std::string multiline_string(char quote, std::size_t open) {
    std::string out;
    newline();  // a line ending right after the quotes is not content
    for (;;) {
      if (eof()) fail("unterminated multi-line string", open);
      const unsigned char c = at(p_);
      if (c == static_cast<unsigned char>(quote)) {
        // Quotes are counted as a run because up to two of them may be content right before the
        // closing three: a run of 5 gives two quotes and ends the string, while 6 is refused at
        // the sixth.
        std::size_t run = 0;
        while (at(p_ + run) == static_cast<unsigned char>(quote) && p_ + run < t_.size()) ++run;
        if (run >= 3) {
          if (run > 5) fail("too many quotes at the end of a multi-line string", p_ + 5);
          out.append(run - 3, quote);
          p_ += run;
          return out;
        }
        // One or two quotes inside the string are plain content and do not close it.
        out.append(run, quote);
        p_ += run;
        continue;
      }
      if (c == '\\' && quote == '"') {
        ++p_;
        escape(out, true);
        continue;
      }
      if (c == '\n' || c == '\r') {
        newline();  // CRLF reads as LF, as other readers do
        out += '\n';
        continue;
      }
      if (c != '\t' && is_control(c)) fail("control character in a string", p_);
      const std::size_t begin = p_;
      while (p_ < t_.size()) {
        const unsigned char d = at(p_);
        if (d == static_cast<unsigned char>(quote) || (d == '\\' && quote == '"') || (d != '\t' && is_control(d))) {
          break;
        }
        ++p_;
      }
      out.append(t_.substr(begin, p_ - begin));
    }
  }

  // -- values

  std::unique_ptr<Item> value(std::size_t depth) {
    // depth counts the levels down to this value: the parts of the header and of the key, plus one
    // per array and the key parts of each inline member. This check is what bounds the recursion
    // through array and inline_table.
    if (depth > max_depth) fail("nesting too deep", p_);
    auto item = std::make_unique<Item>();
    const std::size_t begin = p_;
    const unsigned char c = at(p_);
    if (eof() || c == '\n' || c == '\r' || c == '#') fail("expected a value", p_);
    if (c == '"') {
      item->kind = ItemKind::String;
      if (starts("\"\"\"")) {
        p_ += 3;
        item->string = multiline_string('"', begin);
      } else {
        item->string = basic_string();
      }
    } else if (c == '\'') {
      item->kind = ItemKind::String;
      if (starts("'''")) {
        p_ += 3;
        item->string = multiline_string('\'', begin);
      } else {
        item->string = literal_string();
      }
    } else if (starts("true")) {
      // Only the first four letters are matched. For `truex` the value ends before the x, and
      // whoever reads on refuses the rest, for example end_of_line.
      item->kind = ItemKind::Boolean;
      item->boolean = true;
      p_ += 4;
    } else if (starts("false")) {
      item->kind = ItemKind::Boolean;
      p_ += 5;
    } else if (c == '[') {
      array(*item, depth);
    } else if (c == '{') {
      inline_table(*item, depth);
    } else {
      scalar(*item);
    }
    // Set only once the value is complete, and covers quotes, brackets or braces. Inline tables
    // made by dotted keys never pass here and so have no span, which inline_table uses to tell the
    // two apart.
    item->span = Span{begin, p_};
    return item;
  }

  // Whitespace, line endings and comments between array elements.
  void array_space() {
    for (;;) {
      skip_ws();
      if (at(p_) == '#') {
        comment();
        continue;
      }
      if (!newline()) return;
    }
  }

  void array(Item& item, std::size_t depth) {
    const std::size_t open = p_;
    item.kind = ItemKind::Array;
    ++p_;
    for (;;) {
      array_space();
      if (eof()) fail("unterminated array", open);
      // Tested before each element, so `[]` and a trailing comma as in `[1, ]` both end here.
      if (at(p_) == ']') break;
      item.elements.push_back(value(depth + 1));
      array_space();
      if (eof()) fail("unterminated array", open);
      if (at(p_) == ',') {
        ++p_;
        continue;
      }
      if (at(p_) == ']') break;
      fail("expected ',' or ']' in an array", p_);
    }
    ++p_;
  }

  void inline_table(Item& item, std::size_t depth) {
    const std::size_t open = p_;
    item.kind = ItemKind::InlineTable;
    ++p_;
    // Stored only when the closing brace has been read, so nested inline tables come before the
    // one around them in out_.inline_tables.
    InlineLayout layout;
    layout.table = &item;
    skip_ws();
    if (at(p_) == '}') {
      ++p_;
      layout.braces = {open, p_};
      out_.inline_tables.push_back(std::move(layout));
      return;
    }
    for (;;) {
      // Only blanks are skipped here, never line endings, so a line break between members is
      // refused. Inside an array value that is itself a member, array_space still allows them.
      skip_ws();
      InlineMember member;
      member.whole.begin = p_;
      member.key = key();
      if (member.key.size() + depth > max_depth) fail("nesting too deep", member.whole.begin);
      if (at(p_) != '=') fail("expected '=' after a key", p_);
      ++p_;
      skip_ws();
      auto v = value(depth + member.key.size());
      member.whole.end = p_;
      // Taken before v is moved into the tree; the item stays at the same address, so the pointer
      // remains good.
      member.value = v.get();
      // Dotted keys inside braces build inline tables; nothing may extend a
      // braced table or array value.
      Item* parent = &item;
      for (std::size_t i = 0; i + 1 < member.key.size(); ++i) {
        Item* next = parent->find_mut(member.key[i].name);
        if (next == nullptr) {
          auto table = std::make_unique<Item>();
          table->kind = ItemKind::InlineTable;
          next = &parent->add(member.key[i].name, std::move(table));
        } else if (next->kind != ItemKind::InlineTable || next->span) {
          fail("cannot extend a value of an inline table", member.key[i].span.begin);
        }
        parent = next;
      }
      const auto& stem = member.key.back();
      if (parent->find_mut(stem.name) != nullptr) {
        fail(fmt::format("duplicate key {} in an inline table", print_key(stem.name)), stem.span.begin);
      }
      parent->add(stem.name, std::move(v));
      layout.members.push_back(std::move(member));
      skip_ws();
      if (at(p_) == '}') {
        ++p_;
        break;
      }
      if (at(p_) != ',') fail("expected ',' or '}' in an inline table", p_);
      ++p_;
      skip_ws();
      // Unlike arrays, inline tables may not end with a comma.
      if (at(p_) == '}') fail("trailing comma in an inline table", p_);
    }
    layout.braces = {open, p_};
    out_.inline_tables.push_back(std::move(layout));
  }

  // Numbers, dates, times, inf and nan: one token of the characters they use.
  void scalar(Item& item) {
    const std::size_t begin = p_;
    auto token_char = [](unsigned char c) {
      return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '+' || c == '-' || c == '_' ||
             c == '.' || c == ':';
    };
    while (token_char(at(p_))) ++p_;
    // "1979-05-27 07:32:00": a date, one space, then a time.
    if (p_ - begin == 10 && at(p_) == ' ' && is_digit(at(p_ + 1)) && is_digit(at(p_ + 2)) && at(p_ + 3) == ':' &&
        looks_like_date(t_.substr(begin, 10))) {
      ++p_;
      while (token_char(at(p_))) ++p_;
    }
    const std::string_view token = t_.substr(begin, p_ - begin);
    // Nothing that can start a value was found, as with the second comma of `[1,,2]`.
    if (token.empty()) fail("expected a value", begin);
    // The token is often a key pasted without quotes: it is never quoted
    // back, only its place and what belongs there.
    if (!classify(token, item)) {
      const unsigned char first = static_cast<unsigned char>(token.front());
      fail(is_digit(first) || first == '+' || first == '-'
               ? "invalid number, date or time"
               : "expected a value (a quoted string, a number, true or false, a date or time, an array or an "
                 "inline table)",
           begin);
    }
  }

  // Checks the shape only; 2023-99-99 passes here and is refused later by valid_date.
  static bool looks_like_date(std::string_view s) {
    return s.size() == 10 && is_digit(s[0]) && is_digit(s[1]) && is_digit(s[2]) && is_digit(s[3]) && s[4] == '-' &&
           is_digit(s[5]) && is_digit(s[6]) && s[7] == '-' && is_digit(s[8]) && is_digit(s[9]);
  }

  static int two(std::string_view s, std::size_t i) { return (s[i] - '0') * 10 + (s[i + 1] - '0'); }

  // Reads a time from the start of s and sets `used` to the bytes it took. What follows is the
  // caller's to judge: an offset after a date, nothing at all for a local time.
  static bool parse_time(std::string_view s, DateTime& dt, std::size_t& used) {
    if (s.size() < 8 || !is_digit(s[0]) || !is_digit(s[1]) || s[2] != ':' || !is_digit(s[3]) || !is_digit(s[4]) ||
        s[5] != ':' || !is_digit(s[6]) || !is_digit(s[7])) {
      return false;
    }
    dt.hour = two(s, 0), dt.minute = two(s, 3), dt.second = two(s, 6);
    if (dt.hour > 23 || dt.minute > 59 || dt.second > 59) return false;
    used = 8;
    if (used < s.size() && s[used] == '.') {
      std::size_t i = used + 1;
      std::uint32_t nanos = 0;
      std::size_t digits = 0;
      while (i < s.size() && is_digit(s[i])) {
        // Nine digits fit in 32 bits; later ones are counted but dropped. Shorter fractions are
        // scaled up below, so `.5` becomes 500000000.
        if (digits < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(s[i] - '0');
        ++digits, ++i;
      }
      if (digits == 0) return false;
      for (std::size_t d = digits; d < 9; ++d) nanos *= 10;
      dt.nanosecond = nanos;
      used = i;
    }
    return true;
  }

  static bool valid_date(const DateTime& dt) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (dt.month < 1 || dt.month > 12 || dt.day < 1) return false;
    // By the Gregorian rule 2000 is a leap year and 1900 is not. Year 0 is accepted.
    const bool leap = (dt.year % 4 == 0 && dt.year % 100 != 0) || dt.year % 400 == 0;
    const int limit = days[dt.month - 1] + (dt.month == 2 && leap ? 1 : 0);
    return dt.day <= limit;
  }

  // s must begin with the date shape: the fixed positions are read without a length check. On
  // false the item may be half filled, which is harmless because scalar then throws.
  static bool classify_date(std::string_view s, Item& item) {
    DateTime dt;
    dt.year = two(s, 0) * 100 + two(s, 2);
    dt.month = two(s, 5);
    dt.day = two(s, 8);
    if (!valid_date(dt)) return false;
    item.kind = ItemKind::Other;
    if (s.size() == 10) {
      item.other = OtherKind::LocalDate;
      item.date_time = dt;
      return true;
    }
    if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return false;
    std::size_t used = 0;
    const std::string_view rest = s.substr(11);
    if (!parse_time(rest, dt, used)) return false;
    const std::string_view offset = rest.substr(used);
    if (offset.empty()) {
      item.other = OtherKind::LocalDateTime;
    } else if (offset == "Z" || offset == "z") {
      item.other = OtherKind::OffsetDateTime;
    } else if (offset.size() == 6 && (offset[0] == '+' || offset[0] == '-') && is_digit(offset[1]) &&
               is_digit(offset[2]) && offset[3] == ':' && is_digit(offset[4]) && is_digit(offset[5])) {
      const int hours = two(offset, 1), minutes = two(offset, 4);
      if (hours > 23 || minutes > 59) return false;
      // The sign applies to hours and minutes together: -07:30 gives -(7 * 60 + 30) = -450.
      dt.offset_minutes = (offset[0] == '-' ? -1 : 1) * (hours * 60 + minutes);
      item.other = OtherKind::OffsetDateTime;
    } else {
      return false;
    }
    item.date_time = dt;
    return true;
  }

  // Digits with single underscores between them.
  static bool digits_ok(std::string_view s, bool (*digit)(unsigned char)) {
    // With a digit required at both ends, an underscore always has a neighbour on each side, so
    // s[i - 1] and s[i + 1] stay in range. `1_000` passes, `1__0` and `1_` do not.
    if (s.empty() || !digit(s.front()) || !digit(s.back())) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '_') {
        if (!digit(s[i + 1]) || !digit(s[i - 1])) return false;
      } else if (!digit(s[i])) {
        return false;
      }
    }
    return true;
  }

  // Locale-independent. A number too small for a double reads as zero; one
  // too large is refused (it would silently become infinity).
  static std::optional<double> decimal_double(std::string_view clean) {
    const bool negative = clean.front() == '-';
    // std::from_chars does not accept a plus sign, so the sign is taken off and a minus put back
    // at the end.
    if (clean.front() == '-' || clean.front() == '+') clean.remove_prefix(1);
    double v = 0;
    auto [end, ec] = std::from_chars(clean.data(), clean.data() + clean.size(), v);
    // from_chars reports the same error for too large and too small. A minus right after the e is
    // read as too small, so 1e-400 becomes 0 and 1e400 is refused.
    if (ec == std::errc::result_out_of_range) {
      const std::size_t e = clean.find_first_of("eE");
      const bool tiny = e != std::string_view::npos && e + 1 < clean.size() && clean[e + 1] == '-';
      if (!tiny) return std::nullopt;
      v = 0.0;
    }
    return negative ? -v : v;
  }

  static std::string without_underscores(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
      if (c != '_') out += c;
    }
    return out;
  }

  static bool classify(std::string_view s, Item& item) {
    // The order matters: dates and times also begin with digits, so they are recognised by their
    // separators before the number rules see them. The item is filled as the rules go along and
    // counts only when true is returned.
    if (looks_like_date(s.substr(0, 10))) return classify_date(s, item);
    if (s.size() >= 3 && s[2] == ':') {
      DateTime dt;
      std::size_t used = 0;
      if (!parse_time(s, dt, used) || used != s.size()) return false;
      item.kind = ItemKind::Other;
      item.other = OtherKind::LocalTime;
      item.date_time = dt;
      return true;
    }
    item.kind = ItemKind::Other;
    std::string_view body = s;
    const bool negative = !body.empty() && body[0] == '-';
    const bool signed_ = !body.empty() && (body[0] == '-' || body[0] == '+');
    if (signed_) body.remove_prefix(1);
    if (body == "inf" || body == "nan") {
      item.other = OtherKind::Float;
      item.floating = body == "inf" ? std::numeric_limits<double>::infinity() : std::numeric_limits<double>::quiet_NaN();
      if (negative) item.floating = -item.floating;
      return true;
    }
    // A signed form such as `+0x1` does not enter here; the decimal rules below read its 0, stop
    // at the x and refuse it.
    if (!signed_ && body.size() > 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'o' || body[1] == 'b')) {
      const int base = body[1] == 'x' ? 16 : body[1] == 'o' ? 8 : 2;
      // The unary plus turns each lambda into a plain function pointer, which gives the
      // conditional one common type.
      auto digit = base == 16  ? +[](unsigned char c) { return is_hex(c); }
                   : base == 8 ? +[](unsigned char c) { return c >= '0' && c <= '7'; }
                               : +[](unsigned char c) { return c == '0' || c == '1'; };
      const std::string_view digits = body.substr(2);
      if (!digits_ok(digits, digit)) return false;
      const std::string clean = without_underscores(digits);
      std::uint64_t v = 0;
      auto [end, ec] = std::from_chars(clean.data(), clean.data() + clean.size(), v, base);
      // Read as unsigned and then held to the range of std::int64_t, so 0x8000000000000000 is
      // refused and does not turn negative.
      if (ec != std::errc() || end != clean.data() + clean.size() ||
          v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return false;
      }
      item.other = OtherKind::Integer;
      item.integer = static_cast<std::int64_t>(v);
      return true;
    }
    // Decimal: integer part, optional fraction, optional exponent.
    std::size_t i = 0;
    while (i < body.size() && (is_digit(body[i]) || body[i] == '_')) ++i;
    const std::string_view whole = body.substr(0, i);
    auto decimal = +[](unsigned char c) { return is_digit(c); };
    if (!digits_ok(whole, decimal)) return false;
    // Leading zeros are refused for integers and floats alike, so `007` and `00.5` fail while `0`
    // and `0.5` pass. An exponent may have them.
    if (whole.size() > 1 && whole[0] == '0') return false;
    bool is_float = false;
    if (i < body.size() && body[i] == '.') {
      std::size_t j = i + 1;
      while (j < body.size() && (is_digit(body[j]) || body[j] == '_')) ++j;
      // The point needs digits on both sides: `1.` fails here, and `.5` has already failed on its
      // empty whole part.
      if (!digits_ok(body.substr(i + 1, j - i - 1), decimal)) return false;
      i = j;
      is_float = true;
    }
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
      std::size_t j = i + 1;
      if (j < body.size() && (body[j] == '+' || body[j] == '-')) ++j;
      const std::size_t digits_begin = j;
      while (j < body.size() && (is_digit(body[j]) || body[j] == '_')) ++j;
      if (!digits_ok(body.substr(digits_begin, j - digits_begin), decimal)) return false;
      i = j;
      is_float = true;
    }
    if (i != body.size()) return false;
    // Made from s and not from body, so the minus is parsed along with the digits. The smallest
    // std::int64_t can be read only that way, as its magnitude does not fit.
    const std::string clean = without_underscores(s);
    if (is_float) {
      const auto v = decimal_double(clean);
      if (!v) return false;
      item.other = OtherKind::Float;
      item.floating = *v;
      return true;
    }
    std::int64_t v = 0;
    const char* first = clean.data() + (clean[0] == '+' ? 1 : 0);
    auto [end, ec] = std::from_chars(first, clean.data() + clean.size(), v, 10);
    if (ec != std::errc() || end != clean.data() + clean.size()) return false;
    item.other = OtherKind::Integer;
    item.integer = v;
    return true;
  }

  // -- tables

  // Tables that dotted keys of the section made may not be reopened by a
  // header or by dotted keys of another section.
  void close_section() {
    // Runs at each header, before the new path is looked up. After `a.b = 1` at the root, a later
    // [a] then finds `a` marked as defined and is refused, while [a.c] may still add to it.
    for (Item* table : pending_) {
      table->dotted_pending = false;
      table->explicitly_defined = true;
    }
    pending_.clear();
  }

  // Walks `path` from the root, creating standard tables; an array of
  // tables leads into its last element.
  Item* nest(const std::vector<std::string>& path, std::size_t count, std::size_t pos) {
    Item* table = out_.root.get();
    for (std::size_t i = 0; i < count; ++i) {
      Item* next = table->find_mut(path[i]);
      if (next == nullptr) {
        auto created = std::make_unique<Item>();
        created->kind = ItemKind::Table;
        next = &table->add(path[i], std::move(created));
      }
      // The list cannot be empty: header() adds an element in the same call that creates it.
      if (next->kind == ItemKind::ArrayOfTables) next = next->elements.back().get();
      if (next->kind != ItemKind::Table) fail(fmt::format("cannot overwrite the value {}", path_text(path)), pos);
      table = next;
    }
    return table;
  }

  // The item at the path when every step is a table or a table array.
  const Item* lookup(const std::vector<std::string>& path, bool& frozen) const {
    // `frozen` tells that the path meets an inline table or a plain array, even when the result is
    // null. With `a = {}`, the path a.b is not found but still frozen, so [[a.b]] is refused.
    const Item* item = out_.root.get();
    frozen = false;
    for (const auto& name : path) {
      if (item->kind == ItemKind::ArrayOfTables) item = item->elements.back().get();
      if (item->kind == ItemKind::InlineTable || item->kind == ItemKind::Array) frozen = true;
      if (item->kind != ItemKind::Table && item->kind != ItemKind::InlineTable) return nullptr;
      item = item->find(name);
      if (item == nullptr) return nullptr;
    }
    if (item->kind == ItemKind::InlineTable || item->kind == ItemKind::Array) frozen = true;
    return item;
  }

  void header(Statement& s) {
    const std::size_t begin = p_;
    // The two brackets must touch; after `[ [` the key is missing and key() fails.
    const bool array = starts("[[");
    p_ += array ? 2 : 1;
    s.key = key();
    if (array) {
      if (!starts("]]")) fail("expected ']]' to close the header", p_);
      p_ += 2;
    } else {
      if (at(p_) != ']') fail("expected ']' to close the header", p_);
      ++p_;
    }
    s.kind = array ? Statement::Kind::ArrayTable : Statement::Kind::Table;
    // Has to come before lookup, which must see the tables of the section just ended as defined.
    close_section();

    std::vector<std::string> path;
    for (const auto& segment : s.key) path.push_back(segment.name);
    bool frozen = false;
    const Item* existing = lookup(path, frozen);
    if (array) {
      if (frozen) fail(fmt::format("cannot extend the value {}", path_text(path)), begin);
      Item* parent = nest(path, path.size() - 1, begin);
      Item* list = parent->find_mut(path.back());
      if (list == nullptr) {
        auto created = std::make_unique<Item>();
        created->kind = ItemKind::ArrayOfTables;
        list = &parent->add(path.back(), std::move(created));
      } else if (list->kind != ItemKind::ArrayOfTables) {
        fail(fmt::format("{} is already defined", path_text(path)), begin);
      }
      auto element = std::make_unique<Item>();
      element->kind = ItemKind::Table;
      element->explicitly_defined = true;
      // Keys that follow go into this new element. The pointer is taken before the element is
      // moved into the list and stays good afterwards.
      current_ = element.get();
      list->elements.push_back(std::move(element));
    } else {
      // A table that only a longer header created is not yet defined, so [a.b] followed by [a] is
      // accepted, and a second [a] is refused.
      if (existing != nullptr &&
          (frozen || existing->explicitly_defined || existing->kind == ItemKind::ArrayOfTables)) {
        fail(fmt::format("table {} is defined twice", path_text(path)), begin);
      }
      Item* table = nest(path, path.size(), begin);
      table->explicitly_defined = true;
      current_ = table;
    }
    header_path_ = std::move(path);
    // The statement is appended only after this method returns, so the current size is the index
    // it will get.
    header_index_ = out_.statements.size();
  }

  void key_value(Statement& s) {
    const std::size_t begin = p_;
    s.kind = Statement::Kind::KeyValue;
    s.key = key();
    // The value lies below both the header's path and the key's parts, so their sum must keep to
    // the limit.
    if (header_path_.size() + s.key.size() > max_depth) fail("key has too many parts", begin);
    if (at(p_) != '=') fail("expected '=' after a key", p_);
    ++p_;
    skip_ws();
    const std::size_t value_begin = p_;
    // The value is read before the key is checked against the tables, so an error in the value is
    // reported ahead of a duplicate key.
    auto v = value(header_path_.size() + s.key.size());
    s.value_span = {value_begin, p_};
    // Taken before v is moved into its table; the item itself does not move.
    s.value = v.get();

    Item* table = current_;
    for (std::size_t i = 0; i + 1 < s.key.size(); ++i) {
      Item* next = table->find_mut(s.key[i].name);
      if (next == nullptr) {
        auto created = std::make_unique<Item>();
        created->kind = ItemKind::Table;
        // Pending means that this section may keep adding to the table: `a.b = 1` and then `a.c =
        // 2` both work until the next header closes it.
        created->dotted_pending = true;
        next = &table->add(s.key[i].name, std::move(created));
        pending_.push_back(next);
      } else if (next->kind == ItemKind::InlineTable || next->kind == ItemKind::Array) {
        fail("cannot extend an inline table or array", s.key[i].span.begin);
      } else if (next->kind != ItemKind::Table || next->explicitly_defined) {
        fail(fmt::format("cannot add keys to {} here", print_key(s.key[i].name)), s.key[i].span.begin);
      } else if (!next->dotted_pending) {
        // A table that only a header further down named: dotted keys may
        // define it now, once.
        next->dotted_pending = true;
        // From here on it is closed with the section too. After [a.b.c], the line `b.d = 1` under
        // [a] is accepted, but a later [a.b] is not.
        pending_.push_back(next);
      }
      table = next;
    }
    const auto& stem = s.key.back();
    if (table->find_mut(stem.name) != nullptr) {
      fail(fmt::format("duplicate key {}", print_key(stem.name)), stem.span.begin);
    }
    table->add(stem.name, std::move(v));
  }

  std::string_view t_;
  std::size_t p_ = 0;
  Parsed out_;
  Item* current_ = nullptr;
  // Only its length is used after the header is read, as the base depth for the keys below it.
  std::vector<std::string> header_path_;
  std::size_t header_index_ = no_header;
  // Tables that dotted keys of the open section created or took over; close_section needs them to
  // mark them defined. The pointers hold because items keep their address.
  std::vector<Item*> pending_;
};

}  // namespace

// Failure does not leave this function: callers get either the whole result or one error. The
// spans in the result are offsets, so they are of use only together with the same text.
std::expected<Parsed, ParseError> parse_text(std::string_view text) {
  Parser parser(text);
  try {
    return parser.run();
  } catch (const Failure& failure) {
    std::size_t line = 1, column = 1;
    const std::size_t stop = std::min(failure.pos, text.size());
    for (std::size_t i = 0; i < stop; ++i) {
      if (text[i] == '\n') {
        ++line;
        column = 1;
      } else {
        ++column;
      }
    }
    return std::unexpected(
        ParseError{fmt::format("{} at line {}, column {}", failure.what, line, column), line, column});
  }
}

}  // namespace detail
}  // namespace tvq::toml
