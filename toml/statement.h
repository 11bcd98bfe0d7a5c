#pragma once
// The lines of a document as the parser found them; edits work on these.
// Internal to the library.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "toml/document.h"

namespace tvq::toml::detail {

inline constexpr std::size_t no_header = static_cast<std::size_t>(-1);
inline constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

struct KeySegment {
  std::string name;  // decoded
  Span span;         // as written, quotes included
};

// One member of an inline table written with braces.
struct InlineMember {
  std::vector<KeySegment> key;
  Span whole;  // from the key's first byte to the value's last
  const Item* value = nullptr;
};

struct Statement {
  enum class Kind : std::uint8_t { Trivia, KeyValue, Table, ArrayTable };
  Kind kind = Kind::Trivia;
  // From the start of the line through its line ending (or the end of text).
  Span whole;
  // Trivia: a comment line (else blank, or the leading byte-order mark,
  // which ends no line).
  bool has_comment = false;
  // KeyValue: the key relative to its header; headers: the full path.
  std::vector<KeySegment> key;
  const Item* value = nullptr;  // KeyValue
  Span value_span;              // KeyValue
  // KeyValue and Trivia: the header statement whose section holds it.
  std::size_t header = no_header;
};

// Members of every braced inline table, by the inline table's item.
struct InlineLayout {
  const Item* table = nullptr;
  std::vector<InlineMember> members;
  Span braces;
};

struct Parsed {
  std::unique_ptr<Item> root;
  std::vector<Statement> statements;
  std::vector<InlineLayout> inline_tables;
};

std::expected<Parsed, ParseError> parse_text(std::string_view text);

// "a.\"b c\"": a key path as a header would spell it.
std::string path_text(const KeyPath& path);

}  // namespace tvq::toml::detail
