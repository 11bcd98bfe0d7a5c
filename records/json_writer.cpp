/*
 * Turns values into JSON text appended to a caller's string. The free functions format single
 * strings and numbers; the `JsonWriter` methods add what stands between values, through
 * `before_value`, which places commas, line breaks and indentation. That step relies on the last
 * byte already written and on `depth_` and `after_key_`, so a new value method must call it first,
 * and begin and end calls must pair up. `json_value` walks a whole nlohmann value through the same
 * methods. A path that cannot be written as UTF-8 sets `failed_`, which then stays set.
 */
#include "records/json_writer.h"
#include "records/json_escape.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <exception>

#include <nlohmann/json.hpp>

namespace tvq::records {
namespace {

// For each byte: 0 when written as is, else the character after the
// backslash ('u' for the \u00xx form).
constexpr std::array<char, 256> escape_table = [] {
  // The whole control range gets 'u' first and the five short forms then overwrite their entries,
  // so this order matters. Entries left at 0, among them 0x7F and the bytes from 0x80 up, are
  // copied raw.
  std::array<char, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = 'u';
  table['\b'] = 'b';
  table['\f'] = 'f';
  table['\n'] = 'n';
  table['\r'] = 'r';
  table['\t'] = 't';
  table['"'] = '"';
  table['\\'] = '\\';
  return table;
}();

// Decimal digits and exponent of the shortest round-trip form of a finite,
// non-zero |value|: value = 0.d1d2...dn * 10^(exp10 + 1).
struct Digits {
  char digits[24];
  int count = 0;
  int exp10 = 0;  // decimal exponent of the first digit
};

// Collects the digits of the scientific form without its point: 125.0 prints as `1.25e+02`, giving
// digits 125, count 3 and exp10 2. The shortest form of a double has at most 17 digits, which fits
// `digits`; there is no terminator, so `count` must be used with it.
Digits shortest_digits(double magnitude) {
  char buf[64];
  auto result = std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::scientific);
  Digits d;
  const char* p = buf;
  for (; p < result.ptr && *p != 'e'; ++p) {
    if (*p != '.') d.digits[d.count++] = *p;
  }
  int exponent = 0;
  // `from_chars` accepts a minus sign but no plus, so a plus is stepped over first.
  std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), result.ptr, exponent);
  d.exp10 = exponent;
  return d;
}

// Places the point by `exp10` and pads with zeros: digits 12 with exp10 -4 give 0.00012, 15 with
// exp10 3 give 1500.0, and 125 with exp10 1 give 12.5.
void append_fixed(std::string& out, const Digits& d) {
  if (d.exp10 < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-d.exp10 - 1), '0');
    out.append(d.digits, d.count);
    return;
  }
  const int int_digits = d.exp10 + 1;
  if (d.count <= int_digits) {
    out.append(d.digits, d.count);
    out.append(static_cast<std::size_t>(int_digits - d.count), '0');
    out += ".0";
  } else {
    out.append(d.digits, int_digits);
    out += '.';
    out.append(d.digits + int_digits, d.count - int_digits);
  }
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  append_json_escaped(out, text);
  out += '"';
}

void append_json_escaped(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  const char* run = text.data();
  const char* end = text.data() + text.size();
  for (const char* p = run; p < end; ++p) {
    const char esc = escape_table[static_cast<unsigned char>(*p)];
    if (esc == 0) continue;
    out.append(run, p);
    if (esc == 'u') {
      const auto c = static_cast<unsigned char>(*p);
      const char seq[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
      out.append(seq, 6);
    } else {
      const char seq[2] = {'\\', esc};
      out.append(seq, 2);
    }
    run = p + 1;
  }
  out.append(run, end);
}

void append_json_double(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // The sign goes out first so that the rest works on the magnitude; `signbit` also sees negative
  // zero, which becomes `-0.0`.
  if (std::signbit(value)) out += '-';
  if (value == 0) {
    out += "0.0";
    return;
  }
  const Digits d = shortest_digits(std::fabs(value));
  if (d.exp10 >= -5 && d.exp10 <= 15) {
    append_fixed(out, d);
    return;
  }
  // The exponent gets no zero padding: 1e16 becomes `1e+16` and 0.0000015 becomes `1.5e-6`.
  out += d.digits[0];
  if (d.count > 1) {
    out += '.';
    out.append(d.digits + 1, d.count - 1);
  }
  out += d.exp10 < 0 ? "e-" : "e+";
  append_json_u64(out, static_cast<std::uint64_t>(d.exp10 < 0 ? -d.exp10 : d.exp10));
}

// Unlike the JSON form, this names NaN and the infinities and never uses an exponent, so 1e300
// takes 301 digits before the point.
void append_plain_double(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += std::isnan(value) ? "NaN" : (value < 0 ? "-inf" : "inf");
    return;
  }
  if (std::signbit(value)) out += '-';
  if (value == 0) {
    out += "0.0";
    return;
  }
  append_fixed(out, shortest_digits(std::fabs(value)));
}

// The largest value has 20 digits, so the buffer always suffices and the error code needs no
// check.
void append_json_u64(std::string& out, std::uint64_t value) {
  char buf[24];
  auto result = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, result.ptr);
}

void append_json_i64(std::string& out, std::int64_t value) {
  char buf[24];
  auto result = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, result.ptr);
}

