#pragma once
// Reads records through per-record field tables, from JSON text (files,
// service answers: members in document order, a repeated known key refused,
// errors with line and column) or from an in-memory value (command arguments:
// members in byte order, one value per key, errors without position).
//
// A record type R is made readable by specialising RecordSchema<R>:
//
//   template <> struct RecordSchema<SkinGroup> {
//     static constexpr std::string_view name = "struct SkinGroup";
//     static constexpr std::array fields = {
//         field<&SkinGroup::id>("id", ReadRule::required),
//         field<&SkinGroup::skin_ids>("skinIds", ReadRule::default_value),
//     };
//   };
//
// A field may take a second key on reading (`field<&S::user_id>("userId",
// ReadRule::required, "user_id")`); the two count as one field, so giving
// both is a duplicate, and messages always name the first key.
//
// Defaults are the values the record holds before reading: the entry points
// take that starting record (a default-constructed one unless given).
// Field kinds: bool, u8/u16/u32/u64, i32/i64, double, std::string, std::optional<T>,
// std::vector<T>, std::map<std::string, T> (an object whose repeated name
// keeps the later value, "a map" otherwise), enumerations with an
// EnumSchema, nested records, nlohmann::json (any value, kept as is) and
// nlohmann::json::object_t (an object map, "a map" otherwise).

#include <algorithm>
#include <array>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "records/json_text_reader.h"
#include "records/read_error.h"

