/*
 * Reads single fields out of an in-memory JSON value for the kinds whose overloads are not written
 * in the header. Each overload checks the stored kind first, then the range where the target is
 * narrower, and assigns last, so a refused value leaves the target untouched. Refusals travel as a
 * thrown JsonTextReader::Failure, which read_record_value and read_value_as catch and turn into a
 * RecordReadError. The helpers in detail do the shared checking for the header's unsigned and
 * enumeration overloads.
 */
#include "records/record_reader.h"

namespace tvq::records {
namespace detail {

// Never returns, as its header declaration promises with [[noreturn]]; value_unsigned and
// value_enum rely on that to end without a return statement.
void value_failure(std::string message) { throw JsonTextReader::Failure{std::move(message), true}; }

void value_invalid_type(const nlohmann::json& value, std::string_view expected) {
  value_failure(invalid_type_message(describe_value(value), expected));
}

// The bound is inclusive and the header's overloads narrow the result with a plain cast, so this
// check is what prevents truncation. For u8 the maximum is 255: 255 is returned and 256 is
// refused. A float such as 1.0 is refused as a wrong type.
std::uint64_t value_unsigned(const nlohmann::json& value, std::uint64_t max, std::string_view type_word) {
  if (value.is_number_unsigned()) {
    const auto n = value.get_ref<const nlohmann::json::number_unsigned_t&>();
    if (n > max) value_failure(invalid_value_message(describe_unsigned(n), type_word));
    return n;
  }
  // is_number_integer is also true for unsigned storage, so the unsigned test has to come first;
  // only signed storage gets here.
  if (value.is_number_integer()) {
    const auto n = value.get_ref<const nlohmann::json::number_integer_t&>();
    // Must precede the cast below: -1 would turn into the largest 64-bit number and pass a u64
    // bound.
    if (n < 0) value_failure(invalid_value_message(describe_signed(n), type_word));
    if (static_cast<std::uint64_t>(n) > max) {
      value_failure(invalid_value_message(describe_unsigned(static_cast<std::uint64_t>(n)), type_word));
    }
    return static_cast<std::uint64_t>(n);
  }
  value_invalid_type(value, type_word);
}

// Returns the position in texts, which the header casts to the enumeration. Both "x" and {"x":
// null} select the variant x.
std::size_t value_enum(const nlohmann::json& value, std::span<const std::string_view> texts) {
  auto lookup = [&](const std::string& text) -> std::size_t {
    for (std::size_t i = 0; i < texts.size(); ++i) {
      if (texts[i] == text) return i;
    }
    value_failure(unknown_variant_message(text, texts));
  };
  if (value.is_string()) return lookup(value.get_ref<const std::string&>());
  if (value.is_object()) {
    // Also guards the next line, since an empty object has no first member to dereference.
    if (value.size() != 1) value_failure(invalid_value_message(describe_map(), "map with a single key"));
    const auto& [name, unit] = *value.get_ref<const nlohmann::json::object_t&>().begin();
    // The name is looked up before its content is checked, so an unknown name with a non-null
    // content is reported as an unknown variant.
    const std::size_t variant = lookup(name);
    if (!unit.is_null()) value_invalid_type(unit, "unit");
    return variant;
  }
  value_invalid_type(value, "string or map");
}

}  // namespace detail

void read_field(const nlohmann::json& v, bool& out) {
  if (!v.is_boolean()) detail::value_invalid_type(v, "a boolean");
  out = v.get_ref<const nlohmann::json::boolean_t&>();
}

void read_field(const nlohmann::json& v, std::int64_t& out) {
  if (v.is_number_unsigned()) {
    const auto n = v.get_ref<const nlohmann::json::number_unsigned_t&>();
    // Compared while still unsigned: 9223372036854775807 fits, and one more is refused instead of
    // wrapping to a negative number.
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      detail::value_failure(invalid_value_message(describe_unsigned(n), "i64"));
    }
    out = static_cast<std::int64_t>(n);
    return;
  }
  if (!v.is_number_integer()) detail::value_invalid_type(v, "i64");
  out = v.get_ref<const nlohmann::json::number_integer_t&>();
}

// Both branches check the range at 64 bits before the final narrowing. Unsigned 2147483648 and
// signed -2147483649 are each refused, and the message shows the original number.
void read_field(const nlohmann::json& v, std::int32_t& out) {
  std::int64_t wide = 0;
  if (v.is_number_unsigned()) {
    const auto n = v.get_ref<const nlohmann::json::number_unsigned_t&>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
      detail::value_failure(invalid_value_message(describe_unsigned(n), "i32"));
    }
    wide = static_cast<std::int64_t>(n);
  } else {
    if (!v.is_number_integer()) detail::value_invalid_type(v, "i32");
    wide = v.get_ref<const nlohmann::json::number_integer_t&>();
    if (wide < std::numeric_limits<std::int32_t>::min() || wide > std::numeric_limits<std::int32_t>::max()) {
      detail::value_failure(invalid_value_message(describe_signed(wide), "i32"));
    }
  }
  out = static_cast<std::int32_t>(wide);
}

// Any JSON number is accepted. Integers beyond 2^53 can lose precision: 9007199254740993 becomes
// 9007199254740992.
void read_field(const nlohmann::json& v, double& out) {
  if (v.is_number_unsigned()) {
    out = static_cast<double>(v.get_ref<const nlohmann::json::number_unsigned_t&>());
  } else if (v.is_number_integer()) {
    out = static_cast<double>(v.get_ref<const nlohmann::json::number_integer_t&>());
  } else if (v.is_number_float()) {
    out = v.get_ref<const nlohmann::json::number_float_t&>();
  } else {
    detail::value_invalid_type(v, "f64");
  }
}

void read_field(const nlohmann::json& v, nlohmann::json::object_t& out) {
  if (!v.is_object()) detail::value_invalid_type(v, "a map");
  out = v.get_ref<const nlohmann::json::object_t&>();
}

void read_field(const nlohmann::json& v, std::string& out) {
  if (!v.is_string()) detail::value_invalid_type(v, "a string");
  out = v.get_ref<const std::string&>();
}

}  // namespace tvq::records
