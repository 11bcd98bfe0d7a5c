#pragma once
// Writes JSON by appending to one caller-owned string: compact form for
// results and events, pretty form (two-space indentation, no final line feed)
// for files. No intermediate tree is built; nlohmann::json values are written
// through the same writer with their keys in byte order.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tvq::records {

enum class JsonStyle : std::uint8_t { compact, pretty };

// The one way a write can fail: a path that is not valid UTF-8.
inline constexpr std::string_view invalid_path_message = "path contains invalid UTF-8 characters";

struct RecordWriteError {
  std::string message;
  friend bool operator==(const RecordWriteError&, const RecordWriteError&) = default;
};

// Appends `text` as a JSON string: quotes, `\"` `\\` `\b\f\n\r\t`, other
// bytes below 0x20 as `\u00xx` (lower-case hex), everything else raw.
void append_json_string(std::string& out, std::string_view text);
// Shortest round-trip digits; fixed notation for decimal exponents -5..15
// (whole numbers keep ".0"), else `d.ddde+XX`; NaN and infinities as `null`.
void append_json_double(std::string& out, double value);
void append_json_u64(std::string& out, std::uint64_t value);
void append_json_i64(std::string& out, std::int64_t value);
// Always fixed notation with ".0" on whole numbers (used in error texts).
void append_plain_double(std::string& out, double value);
// True when `text` is well-formed UTF-8 (no surrogates, no overlongs).
bool is_valid_utf8(std::string_view text);
// Why `value` cannot be written as JSON that reads back the same: a text or
// key that is not UTF-8, or a number that is not finite (written as `null`).
// Nothing when it can.
std::optional<std::string> unfaithful_json_reason(const nlohmann::json& value);

// Event-style writer: call begin/end and key/value in document order. Keys
// and values must alternate correctly inside objects; the writer does not
// check the sequence, it only lays it out.
class JsonWriter {
 public:
  explicit JsonWriter(std::string& out, JsonStyle style = JsonStyle::compact)
      : out_(out), style_(style) {}

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }
  // Writes a member key; the next call writes its value.
  void key(std::string_view name);

  void null_value();
  void bool_value(bool value);
  void u64_value(std::uint64_t value);
  void i64_value(std::int64_t value);
  void double_value(double value);
  void string_value(std::string_view text);
  // A path's text; a path that is not valid UTF-8 writes `null` and marks the
  // writer failed (see `failed`), so the caller drops the whole output.
  void path_value(const std::filesystem::path& path);
  // Any nlohmann value; object keys in ascending byte order.
  void json_value(const nlohmann::json& value);
  // Splices compact JSON text that another writer produced, as one value.
  void raw_value(std::string_view compact_json);

  // Shorthands for one member.
  void member(std::string_view name, std::string_view text) { key(name), string_value(text); }
  void member(std::string_view name, const char* text) { key(name), string_value(text); }
  void member(std::string_view name, const std::string& text) { key(name), string_value(text); }
  void member(std::string_view name, bool value) { key(name), bool_value(value); }
  void member(std::string_view name, std::uint64_t value) { key(name), u64_value(value); }
  void member(std::string_view name, std::uint32_t value) { key(name), u64_value(value); }
  void member(std::string_view name, std::uint16_t value) { key(name), u64_value(value); }
  void member(std::string_view name, std::int64_t value) { key(name), i64_value(value); }
  void member(std::string_view name, double value) { key(name), double_value(value); }
  // Absent values are written as null, never left out.
  void member(std::string_view name, const std::optional<std::string>& text) {
    key(name);
    text ? string_value(*text) : null_value();
  }
  // A list of texts; `[]` when empty.
  void member(std::string_view name, const std::vector<std::string>& texts) {
    key(name);
    begin_array();
    for (const auto& text : texts) string_value(text);
    end_array();
  }
  void member(std::string_view name, const std::optional<std::uint64_t>& value) {
    key(name);
    value ? u64_value(*value) : null_value();
  }

  bool failed() const { return failed_; }
  std::string& out() { return out_; }

 private:
  void before_value();
  void open(char bracket);
  void close(char bracket);
  void newline_indent(int depth);

  std::string& out_;
  JsonStyle style_;
  int depth_ = 0;
  bool after_key_ = false;
  bool failed_ = false;
};

}  // namespace tvq::records
