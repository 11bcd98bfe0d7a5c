#pragma once
// Our own JSON text reader. Whitespace is space, tab, line feed and carriage
// return only (a byte-order mark is refused), strings must be UTF-8, nesting
// stops at 128 levels, and every error names its place as
// " at line {} column {}" (line from 1, column in bytes).
//
// Two uses: `parse_json_text` builds an nlohmann value; record readers drive a
// `JsonTextReader` member by member in document order (records/record_reader.h).
// The cursor methods report failure by throwing `JsonTextReader::Failure`;
// only the entry points that return std::expected catch it.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "records/read_error.h"

namespace tvq::records {

inline constexpr int max_json_depth = 128;

// What the nesting budget counts. Our own files count every container, a
// skipped one included. Answers of outside tools count only the containers
// read into the result, at most 127 open at once; skipped values may nest
// without bound.
enum class NestingRule : std::uint8_t { every_container, read_containers };

enum class DuplicateKeys : std::uint8_t {
  last_wins,  // command arguments and other in-memory values
  refuse,     // "duplicate field `{}`"
};

// Whole text to value; only whitespace may follow the value.
std::expected<nlohmann::json, RecordReadError> parse_json_text(
    std::string_view text, DuplicateKeys duplicates = DuplicateKeys::last_wins,
    NestingRule nesting = NestingRule::every_container);

class JsonTextReader {
 public:
  // A refusal on its way out; `positioned` is false while the place is still
  // to be filled in by the enclosing record (see `fail_record`).
  struct Failure {
    std::string message;
    bool positioned = false;
  };

  // A number as written: a JSON integer fits u64 or i64, anything else
  // (fraction, exponent, too large) is a double.
  struct Number {
    enum class Kind : std::uint8_t { unsigned_integer, signed_integer, floating } kind;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0;
  };

  explicit JsonTextReader(std::string_view text, NestingRule nesting = NestingRule::every_container)
      : text_(text),
        nesting_(nesting),
        max_depth_(nesting == NestingRule::every_container ? max_json_depth : max_json_depth - 1) {}

  // -- scalars; each skips leading whitespace and refuses other kinds with
  // "invalid type: {found}, expected {expected}".
  bool read_bool(std::string_view expected = "a boolean");
  // Integer in [0, max]; `type_word` is "u16", "u32" or "u64".
  std::uint64_t read_unsigned(std::uint64_t max, std::string_view type_word);
  std::int64_t read_i64();
  // Integer in [min, max]; `type_word` is "i32" or "i64".
  std::int64_t read_signed(std::int64_t min, std::int64_t max, std::string_view type_word);
  double read_f64();
  void read_string(std::string& out, std::string_view expected = "a string");
  // Consumes `null` and returns true when the next value is null.
  bool read_null();
  // Skips one value of any kind, checking its syntax (and its depth under
  // `every_container`). Iterative: deep input cannot exhaust the stack.
  void skip_value();
  // Reads any value into an nlohmann value.
  nlohmann::json read_value(DuplicateKeys duplicates);
  // An object (a later repeated key replaces the earlier one); any other
  // value is a type error against `expected`.
  nlohmann::json::object_t read_object(std::string_view expected = "a map");
  // Enumeration: a string, or `{"text":null}`. Returns the variant's index.
  std::size_t read_enum(std::span<const std::string_view> variants);

  // -- records
  enum class Form : std::uint8_t { object, array };
  // Opens a record: `{` or `[`; anything else is a type error against
  // `struct_name` (for example "struct AppSettings").
  Form open_record(std::string_view struct_name);
  // A list: `[` or a type error against `expected` ("a sequence"); then
  // `next_element` / `close_array`.
  void open_array(std::string_view expected = "a sequence");
  // A map: `{` or a type error against `expected` ("a map"); then
  // `next_key` / `member_colon` / `close_object`.
  void open_object(std::string_view expected = "a map");
  // Object form: the next member's key (false at the closing brace), then
  // `member_colon` before reading its value.
  bool next_key(std::string& key, bool& first);
  void member_colon();
  // Array form: true when another element follows (positioned at it).
  bool next_element(bool& first);
  void close_object();
  void close_array();
  // Inside a record: throws an unpositioned failure; `finish_failed_record`
  // then places it where the record's closing bracket was looked for.
  [[noreturn]] void fail_record(std::string message);
  void finish_failed_record(Form form, Failure& failure);

  // Only whitespace may remain ("trailing characters").
  void finish();

  // Failures at the cursor, for callers that build their own checks.
  [[noreturn]] void fail_here(std::string_view message) const;

 private:
  int peek() const { return index_ < text_.size() ? static_cast<unsigned char>(text_[index_]) : -1; }
  int skip_whitespace();
  [[noreturn]] void fail_at(std::size_t index, std::string_view message) const;
  [[noreturn]] void error(std::string_view message) const { fail_at(index_, message); }
  [[noreturn]] void peek_error(std::string_view message) const;
  [[noreturn]] void invalid_type_at_cursor(std::string_view expected);
  void enter_container();
  void parse_ident(std::string_view rest);
  Number parse_number_after_sign(bool negative, bool ignoring);
  void parse_string_body(std::string* out, bool ignoring);
  void parse_escape(std::string* out, bool ignoring);
  std::uint16_t decode_hex4();

  void skip_scalar(int c);

  std::string_view text_;
  NestingRule nesting_;
  int max_depth_;
  std::size_t index_ = 0;
  int depth_ = 0;
  std::string scratch_;
};

}  // namespace tvq::records
