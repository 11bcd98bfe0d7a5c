// Edits are text splices at the places the parser recorded; the result is
// parsed again, so the document never holds text it could not read back.

#include "toml/document.h"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "toml/statement.h"

namespace tvq::toml {
namespace {

using detail::InlineLayout;
using detail::InlineMember;
using detail::no_header;
using detail::Parsed;
using detail::Statement;
using detail::path_text;
using Kind = Statement::Kind;

bool is_bare(std::string_view key) {
  // An empty key is legal TOML only in quotes, so it must not pass as bare.
  if (key.empty()) return false;
  return std::all_of(key.begin(), key.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

// A path also starts with itself, so callers looking for entries below a table get the table's own
// statements too.
bool starts_with(const std::vector<std::string>& path, const KeyPath& prefix) {
  return path.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

EditError edit_error(std::string text) { return EditError{std::move(text)}; }

// Replaces the bytes [begin, end) of the old text. Equal ends make it an insertion, an empty text
// a removal.
struct Splice {
  std::size_t begin;
  std::size_t end;
  std::string text;
};

// Applies non-overlapping splices (any order given).
std::string splice_text(std::string_view text, std::vector<Splice> splices) {
  std::sort(splices.begin(), splices.end(), [](const Splice& a, const Splice& b) {
    return a.begin != b.begin ? a.begin < b.begin : a.end < b.end;
  });
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  for (const auto& s : splices) {
    // Removing [10, 20) and [15, 30) works like one cut: the first moves `at` to 20, the second
    // only pushes it on to 30. A splice that begins exactly at `at` is still applied.
    if (s.begin < at) {
      // Overlapping removals merge; anything else inside a removal is moot.
      if (s.text.empty()) at = std::max(at, s.end);
      continue;
    }
    out.append(text.substr(at, s.begin - at));
    out += s.text;
    at = std::max(at, s.end);
  }
  out.append(text.substr(at));
  return out;
}

// Read-only questions about one parsed text.
class View {
 public:
  // Only references are kept, so a view is valid until its document's text is next replaced.
  // Callers work out their splices in full before they call replace_text.
  View(const std::string& text, const Parsed& parsed) : text_(text), p_(parsed) {}

  const std::vector<Statement>& statements() const { return p_.statements; }

  std::vector<std::string> header_path(std::size_t header) const {
    std::vector<std::string> path;
    if (header == no_header) return path;
    for (const auto& segment : p_.statements[header].key) path.push_back(segment.name);
    return path;
  }

  // The full key path a statement names.
  std::vector<std::string> absolute(const Statement& s) const {
    std::vector<std::string> path;
    // A key-value statement is relative to the header it stands under, while a header's own key is
    // already the full path.
    if (s.kind == Kind::KeyValue) path = header_path(s.header);
    for (const auto& segment : s.key) path.push_back(segment.name);
    return path;
  }

  // How many leading names of absolute(s) come from the header and not from the statement's own
  // key. Subtracting it turns an index into the full path into an index into s.key: under [a.b],
  // name 2 of a.b.c is key[0].
  std::size_t header_length(const Statement& s) const {
    return s.kind == Kind::KeyValue && s.header != no_header ? p_.statements[s.header].key.size() : 0;
  }

  bool is_header(const Statement& s) const { return s.kind == Kind::Table || s.kind == Kind::ArrayTable; }

  std::string_view raw(Span span) const { return std::string_view(text_).substr(span.begin, span.end - span.begin); }

  // The written text of key segments [from, to), joined with dots.
  std::string key_text(const std::vector<detail::KeySegment>& key, std::size_t from, std::size_t to) const {
    std::string out;
    for (std::size_t i = from; i < to; ++i) {
      if (!out.empty()) out += '.';
      out += raw(key[i].span);
    }
    return out;
  }

  std::string indentation(const Statement& s) const {
    std::size_t i = s.whole.begin;
    while (i < text_.size() && (text_[i] == ' ' || text_[i] == '\t')) ++i;
    return text_.substr(s.whole.begin, i - s.whole.begin);
  }

  // Matched by address, so `table` must come from the same parse as this view. Null means the
  // table has no braces of its own on record.
  const InlineLayout* layout(const Item* table) const {
    for (const auto& l : p_.inline_tables) {
      if (l.table == table) return &l;
    }
    return nullptr;
  }

  // The key-value statement that writes exactly `path`.
  std::optional<std::size_t> statement_of(const KeyPath& path) const {
    for (std::size_t i = 0; i < p_.statements.size(); ++i) {
      const auto& s = p_.statements[i];
      if (s.kind == Kind::KeyValue && absolute(s) == path) return i;
    }
    return std::nullopt;
  }

  // The explicit header of a table path.
  std::optional<std::size_t> header_of(const KeyPath& path) const {
    for (std::size_t i = 0; i < p_.statements.size(); ++i) {
      const auto& s = p_.statements[i];
      if (s.kind == Kind::Table && absolute(s) == path) return i;
    }
    return std::nullopt;
  }

  // Statements of the section that the header (or the root) opens.
  std::pair<std::size_t, std::size_t> section(std::size_t header) const {
    const std::size_t begin = header == no_header ? 0 : header + 1;
    std::size_t end = begin;
    while (end < p_.statements.size() && !is_header(p_.statements[end])) ++end;
    return {begin, end};
  }

  std::optional<std::size_t> last_key_value(std::size_t begin, std::size_t end) const {
    // Counting down with i - 1 keeps the unsigned index from wrapping when the range is empty.
    for (std::size_t i = end; i > begin; --i) {
      if (p_.statements[i - 1].kind == Kind::KeyValue) return i - 1;
    }
    return std::nullopt;
  }

  // A braced inline table on the way to `path`: the statement that holds
  // it as its value and how many names of the path that statement covers.
  std::optional<std::pair<std::size_t, std::size_t>> inline_owner(const KeyPath& path) const {
    for (std::size_t i = 0; i < p_.statements.size(); ++i) {
      const auto& s = p_.statements[i];
      if (s.kind != Kind::KeyValue || s.value == nullptr || s.value->kind != ItemKind::InlineTable) continue;
      const auto abs = absolute(s);
      // Strictly shorter, so at least one name is left to look up inside the braces. For a = { b =
      // 1 } and the path a.b this gives the statement's index and 1.
      if (abs.size() < path.size() && std::equal(abs.begin(), abs.end(), path.begin())) return {{i, abs.size()}};
    }
    return std::nullopt;
  }

  std::string_view text() const { return text_; }

 private:
  const std::string& text_;
  const Parsed& p_;
};

// The members of braced inline tables that `rest` (a path below the braced
// table `table`) names: the innermost braced table on the way and the
// indexes of its members whose key starts with what is left of the path.
struct InlineHit {
  const InlineLayout* layout = nullptr;
  std::vector<std::size_t> members;
  std::size_t depth = 0;  // names of `rest` consumed before this layout
};

// Goes down one braced table per round. With x.y = { z = 1 } inside the table and `rest` x.y.z,
// the first round finds a member covering two names and descends; the second finds z and returns
// it with depth 2. Several members can match at once: b.c and b.d both do for b.
std::optional<InlineHit> inline_members(const View& view, const Item* table, const KeyPath& rest) {
  std::size_t depth = 0;
  for (;;) {
    const InlineLayout* layout = view.layout(table);
    if (layout == nullptr) return std::nullopt;
    InlineHit hit{layout, {}, depth};
    const KeyPath left(rest.begin() + static_cast<std::ptrdiff_t>(depth), rest.end());
    const Item* descend = nullptr;
    std::size_t descend_by = 0;
    for (std::size_t m = 0; m < layout->members.size(); ++m) {
      const auto& member = layout->members[m];
      std::vector<std::string> names;
      for (const auto& segment : member.key) names.push_back(segment.name);
      if (starts_with(names, left)) {
        hit.members.push_back(m);
      } else if (names.size() < left.size() && std::equal(names.begin(), names.end(), left.begin()) &&
                 member.value->kind == ItemKind::InlineTable) {
        descend = member.value;
        descend_by = names.size();
      }
    }
    if (!hit.members.empty()) return hit;
    if (descend == nullptr) return std::nullopt;
    table = descend;
    depth += descend_by;
  }
}

// Where the first line starts: after a leading byte-order mark.
std::size_t text_start(std::string_view text) {
  return text.starts_with(detail::byte_order_mark) ? detail::byte_order_mark.size() : 0;
}

// True when `pos` is at the start of a line, so new text can go there without first ending an
// unfinished one.
bool ends_line(std::string_view text, std::size_t pos) { return pos <= text_start(text) || text[pos - 1] == '\n'; }

// The line that ends at `pos` (a line start) holds only blanks.
bool blank_line_before(std::string_view text, std::size_t pos) {
  if (pos <= text_start(text)) return true;
  std::size_t end = pos - 1;  // its '\n'
  // Drops the carriage return of a CRLF ending, which would otherwise count as content.
  if (end > 0 && text[end - 1] == '\r') --end;
  std::size_t begin = end;
  while (begin > 0 && text[begin - 1] != '\n') --begin;
  return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(begin), text.begin() + static_cast<std::ptrdiff_t>(end),
                     [](char c) { return c == ' ' || c == '\t'; });
}

}  // namespace

// An empty document still has a root table, so find and set work without a parse.
Document::Document() : parsed_(std::make_unique<Parsed>()) {
  parsed_->root = std::make_unique<Item>();
  parsed_->root->kind = ItemKind::Table;
}

Document::~Document() = default;
// A moved-from document has lost its parsed tree; it may only be destroyed or assigned to.
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;

// Copies by parsing the text again, which gives the copy its own items and layouts. The layouts
// refer to items by address, so they cannot be shared with another tree.
Document::Document(const Document& other) : Document() {
  if (auto copy = parse(other.text_)) *this = std::move(*copy);
}

Document& Document::operator=(const Document& other) {
  if (this != &other) {
    // The copy is finished before this document changes, so an exception while copying leaves it
    // as it was.
    Document copy(other);
    *this = std::move(copy);
  }
  return *this;
}

std::expected<Document, ParseError> Document::parse(std::string_view text) {
  auto parsed = detail::parse_text(text);
  if (!parsed) return std::unexpected(parsed.error());
  Document doc;
  // Spans are offsets, not pointers, so they fit this copy of the text as well as the caller's.
  doc.text_.assign(text);
  doc.parsed_ = std::make_unique<Parsed>(std::move(*parsed));
  return doc;
}

// The reference lasts until the next successful edit, which replaces the whole tree.
const Item& Document::root() const { return *parsed_->root; }

// An empty path gives the root. The walk passes through standard and inline tables only, so a path
// that goes below an array of tables finds nothing; the edits rely on that, as absolute() does not
// tell the array's elements apart.
const Item* Document::find(const KeyPath& path) const {
  const Item* item = parsed_->root.get();
  for (const auto& name : path) {
    if (item->kind != ItemKind::Table && item->kind != ItemKind::InlineTable) return nullptr;
    item = item->find(name);
    if (item == nullptr) return nullptr;
  }
  return item;
}

std::string_view Document::line_ending() const {
  std::size_t crlf = 0, lf = 0;
  for (std::size_t i = 0; i < text_.size(); ++i) {
    if (text_[i] == '\n') (i > 0 && text_[i - 1] == '\r') ? ++crlf : ++lf;
  }
  // The majority wins; a tie or a text without line breaks gives "\n".
  return crlf > lf ? "\r\n" : "\n";
}

// The one way edits change the document. The new text is parsed before either member is touched,
// so a rejected edit changes nothing. After success, earlier item pointers, views and spans no
// longer apply.
std::expected<void, EditError> Document::replace_text(std::string text) {
  auto parsed = detail::parse_text(text);
  if (!parsed) return std::unexpected(edit_error("the edit would leave invalid TOML: " + parsed.error().message));
  text_ = std::move(text);
  parsed_ = std::make_unique<Parsed>(std::move(*parsed));
  return {};
}

namespace {

// Where a new key of the standard table `table` goes, and the text to put
// there. `entry` is the key's printed "key = value" (relative to the table).
std::expected<Splice, EditError> key_insertion(const View& view, const KeyPath& table, const std::string& entry,
                                               std::string_view eol) {
  const auto& st = view.statements();
  const std::string_view text = view.text();
  auto after = [&](std::size_t index, std::string line) -> Splice {
    const std::size_t pos = st[index].whole.end;
    // The last line of a file may lack its line break; it is ended first so that the new entry
    // doesn't run into it.
    std::string prefix = ends_line(text, pos) ? "" : std::string(eol);
    return Splice{pos, pos, prefix + line + std::string(eol)};
  };

  std::optional<std::size_t> header;
  if (!table.empty()) header = view.header_of(table);
  if (table.empty() || header) {
    const std::size_t h = table.empty() ? no_header : *header;
    const auto [begin, end] = view.section(h);
    // Behind the last key and not at the section's end, where comments may already belong to the
    // next header. The new key takes over the last one's indentation.
    if (auto last = view.last_key_value(begin, end)) return after(*last, view.indentation(st[*last]) + entry);
    if (h != no_header) return after(h, entry);
    // An empty root: before the first header, after comments that a blank
    // line separates from it.
    if (end == st.size()) {
      const std::size_t pos = text.size();
      return Splice{pos, pos, (ends_line(text, pos) ? "" : std::string(eol)) + entry + std::string(eol)};
    }
    std::size_t at = begin;
    for (std::size_t i = begin; i < end; ++i) {
      // Moves past the last blank line, leaving only comments directly above the first header. For
      // comment, blank, comment, header, `at` ends at 2: the first comment stays on top and the
      // second stays with its header.
      if (!st[i].has_comment) at = i + 1;
    }
    const std::size_t pos = at < st.size() ? st[at].whole.begin : text.size();
    return Splice{pos, pos, entry + std::string(eol) + std::string(eol)};
  }

  // A table built by dotted keys: after its last dotted key, spelled the same.
  std::optional<std::size_t> last;
  for (std::size_t i = 0; i < st.size(); ++i) {
    const auto& s = st[i];
    if (s.kind != Kind::KeyValue) continue;
    const auto abs = view.absolute(s);
    // The header must cover less than the whole table path, or the statement's own key would have
    // no segment that names the table. The key must also reach below the table.
    if (abs.size() > table.size() && starts_with(abs, table) && view.header_length(s) < table.size()) last = i;
  }
  if (last) {
    const auto& s = st[*last];
    // Under [a], the key b.c = 1 builds a.b. For table a.b this gives 2 - 1 = 1, so a new d is
    // written as b.d in the same section.
    const std::size_t covered = table.size() - view.header_length(s);
    return after(*last, view.indentation(s) + view.key_text(s.key, 0, covered) + "." + entry);
  }

  // Named only by headers below it: give it a header of its own just before
  // the first of them.
  for (std::size_t i = 0; i < st.size(); ++i) {
    // With only [a.b] in the text, a new key x of table a puts [a] and x in front of it.
    if (view.is_header(st[i]) && starts_with(view.absolute(st[i]), table)) {
      const std::size_t pos = st[i].whole.begin;
      return Splice{pos, pos, "[" + path_text(table) + "]" + std::string(eol) + entry + std::string(eol)};
    }
  }
  return std::unexpected(edit_error(fmt::format("table {} has no place in the text", path_text(table))));
}

// Where a new section for the table `path` goes (after the existing entries
// of its parent) and its text: the header, then `body` lines.
Splice table_insertion(const View& view, const KeyPath& path, const std::vector<std::string>& body,
                       std::string_view eol, std::string_view header_comment = {}) {
  const auto& st = view.statements();
  const std::string_view text = view.text();
  // Needs a non-empty path; the callers reject an empty one first.
  const KeyPath parent(path.begin(), path.end() - 1);

  std::string header_text;
  if (auto own = view.header_of(parent); own && !parent.empty()) {
    const auto& key = st[*own].key;
    // Repeats the parent header as it is written, including its quotes, and prints only the new
    // name afresh.
    header_text = view.key_text(key, 0, key.size()) + "." + print_key(path.back());
  } else {
    header_text = path_text(path);
  }

  std::size_t pos = text.size();
  if (!parent.empty()) {
    std::optional<std::size_t> anchor;
    for (std::size_t i = 0; i < st.size(); ++i) {
      const auto& s = st[i];
      // The last match wins, so the new section follows the parent's existing subtables.
      if (view.is_header(s) && starts_with(view.absolute(s), parent)) anchor = i;
    }
    if (anchor) {
      const auto [begin, end] = view.section(*anchor);
      const auto last = view.last_key_value(begin, end);
      // Ends at the last key, so comments after it stay in front of the header that follows.
      pos = st[last.value_or(*anchor)].whole.end;
    } else {
      for (std::size_t i = 0; i < st.size(); ++i) {
        const auto& s = st[i];
        if (s.kind == Kind::KeyValue && starts_with(view.absolute(s), parent)) anchor = i;
      }
      if (anchor) {
        // The parent exists only through dotted keys. The header must go after the last key of
        // their section, because it would otherwise take over the keys behind it.
        const auto [begin, end] = view.section(st[*anchor].header);
        pos = st[view.last_key_value(begin, end).value_or(*anchor)].whole.end;
      }
    }
  }

  std::string out;
  if (!ends_line(text, pos)) out += eol;
  // A blank line before the header unless one is there already.
  if (!out.empty() || !blank_line_before(text, pos)) out += eol;
  out += "[" + header_text + "]";
  out += header_comment;
  out += eol;
  for (const auto& line : body) {
    out += line;
    out += eol;
  }
  return Splice{pos, pos, std::move(out)};
}

}  // namespace

// Overwrites an existing value or adds a key to an existing standard table; it doesn't create
// missing parents. Standard tables and arrays of tables cannot be overwritten, nor can an item
// without a span.
std::expected<void, EditError> Document::set(const KeyPath& path, const Value& value) {
  if (path.empty()) return std::unexpected(edit_error("an empty key path"));
  const View view(text_, *parsed_);
  if (const Item* item = find(path)) {
    if (!item->span || item->kind == ItemKind::Table || item->kind == ItemKind::ArrayOfTables) {
      return std::unexpected(edit_error(fmt::format("{} is a table", path_text(path))));
    }
    // Only the value's own bytes change, so spacing and a comment on the same line survive.
    return replace_text(splice_text(text_, {Splice{item->span->begin, item->span->end, print_value(value)}}));
  }
  const KeyPath parent(path.begin(), path.end() - 1);
  const Item* table = find(parent);
  if (table == nullptr) return std::unexpected(edit_error(fmt::format("no table {}", path_text(parent))));
  if (table->kind != ItemKind::Table) {
    return std::unexpected(edit_error(fmt::format("{} is not a standard table", path_text(parent))));
  }
  auto splice = key_insertion(view, parent, print_key(path.back()) + " = " + print_value(value), line_ending());
  if (!splice) return std::unexpected(splice.error());
  return replace_text(splice_text(text_, {std::move(*splice)}));
}

std::expected<void, EditError> Document::remove(const KeyPath& path) {
  // Works on a copy, so a failure in any later step leaves this document untouched.
  Document edited(*this);
  if (auto removed = edited.remove_pieces(path); !removed) return removed;
  // A table that only the removed lines built (dotted keys, or headers below
  // it) would vanish with them; it stays, under a header of its own.
  for (std::size_t depth = 1; depth < path.size(); ++depth) {
    const KeyPath parent(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(depth));
    if (edited.find(parent) != nullptr) continue;
    if (auto kept = edited.add_table(parent); !kept) return kept;
  }
  *this = std::move(edited);
  return {};
}

// Removes only the text of the entry and may take implied parent tables with it; remove puts those
// back. An entry is looked for as a statement of its own, then inside braces, then as a table
// spread over headers and dotted keys.
std::expected<void, EditError> Document::remove_pieces(const KeyPath& path) {
  const Item* item = path.empty() ? nullptr : find(path);
  if (item == nullptr) return std::unexpected(edit_error(fmt::format("no entry {}", path_text(path))));
  const View view(text_, *parsed_);
  const auto& st = view.statements();
  std::vector<Splice> cuts;

  if (auto own = view.statement_of(path)) {
    cuts.push_back({st[*own].whole.begin, st[*own].whole.end, ""});
    return replace_text(splice_text(text_, std::move(cuts)));
  }

  if (auto owner = view.inline_owner(path)) {
    const KeyPath rest(path.begin() + static_cast<std::ptrdiff_t>(owner->second), path.end());
    auto hit = inline_members(view, st[owner->first].value, rest);
    if (!hit) return std::unexpected(edit_error(fmt::format("no entry {}", path_text(path))));
    const auto& members = hit->layout->members;
    // Handled apart because the cuts below need a member that stays. The span includes both
    // braces, hence the +1 and -1.
    if (hit->members.size() == members.size()) {
      // Every member goes: leave "{}".
      return replace_text(splice_text(
          text_, {Splice{hit->layout->braces.begin + 1, hit->layout->braces.end - 1, ""}}));
    }
    std::vector<bool> gone(members.size(), false);
    for (auto m : hit->members) gone[m] = true;
    for (std::size_t m = 0; m < members.size(); ++m) {
      if (!gone[m]) continue;
      // A member and the separator after it; the last one takes the
      // separator before it instead.
      std::size_t next = m + 1;
      while (next < members.size() && gone[next]) ++next;
      if (next < members.size()) {
        // Neighbouring members that both go produce overlapping cuts up to the same survivor,
        // which splice_text merges.
        cuts.push_back({members[m].whole.begin, members[next].whole.begin, ""});
      } else {
        std::size_t previous = m;
        while (previous > 0 && gone[previous - 1]) --previous;
        // `previous` is at least 1 here, as some member stays. In {a = 1, b = 2, c = 3} without b
        // and c, both cuts start at the end of a, which leaves {a = 1}.
        cuts.push_back({members[previous - 1].whole.end, members[m].whole.end, ""});
      }
    }
    return replace_text(splice_text(text_, std::move(cuts)));
  }

  // A table: every header below it with its section, and every dotted key
  // that builds it.
  std::vector<bool> removed_header(st.size(), false);
  // Marked in a first pass because the cuts below depend on whether the following header goes too.
  for (std::size_t i = 0; i < st.size(); ++i) {
    if (view.is_header(st[i]) && starts_with(view.absolute(st[i]), path)) removed_header[i] = true;
  }
  for (std::size_t i = 0; i < st.size(); ++i) {
    if (!removed_header[i]) continue;
    const auto [begin, end] = view.section(i);
    std::size_t stop = end;
    // Comments that lead into a header that stays belong to it.
    if (end < st.size() && !removed_header[end]) {
      std::size_t run = end;
      while (run > begin && st[run - 1].kind == Kind::Trivia) --run;
      // `run` starts the blank and comment lines at the section's end. The first comment among
      // them is where the cut stops; blank lines before it still go.
      for (std::size_t j = run; j < end; ++j) {
        if (st[j].has_comment) {
          stop = j;
          break;
        }
      }
    }
    const std::size_t last = stop > begin ? stop - 1 : i;
    // Comment lines right above the header describe it and go with it.
    std::size_t first = i;
    while (first > 0 && st[first - 1].kind == Kind::Trivia && st[first - 1].has_comment) --first;
    // Without a body to cut, `last` is the header itself. Cuts of neighbouring sections may
    // overlap through the comments above a header, and splice_text joins them.
    cuts.push_back({st[first].whole.begin, st[std::max(last, i)].whole.end, ""});
  }
  for (std::size_t i = 0; i < st.size(); ++i) {
    const auto& s = st[i];
    // Keys under a removed header are already inside its cut; this catches dotted keys in sections
    // that stay.
    if (s.kind == Kind::KeyValue && (s.header == no_header || !removed_header[s.header]) &&
        starts_with(view.absolute(s), path)) {
      cuts.push_back({s.whole.begin, s.whole.end, ""});
    }
  }
  if (cuts.empty()) return std::unexpected(edit_error(fmt::format("{} has no text to remove", path_text(path))));
  return replace_text(splice_text(text_, std::move(cuts)));
}

std::expected<void, EditError> Document::add_table(const KeyPath& path) {
  if (path.empty()) return std::unexpected(edit_error("an empty key path"));
  // Also refuses a table that exists only through dotted keys or deeper headers, since find sees
  // those as well.
  if (find(path) != nullptr) return std::unexpected(edit_error(fmt::format("{} already exists", path_text(path))));
  const KeyPath parent(path.begin(), path.end() - 1);
  const Item* table = find(parent);
  if (table == nullptr || table->kind != ItemKind::Table) {
    return std::unexpected(edit_error(fmt::format("{} is not a standard table", path_text(parent))));
  }
  const View view(text_, *parsed_);
  return replace_text(splice_text(text_, {table_insertion(view, path, {}, line_ending())}));
}

// Turns a key with a braced value into a section of its own, one member per line. The old
// statement is removed and the section inserted as two edits on a copy, which replaces this
// document only when both have parsed.
std::expected<void, EditError> Document::make_standard_table(const KeyPath& path) {
  const Item* item = path.empty() ? nullptr : find(path);
  const View view(text_, *parsed_);
  const auto own = item != nullptr ? view.statement_of(path) : std::nullopt;
  if (!own || item->kind != ItemKind::InlineTable) {
    return std::unexpected(edit_error(fmt::format("{} is not an inline table written as a key's value", path_text(path))));
  }
  const auto* layout = view.layout(item);
  std::vector<std::string> body;
  if (layout != nullptr) {
    // Copied as written, so number formats, quotes and dotted member keys are kept.
    for (const auto& member : layout->members) body.emplace_back(view.raw(member.whole));
  }
  const std::string eol(line_ending());
  const auto& s = view.statements()[*own];
  // The key's end-of-line comment follows it onto the header, as written.
  std::string_view tail = view.raw(Span{s.value_span.end, s.whole.end});
  while (!tail.empty() && (tail.back() == '\n' || tail.back() == '\r')) tail.remove_suffix(1);
  // Keeps the blanks in front of the '#', so the comment stands as far from the header as it did
  // from the value.
  const std::string header_comment(tail.find('#') == std::string_view::npos ? std::string_view() : tail);
  Document without(*this);
  if (auto cut = without.replace_text(splice_text(text_, {Splice{s.whole.begin, s.whole.end, ""}})); !cut) {
    return std::unexpected(cut.error());
  }
  // The removal shifts offsets and may drop the statement that anchored the parent, so the place
  // is worked out on the new text. If the parent vanished with it, the section goes to the end.
  const View after(without.text_, *without.parsed_);
  auto inserted =
      without.replace_text(splice_text(without.text_, {table_insertion(after, path, body, eol, header_comment)}));
  if (!inserted) return std::unexpected(inserted.error());
  *this = std::move(without);
  return {};
}

std::expected<void, EditError> Document::rename(const KeyPath& path, std::string_view new_key) {
  const Item* item = path.empty() ? nullptr : find(path);
  if (item == nullptr) return std::unexpected(edit_error(fmt::format("no entry {}", path_text(path))));
  if (path.back() == new_key) return {};
  KeyPath sibling(path.begin(), path.end() - 1);
  sibling.emplace_back(new_key);
  // Checked before any edit, so a rename does not merge two entries.
  if (find(sibling) != nullptr) return std::unexpected(edit_error(fmt::format("{} already exists", path_text(sibling))));

  const View view(text_, *parsed_);
  const auto& st = view.statements();
  const std::size_t depth = path.size() - 1;
  const std::string printed = print_key(new_key);
  std::vector<Splice> splices;
  // One entry can be spelled in many places: its header, subtable headers and dotted keys. Each
  // spelling must change in the same edit, or the entry would split in two.
  for (const auto& s : st) {
    if (s.kind == Kind::Trivia || !starts_with(view.absolute(s), path)) continue;
    const std::size_t offset = view.header_length(s);
    // Skips keys whose header already spells the name, since that header gets its own splice. For
    // a.b, [a.b] changes at key[1], b.c under [a] at key[0], and keys under [a.b] not at all.
    if (depth >= offset) splices.push_back({s.key[depth - offset].span.begin, s.key[depth - offset].span.end, printed});
  }
  if (splices.empty()) {
    auto owner = view.inline_owner(path);
    if (!owner) return std::unexpected(edit_error(fmt::format("{} has no text to rename", path_text(path))));
    const KeyPath rest(path.begin() + static_cast<std::ptrdiff_t>(owner->second), path.end());
    auto hit = inline_members(view, st[owner->first].value, rest);
    if (!hit) return std::unexpected(edit_error(fmt::format("no entry {}", path_text(path))));
    // Index of the renamed name within a member's key. For rest x.y.z found at depth 2 it is 3 - 1
    // - 2 = 0.
    const std::size_t at = rest.size() - 1 - hit->depth;
    for (auto m : hit->members) {
      const auto& segment = hit->layout->members[m].key[at];
      splices.push_back({segment.span.begin, segment.span.end, printed});
    }
  }
  return replace_text(splice_text(text_, std::move(splices)));
}

// Writes the same string over every given item in one edit. On success the pointers in `items` are
// no longer valid, because the tree is rebuilt.
std::expected<void, EditError> Document::replace_values(std::span<const Item* const> items, std::string_view text) {
  std::unordered_set<const Item*> known;
  std::vector<const Item*> stack{parsed_->root.get()};
  while (!stack.empty()) {
    const Item* item = stack.back();
    stack.pop_back();
    known.insert(item);
    for (const auto& entry : item->entries) stack.push_back(entry.item.get());
    for (const auto& element : item->elements) stack.push_back(element.get());
  }
  std::vector<Span> spans;
  for (const Item* item : items) {
    // Compares addresses before the item is read, so a pointer from another document is refused
    // without being followed.
    if (!known.contains(item)) return std::unexpected(edit_error("the item is not part of this document"));
    if (!item->span) return std::unexpected(edit_error("the item has no text of its own"));
    spans.push_back(*item->span);
  }
  // With equal starts the longer span comes first, so an enclosing item is seen before the items
  // inside it.
  std::sort(spans.begin(), spans.end(), [](Span a, Span b) { return a.begin != b.begin ? a.begin < b.begin : a.end > b.end; });
  const std::string printed = print_string(text);
  std::vector<Splice> splices;
  std::size_t covered = 0;
  for (const auto& span : spans) {
    // Skips duplicates and items nested in one already replaced: after [10, 30), a span [12, 15)
    // has no text left to change.
    if (!splices.empty() && span.begin < covered) continue;
    splices.push_back({span.begin, span.end, printed});
    covered = span.end;
  }
  return replace_text(splice_text(text_, std::move(splices)));
}

// Prints a TOML basic string, escaping whatever may not appear in it raw.
std::string print_string(std::string_view text) {
  std::string out = "\"";
  for (char ch : text) {
    // As unsigned, the bytes of multi-byte UTF-8 characters are 0x80 or more and pass through
    // unchanged; a signed char would make them negative and they would be escaped as control
    // characters.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{:04X}", c);
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

namespace detail {
std::string path_text(const KeyPath& path) {
  std::string out;
  for (const auto& name : path) {
    // Works even when the first name is empty, as that prints as a pair of quotes. The names a and
    // "b c" give a."b c".
    if (!out.empty()) out += '.';
    out += print_key(name);
  }
  return out;
}
}  // namespace detail

std::string print_key(std::string_view key) { return is_bare(key) ? std::string(key) : print_string(key); }

std::string print_literal_string(std::string_view text) {
  // Literal strings have no escapes, so a quote, a line break or another control character except
  // tab forces the escaped form: it's is printed in double quotes.
  const bool fits = std::ranges::none_of(text, [](char ch) {
    const auto byte = static_cast<unsigned char>(ch);
    return ch == '\'' || byte == 0x7f || (byte < 0x20 && ch != '\t');
  });
  return fits ? fmt::format("'{}'", text) : print_string(text);
}

std::string print_value(const Value& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return print_string(*text);
  if (const auto* literal = std::get_if<LiteralString>(&value)) return print_literal_string(literal->text);
  if (const auto* flag = std::get_if<bool>(&value)) return *flag ? "true" : "false";
  // The last remaining alternative; std::get throws on another one, so a new kind of value needs a
  // branch above.
  const auto& list = std::get<std::vector<std::string>>(value);
  std::string out = "[";
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += ", ";
    out += print_string(list[i]);
  }
  out += "]";
  return out;
}

}  // namespace tvq::toml
