#pragma once
// A lossless TOML 1.0.0 document: the text is kept byte for byte, so
// `Document::parse(text)->text() == text` for every accepted text, and an
// edit changes only the bytes it must. A leading UTF-8 byte-order mark is
// accepted and stays in front. Every writer of a TOML file that the
// user also edits by hand goes through this, so that comments, spacing,
// quoting and order survive our changes.
//
// Reading: the document is a tree of items. Kinds follow what an editor
// must tell apart: standard tables, inline tables, arrays of tables,
// strings, booleans, arrays, and everything else (numbers and dates). A
// table that exists only because a header below it names it
// (`[model_providers.zorv]` without `[model_providers]`) is a standard
// table, and so is a table made by dotted keys (`features.goals = true`):
// both can be extended by headers and keys later in the file, which is what
// makes a table "standard" here. Members of an inline table that dotted
// keys inside the braces make (`{ a.b = 1 }`) are inline tables.
//
// Edits return the new document state through the same object; on failure
// the document is unchanged. New lines take the document's dominant line
// ending (LF when there is none). Values an edit writes are printed in the
// default form: a basic string with escapes, `true`/`false`, or
// `["a", "b"]`; new keys are bare when they can be, else basic strings.
//
// Refusals name the place as "at line L, column C" (both from 1; the column
// counts bytes). Nesting of arrays, inline tables and key paths stops at
// `max_depth` levels, so no input can exhaust the stack.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tvq::toml {

inline constexpr std::size_t max_depth = 128;

enum class ItemKind : std::uint8_t { Table, InlineTable, ArrayOfTables, String, Boolean, Array, Other };

// What an `Other` value is, for callers that need numbers and dates.
enum class OtherKind : std::uint8_t { None, Integer, Float, OffsetDateTime, LocalDateTime, LocalDate, LocalTime };

struct DateTime {
  int year = 0, month = 0, day = 0;
  int hour = 0, minute = 0, second = 0;
  std::uint32_t nanosecond = 0;  // fraction digits past the ninth are dropped
  int offset_minutes = 0;        // OffsetDateTime only; `Z` is 0
};

// Byte range [begin, end) of the document text.
struct Span {
  std::size_t begin = 0;
  std::size_t end = 0;
  bool operator==(const Span&) const = default;
};

struct Item;

struct Entry {
  std::string key;  // decoded
  std::unique_ptr<Item> item;
};

struct Item {
  ItemKind kind = ItemKind::Table;
  OtherKind other = OtherKind::None;
  // Values (and inline tables written with braces): where their text is.
  // Standard tables, and inline tables made by dotted keys inside braces,
  // have no text of their own.
  std::optional<Span> span;

  std::string string;  // String: decoded
  bool boolean = false;
  std::int64_t integer = 0;
  double floating = 0;
  DateTime date_time;

  std::vector<Entry> entries;                 // tables, in file order
  std::vector<std::unique_ptr<Item>> elements;  // Array, ArrayOfTables

  bool is_table() const { return kind == ItemKind::Table; }
  bool is_inline_table() const { return kind == ItemKind::InlineTable; }
  // The entry under `key` of a table or inline table; null when absent.
  const Item* find(std::string_view key) const;
  const std::string* as_string() const { return kind == ItemKind::String ? &string : nullptr; }
  std::optional<bool> as_bool() const {
    return kind == ItemKind::Boolean ? std::optional<bool>(boolean) : std::nullopt;
  }

  // Parser bookkeeping (see document.cpp).
  bool explicitly_defined = false;
  bool dotted_pending = false;
  // Index into entries of a large table; built when it grows.
  std::unique_ptr<struct EntryIndex> index;
  Item* find_mut(std::string_view key);
  Item& add(std::string key, std::unique_ptr<Item> item);

  Item();
  ~Item();
  Item(Item&&) noexcept;
  Item& operator=(Item&&) noexcept;
};

using KeyPath = std::vector<std::string>;

// A string an edit writes in the literal form ('text'), so that its bytes
// appear in the file unchanged (a Windows path keeps single backslashes).
// Text a literal string cannot hold (a quote, a line break, a control
// character) is written as a basic string instead.
struct LiteralString {
  std::string text;
};

// What an edit writes.
using Value = std::variant<std::string, bool, std::vector<std::string>, LiteralString>;

struct ParseError {
  std::string message;  // "... at line L, column C"
  std::size_t line = 0;
  std::size_t column = 0;
};

struct EditError {
  std::string message;
};

namespace detail {
struct Parsed;
}

class Document {
 public:
  Document();  // empty
  ~Document();
  Document(const Document& other);
  Document& operator=(const Document& other);
  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;

  static std::expected<Document, ParseError> parse(std::string_view text);

  // The document printed: the text as read, with the edits made since.
  const std::string& text() const { return text_; }

  const Item& root() const;
  // The item at the path, walking tables and inline tables; null when
  // absent or when the path passes through anything else.
  const Item* find(const KeyPath& path) const;

  // "\r\n" when more lines end with it than with a lone "\n", else "\n".
  std::string_view line_ending() const;

  // Replaces the value at `path`, or adds the key at the end of its table
  // (the table must be a standard table, the root included). A replaced
  // value keeps its line, key text, spacing and end-of-line comment. A new
  // top-level key goes before the first header.
  std::expected<void, EditError> set(const KeyPath& path, const Value& value);

  // Removes the entry with all its pieces: a key's own lines (comments above
  // it stay), a member of an inline table, or a table with its header (and
  // the comment lines right above it), its keys, every sub-table and every
  // dotted key that builds it. The tables around it stay, even when the
  // removed lines were all that built them. A missing entry is an error.
  std::expected<void, EditError> remove(const KeyPath& path);

  // Adds an empty standard table with its own header, after the existing
  // entries of its parent (a standard table, or the root).
  std::expected<void, EditError> add_table(const KeyPath& path);

  // Turns the inline table written as the value of a key into a standard
  // table with the same members, placed after the existing entries of its
  // parent. The key's end-of-line comment goes onto the new header.
  std::expected<void, EditError> make_standard_table(const KeyPath& path);

  // Gives the entry at `path` the key `new_key` in the same place: a key's
  // text, an inline member's key, or every header and dotted key that names
  // the table (sub-tables and arrays of tables below it included).
  std::expected<void, EditError> rename(const KeyPath& path, std::string_view new_key);

  // Replaces each of the given values (items of this document that have a
  // span) by the basic string `text`, whatever its kind. Nested spans count
  // once (the outer one wins).
  std::expected<void, EditError> replace_values(std::span<const Item* const> items, std::string_view text);

 private:
  std::expected<void, EditError> replace_text(std::string text);
  std::expected<void, EditError> remove_pieces(const KeyPath& path);

  std::string text_;
  std::unique_ptr<detail::Parsed> parsed_;
};

// The default printed forms.
std::string print_string(std::string_view text);  // basic string with escapes
std::string print_literal_string(std::string_view text);  // see LiteralString
std::string print_key(std::string_view key);       // bare when possible
std::string print_value(const Value& value);

}  // namespace tvq::toml
