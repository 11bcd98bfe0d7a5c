#pragma once
// The one failure of every JSON read, and the words its messages are built
// from. Readers from text add " at line {} column {}"; readers from an
// in-memory value add nothing.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace tvq::records {

// A refused read: one English message, shown to users inside the owner's
// own message.
struct RecordReadError {
  std::string message;
  friend bool operator==(const RecordReadError&, const RecordReadError&) = default;
};

// What was found, for "invalid type: {found}, expected {what}".
std::string describe_null();
std::string describe_bool(bool value);
std::string describe_unsigned(std::uint64_t value);
std::string describe_signed(std::int64_t value);
std::string describe_float(double value);
std::string describe_string(std::string_view text);
inline std::string describe_sequence() { return "sequence"; }
inline std::string describe_map() { return "map"; }
// The description of an in-memory value.
std::string describe_value(const nlohmann::json& value);

std::string invalid_type_message(std::string_view found, std::string_view expected);
std::string invalid_value_message(std::string_view found, std::string_view expected);
std::string missing_field_message(std::string_view key);
std::string duplicate_field_message(std::string_view key);
std::string invalid_length_message(std::uint64_t length, std::string_view expected);
// "unknown variant `x`, expected `a`" / "`a` or `b`" / "one of `a`, `b`, `c`".
std::string unknown_variant_message(std::string_view text, std::span<const std::string_view> variants);
// "struct Name with N elements" ("element" when N is 1).
std::string struct_with_elements(std::string_view struct_name, std::size_t field_count);

}  // namespace tvq::records