namespace tvq::records {

// What a missing key (object form) or a missing element (array form) does.
enum class ReadRule : std::uint8_t {
  required,                 // key: "missing field"; element: "invalid length"
  default_value,            // both: keep the starting value
  optional,                 // key: absent; element: "invalid length"
  optional_default_absent,  // both: absent
};

template <class R>
struct RecordSchema;  // name ("struct X") and fields, in declared order

// Enumeration without data: texts in variant order; the enum's underlying
// values are 0..N-1 in that order.
template <class E>
struct EnumSchema;  // static constexpr std::array<std::string_view, N> texts

template <class E>
concept SchemaEnum = std::is_enum_v<E> && requires { EnumSchema<E>::texts; };

template <class R>
concept SchemaRecord = requires {
  RecordSchema<R>::name;
  RecordSchema<R>::fields;
};

// The text of an enumeration value, for writers.
template <SchemaEnum E>
constexpr std::string_view enum_text(E value) {
  return EnumSchema<E>::texts[static_cast<std::size_t>(value)];
}

template <class R>
struct Field {
  std::string_view key;
  ReadRule rule;
  void (*from_text)(JsonTextReader&, R&);
  void (*from_value)(const nlohmann::json&, R&);
  std::string_view alias = {};  // a second key accepted on reading
};

// -- value readers for each field kind (overloads for both sources).

// Declared first so that containers of records declared in other namespaces
// find them.
template <SchemaRecord R>
void read_field(JsonTextReader& r, R& out);
template <SchemaRecord R>
void read_field(const nlohmann::json& v, R& out);


namespace detail {
[[noreturn]] void value_failure(std::string message);
[[noreturn]] void value_invalid_type(const nlohmann::json& value, std::string_view expected);
std::uint64_t value_unsigned(const nlohmann::json& value, std::uint64_t max, std::string_view type_word);
std::size_t value_enum(const nlohmann::json& value, std::span<const std::string_view> texts);
}  // namespace detail

inline void read_field(JsonTextReader& r, bool& out) { out = r.read_bool(); }
void read_field(const nlohmann::json& v, bool& out);

inline void read_field(JsonTextReader& r, std::uint8_t& out) {
  out = static_cast<std::uint8_t>(r.read_unsigned(std::numeric_limits<std::uint8_t>::max(), "u8"));
}
inline void read_field(const nlohmann::json& v, std::uint8_t& out) {
  out = static_cast<std::uint8_t>(detail::value_unsigned(v, std::numeric_limits<std::uint8_t>::max(), "u8"));
}
inline void read_field(JsonTextReader& r, std::uint16_t& out) {
  out = static_cast<std::uint16_t>(r.read_unsigned(std::numeric_limits<std::uint16_t>::max(), "u16"));
}
inline void read_field(const nlohmann::json& v, std::uint16_t& out) {
  out = static_cast<std::uint16_t>(detail::value_unsigned(v, std::numeric_limits<std::uint16_t>::max(), "u16"));
}
inline void read_field(JsonTextReader& r, std::uint32_t& out) {
  out = static_cast<std::uint32_t>(r.read_unsigned(std::numeric_limits<std::uint32_t>::max(), "u32"));
}
inline void read_field(const nlohmann::json& v, std::uint32_t& out) {
  out = static_cast<std::uint32_t>(detail::value_unsigned(v, std::numeric_limits<std::uint32_t>::max(), "u32"));
}
inline void read_field(JsonTextReader& r, std::uint64_t& out) {
  out = r.read_unsigned(std::numeric_limits<std::uint64_t>::max(), "u64");
}
inline void read_field(const nlohmann::json& v, std::uint64_t& out) {
  out = detail::value_unsigned(v, std::numeric_limits<std::uint64_t>::max(), "u64");
}
inline void read_field(JsonTextReader& r, std::int64_t& out) { out = r.read_i64(); }
void read_field(const nlohmann::json& v, std::int64_t& out);
inline void read_field(JsonTextReader& r, std::int32_t& out) {
  out = static_cast<std::int32_t>(
      r.read_signed(std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max(), "i32"));
}
void read_field(const nlohmann::json& v, std::int32_t& out);
inline void read_field(JsonTextReader& r, double& out) { out = r.read_f64(); }
void read_field(const nlohmann::json& v, double& out);
inline void read_field(JsonTextReader& r, std::string& out) { r.read_string(out); }
void read_field(const nlohmann::json& v, std::string& out);
inline void read_field(JsonTextReader& r, nlohmann::json& out) { out = r.read_value(DuplicateKeys::last_wins); }
inline void read_field(const nlohmann::json& v, nlohmann::json& out) { out = v; }
// Object map: entries in byte order of their keys, values kept as values.
inline void read_field(JsonTextReader& r, nlohmann::json::object_t& out) { out = r.read_object(); }
void read_field(const nlohmann::json& v, nlohmann::json::object_t& out);

template <SchemaEnum E>
void read_field(JsonTextReader& r, E& out) {
  out = static_cast<E>(r.read_enum(EnumSchema<E>::texts));
}
template <SchemaEnum E>
void read_field(const nlohmann::json& v, E& out) {
  out = static_cast<E>(detail::value_enum(v, EnumSchema<E>::texts));
}

template <class T>
void read_field(JsonTextReader& r, std::map<std::string, T>& out);
template <class T>
void read_field(const nlohmann::json& v, std::map<std::string, T>& out);

template <class T>
void read_field(JsonTextReader& r, std::optional<T>& out) {
  if (r.read_null()) {
    out.reset();
    return;
  }
  read_field(r, out.emplace());
}
template <class T>
void read_field(const nlohmann::json& v, std::optional<T>& out) {
  if (v.is_null()) {
    out.reset();
    return;
  }
  read_field(v, out.emplace());
}

template <class T>
void read_field(JsonTextReader& r, std::vector<T>& out) {
  r.open_array();
  out.clear();
  bool first = true;
  while (r.next_element(first)) read_field(r, out.emplace_back());
  r.close_array();
}
template <class T>
void read_field(const nlohmann::json& v, std::vector<T>& out) {
  if (!v.is_array()) detail::value_invalid_type(v, "a sequence");
  out.clear();
  out.reserve(v.size());
  for (const auto& element : v) read_field(element, out.emplace_back());
}

// A map from texts to values: keys in byte order, a repeated key keeps its
// later value.
template <class T>
void read_field(JsonTextReader& r, std::map<std::string, T>& out) {
  r.open_object();
  out.clear();
  std::string key;
  bool first = true;
  while (r.next_key(key, first)) {
    r.member_colon();
    T value{};
    read_field(r, value);
    out.insert_or_assign(key, std::move(value));
  }
  r.close_object();
}
template <class T>
void read_field(const nlohmann::json& v, std::map<std::string, T>& out) {
  if (!v.is_object()) detail::value_invalid_type(v, "a map");
  out.clear();
  for (const auto& [key, member] : v.get_ref<const nlohmann::json::object_t&>()) read_field(member, out[key]);
}


// -- field tables

namespace detail {
template <class C, class T>
C member_class(T C::*);
}  // namespace detail

// One row of a field table: the member it fills, its key and its rule.
template <auto Member>
constexpr auto field(std::string_view key, ReadRule rule, std::string_view alias = {}) {
  using R = decltype(detail::member_class(Member));
  return Field<R>{key, rule, [](JsonTextReader& r, R& record) { read_field(r, record.*Member); },
                  [](const nlohmann::json& v, R& record) { read_field(v, record.*Member); }, alias};
}

namespace detail {
template <class R>
constexpr std::size_t field_index(std::string_view key) {
  const auto& fields = RecordSchema<R>::fields;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].key == key || (!fields[i].alias.empty() && fields[i].alias == key)) return i;
  }
  return fields.size();
}
inline bool missing_refuses(ReadRule rule, bool positional) {
  return rule == ReadRule::required || (positional && rule == ReadRule::optional);
}
}  // namespace detail