bool is_valid_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    int extra;
    std::uint32_t cp;
    // 0xC0 and 0xC1 could only start overlong forms; leaving them out here spares two-byte
    // sequences a later range check.
    if (c >= 0xC2 && c <= 0xDF) {
      extra = 1, cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2, cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3, cp = c & 0x07;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text is refused before its missing bytes would be read.
    if (end - p <= extra) return false;
    for (int i = 1; i <= extra; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i] & 0x3F);
    }
    // Catches what the lead byte alone does not show: E0 80 80 decodes to 0 (overlong), ED A0 80
    // to 0xD800 (surrogate), F4 90 80 80 to 0x110000 (beyond Unicode).
    if ((extra == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
        (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF))) {
      return false;
    }
    p += extra + 1;
  }
  return true;
}

void JsonWriter::newline_indent(int depth) {
  out_ += '\n';
  out_.append(static_cast<std::size_t>(depth) * 2, ' ');
}

// A value right after its key needs no separator, since `key` has already placed it. At depth 0
// nothing is added, whatever text the caller's string already holds.
void JsonWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (depth_ == 0) return;
  // An opening bracket as the last byte means this is the first element; a finished string ends in
  // a quote, so its content cannot be mistaken for one.
  const char last = out_.back();
  if (last != '{' && last != '[') out_ += ',';
  if (style_ == JsonStyle::pretty) newline_indent(depth_);
}

void JsonWriter::open(char bracket) {
  before_value();
  out_ += bracket;
  ++depth_;
}

// The depth drops first so that the closing bracket lines up with the line that opened the
// container. An empty container stays `{}` or `[]` in pretty form too.
void JsonWriter::close(char bracket) {
  --depth_;
  const char last = out_.back();
  const bool empty = last == '{' || last == '[';
  if (!empty && style_ == JsonStyle::pretty) newline_indent(depth_);
  out_ += bracket;
}

void JsonWriter::key(std::string_view name) {
  before_value();
  append_json_string(out_, name);
  out_ += ':';
  if (style_ == JsonStyle::pretty) out_ += ' ';
  after_key_ = true;
}

void JsonWriter::null_value() {
  before_value();
  out_ += "null";
}

void JsonWriter::bool_value(bool value) {
  before_value();
  out_ += value ? "true" : "false";
}

void JsonWriter::u64_value(std::uint64_t value) {
  before_value();
  append_json_u64(out_, value);
}

void JsonWriter::i64_value(std::int64_t value) {
  before_value();
  append_json_i64(out_, value);
}

void JsonWriter::double_value(double value) {
  before_value();
  append_json_double(out_, value);
}

void JsonWriter::string_value(std::string_view text) {
  before_value();
  append_json_string(out_, text);
}

void JsonWriter::path_value(const std::filesystem::path& path) {
  // POSIX names are bytes that need not be UTF-8; Windows names are UTF-16,
  // and one with a lone surrogate does not convert (u8string throws).
  try {
    const std::u8string text = path.u8string();
    const std::string_view view(reinterpret_cast<const char*>(text.data()), text.size());
    if (is_valid_utf8(view)) {
      string_value(view);
      return;
    }
  } catch (const std::exception&) {
  }
  // The null still fills the place after a key, so the layout stays intact until the caller checks
  // `failed`.
  failed_ = true;
  null_value();
}

// Adds only the separator: the text is neither parsed nor indented, so inside pretty output it
// keeps its compact form.
void JsonWriter::raw_value(std::string_view compact_json) {
  before_value();
  out_ += compact_json;
}

// Searches depth first and returns the first problem found, without its place. `json_value` makes
// none of these checks, so call this beforehand when the text must read back the same.
std::optional<std::string> unfaithful_json_reason(const nlohmann::json& value) {
  using Type = nlohmann::json::value_t;
  switch (value.type()) {
    case Type::object:
      for (const auto& [key, member] : value.items()) {
        if (!is_valid_utf8(key)) return "object key is not valid UTF-8";
        if (auto reason = unfaithful_json_reason(member)) return reason;
      }
      return std::nullopt;
    case Type::array:
      for (const auto& element : value) {
        if (auto reason = unfaithful_json_reason(element)) return reason;
      }
      return std::nullopt;
    case Type::string:
      if (!is_valid_utf8(value.get_ref<const std::string&>())) return "text is not valid UTF-8";
      return std::nullopt;
    case Type::number_float:
      if (!std::isfinite(value.get<double>())) return "number is not finite";
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

void JsonWriter::json_value(const nlohmann::json& value) {
  using Type = nlohmann::json::value_t;
  switch (value.type()) {
    case Type::object: {
      // nlohmann's default object is a std::map<std::string, ...>, whose
      // ordering compares bytes as unsigned chars: byte order.
      begin_object();
      for (const auto& [name, member] : value.get_ref<const nlohmann::json::object_t&>()) {
        key(name);
        json_value(member);
      }
      end_object();
      return;
    }
    case Type::array:
      begin_array();
      for (const auto& element : value) json_value(element);
      end_array();
      return;
    case Type::string:
      string_value(value.get_ref<const std::string&>());
      return;
    case Type::boolean:
      bool_value(value.get_ref<const nlohmann::json::boolean_t&>());
      return;
    // Signed and unsigned integers take separate paths so that values above the i64 maximum keep
    // their digits.
    case Type::number_integer:
      i64_value(value.get_ref<const nlohmann::json::number_integer_t&>());
      return;
    case Type::number_unsigned:
      u64_value(value.get_ref<const nlohmann::json::number_unsigned_t&>());
      return;
    case Type::number_float:
      double_value(value.get_ref<const nlohmann::json::number_float_t&>());
      return;
    case Type::null:
    case Type::binary:
    case Type::discarded:
      null_value();
      return;
  }
}

}  // namespace tvq::records
