/*
 * Builds the texts of read errors from two kinds of parts. The describe functions say what was
 * found in the input, and the message functions join such a description with what was expected. An
 * integer where text belongs could give "invalid type: integer `5`, expected a string". These
 * functions only return strings; choosing the right message is left to the caller.
 */
#include "records/read_error.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "records/debug_text.h"
#include "records/json_writer.h"

namespace tvq::records {

std::string describe_null() { return "null"; }

std::string describe_bool(bool value) { return value ? "boolean `true`" : "boolean `false`"; }

std::string describe_unsigned(std::uint64_t value) { return fmt::format("integer `{}`", value); }

std::string describe_signed(std::int64_t value) { return fmt::format("integer `{}`", value); }

std::string describe_float(double value) {
  std::string out = "floating point `";
  append_plain_double(out, value);
  out += '`';
  return out;
}

std::string describe_string(std::string_view text) {
  std::string out = "string ";
  append_debug_quoted(out, text);
  return out;
}

std::string describe_value(const nlohmann::json& value) {
  using Type = nlohmann::json::value_t;
  // Each case asks for a reference to exactly the type that is stored, because `get_ref` throws on
  // a mismatch. There is no default label, so a compiler can warn about a value type that is not
  // handled.
  switch (value.type()) {
    case Type::null: return describe_null();
    case Type::boolean: return describe_bool(value.get_ref<const nlohmann::json::boolean_t&>());
    case Type::number_unsigned:
      return describe_unsigned(value.get_ref<const nlohmann::json::number_unsigned_t&>());
    case Type::number_integer: {
      const auto n = value.get_ref<const nlohmann::json::number_integer_t&>();
      // The library keeps parsed non-negative integers as unsigned, but a value built in code from
      // a signed integer can be non-negative and still land here. The check makes the cast
      // lossless, and 5 reads "integer `5`" by either route.
      return n < 0 ? describe_signed(n) : describe_unsigned(static_cast<std::uint64_t>(n));
    }
    case Type::number_float: return describe_float(value.get_ref<const nlohmann::json::number_float_t&>());
    case Type::string: return describe_string(value.get_ref<const std::string&>());
    case Type::array: return describe_sequence();
    case Type::object: return describe_map();
    case Type::binary: return "byte array";
    // A discarded value is the library's mark for a failed parse and holds no data, so it falls
    // through to the description of null.
    case Type::discarded: break;
  }
  return describe_null();
}

std::string invalid_type_message(std::string_view found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", found, expected);
}

std::string invalid_value_message(std::string_view found, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", found, expected);
}

std::string missing_field_message(std::string_view key) { return fmt::format("missing field `{}`", key); }

std::string duplicate_field_message(std::string_view key) {
  return fmt::format("duplicate field `{}`", key);
}

std::string invalid_length_message(std::uint64_t length, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", length, expected);
}

// The wording follows the number of variants. The two resume kinds end in "expected `install` or
// `perform`", a single variant stands alone, and three or more are listed as "one of `a`, `b`,
// `c`". The empty list returns early, as there is nothing to name.
std::string unknown_variant_message(std::string_view text, std::span<const std::string_view> variants) {
  if (variants.empty()) return fmt::format("unknown variant `{}`, there are no variants", text);
  std::string message = fmt::format("unknown variant `{}`, expected ", text);
  if (variants.size() == 1) {
    message += fmt::format("`{}`", variants[0]);
  } else if (variants.size() == 2) {
    message += fmt::format("`{}` or `{}`", variants[0], variants[1]);
  } else {
    message += "one of ";
    for (std::size_t i = 0; i < variants.size(); ++i) {
      if (i > 0) message += ", ";
      message += fmt::format("`{}`", variants[i]);
    }
  }
  return message;
}

// Any count but one takes the plural, zero included: "struct ProvenanceStore with 2 elements".
std::string struct_with_elements(std::string_view struct_name, std::size_t field_count) {
  return fmt::format("{} with {} element{}", struct_name, field_count, field_count == 1 ? "" : "s");
}

}  // namespace tvq::records