template <SchemaRecord R>
void read_field(JsonTextReader& r, R& out) {
  constexpr auto& fields = RecordSchema<R>::fields;
  static_assert(fields.size() <= 64);
  const auto form = r.open_record(RecordSchema<R>::name);
  std::uint64_t seen = 0;
  try {
    if (form == JsonTextReader::Form::object) {
      std::string key;
      bool first = true;
      while (r.next_key(key, first)) {
        const std::size_t i = detail::field_index<R>(key);
        if (i == fields.size()) {
          r.member_colon();
          r.skip_value();
          continue;
        }
        if (seen & (std::uint64_t{1} << i)) r.fail_record(duplicate_field_message(fields[i].key));
        r.member_colon();
        fields[i].from_text(r, out);
        seen |= std::uint64_t{1} << i;
      }
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (!(seen & (std::uint64_t{1} << i)) && detail::missing_refuses(fields[i].rule, false)) {
          r.fail_record(missing_field_message(fields[i].key));
        }
      }
      r.close_object();
    } else {
      bool first = true;
      bool exhausted = false;
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (!exhausted && r.next_element(first)) {
          fields[i].from_text(r, out);
          continue;
        }
        exhausted = true;
        if (detail::missing_refuses(fields[i].rule, true)) {
          r.fail_record(invalid_length_message(i, struct_with_elements(RecordSchema<R>::name, fields.size())));
        }
      }
      r.close_array();
    }
  } catch (JsonTextReader::Failure& failure) {
    r.finish_failed_record(form, failure);
    throw;
  }
}

template <SchemaRecord R>
void read_field(const nlohmann::json& v, R& out) {
  constexpr auto& fields = RecordSchema<R>::fields;
  static_assert(fields.size() <= 64);
  if (v.is_object()) {
    std::uint64_t seen = 0;
    for (const auto& [key, member] : v.get_ref<const nlohmann::json::object_t&>()) {
      const std::size_t i = detail::field_index<R>(key);
      if (i == fields.size()) continue;
      // Only a key and its alias can meet here: a value's keys are unique.
      if (seen & (std::uint64_t{1} << i)) detail::value_failure(duplicate_field_message(fields[i].key));
      fields[i].from_value(member, out);
      seen |= std::uint64_t{1} << i;
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (!(seen & (std::uint64_t{1} << i)) && detail::missing_refuses(fields[i].rule, false)) {
        detail::value_failure(missing_field_message(fields[i].key));
      }
    }
    return;
  }
  if (!v.is_array()) detail::value_invalid_type(v, RecordSchema<R>::name);
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i < v.size()) {
      fields[i].from_value(v[i], out);
    } else if (detail::missing_refuses(fields[i].rule, true)) {
      detail::value_failure(invalid_length_message(i, struct_with_elements(RecordSchema<R>::name, fields.size())));
    }
  }
  if (v.size() > fields.size()) detail::value_failure(invalid_length_message(v.size(), "fewer elements in array"));
}

// -- entry points

// Whole text to record; only whitespace may follow.
template <SchemaRecord R>
std::expected<R, RecordReadError> read_record_text(std::string_view text, R start = R{},
                                                   NestingRule nesting = NestingRule::every_container) {
  JsonTextReader reader(text, nesting);
  try {
    read_field(reader, start);
    reader.finish();
    return start;
  } catch (const JsonTextReader::Failure& failure) {
    return std::unexpected(RecordReadError{failure.message});
  }
}

// In-memory value to record.
template <SchemaRecord R>
std::expected<R, RecordReadError> read_record_value(const nlohmann::json& value, R start = R{}) {
  try {
    read_field(value, start);
    return start;
  } catch (const JsonTextReader::Failure& failure) {
    return std::unexpected(RecordReadError{failure.message});
  }
}

// Any field kind from whole text (a plain string answer, a list).
template <class T>
std::expected<T, RecordReadError> read_text_as(std::string_view text, T start = T{},
                                               NestingRule nesting = NestingRule::every_container) {
  JsonTextReader reader(text, nesting);
  try {
    read_field(reader, start);
    reader.finish();
    return start;
  } catch (const JsonTextReader::Failure& failure) {
    return std::unexpected(RecordReadError{failure.message});
  }
}

// Any field kind from a value (an argument that is a plain list or enum).
template <class T>
std::expected<T, RecordReadError> read_value_as(const nlohmann::json& value, T start = T{}) {
  try {
    read_field(value, start);
    return start;
  } catch (const JsonTextReader::Failure& failure) {
    return std::unexpected(RecordReadError{failure.message});
  }
}

}  // namespace tvq::records
