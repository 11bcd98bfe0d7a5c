/*
 * Reads JSON straight from a text with a single cursor, index_, that moves forward, and yields
 * either typed values or a nlohmann::json tree. Typed reads skip whitespace and then choose by the
 * byte under the cursor. Containers are walked with an open call, next_key or next_element until
 * it returns false, and the matching close call; opening and closing share depth_, so they must
 * pair up. Problems are thrown as Failure, which parse_json_text turns into an error value.
 * Unwanted values go through skip_value, which checks grammar but not number range or surrogate
 * pairing.
 */
#include "records/json_text_reader.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "records/json_writer.h"

namespace tvq::records {
namespace {

// Message texts without a place; fail_at appends the line and column.
constexpr std::string_view eof_list = "EOF while parsing a list";
constexpr std::string_view eof_object = "EOF while parsing an object";
constexpr std::string_view eof_string = "EOF while parsing a string";
constexpr std::string_view eof_value = "EOF while parsing a value";
constexpr std::string_view expected_colon = "expected `:`";
constexpr std::string_view expected_list_comma = "expected `,` or `]`";
constexpr std::string_view expected_object_comma = "expected `,` or `}`";
constexpr std::string_view expected_ident = "expected ident";
constexpr std::string_view expected_value = "expected value";
constexpr std::string_view expected_quote = "expected `\"`";
constexpr std::string_view invalid_escape = "invalid escape";
constexpr std::string_view invalid_number = "invalid number";
constexpr std::string_view number_out_of_range = "number out of range";
constexpr std::string_view invalid_code_point = "invalid unicode code point";
constexpr std::string_view control_character =
    "control character (\\u0000-\\u001F) found while parsing a string";
constexpr std::string_view key_must_be_string = "key must be a string";
constexpr std::string_view lone_surrogate = "lone leading surrogate in hex escape";
constexpr std::string_view trailing_comma = "trailing comma";
constexpr std::string_view trailing_characters = "trailing characters";
constexpr std::string_view end_of_hex_escape = "unexpected end of hex escape";
constexpr std::string_view recursion_limit = "recursion limit exceeded";

// Bytes that end a plain run inside a string.
constexpr std::array<bool, 256> string_stop = [] {
  std::array<bool, 256> table{};
  // Control characters stop a run because JSON forbids them raw in a string. Bytes from 0x80 up do
  // not stop it, so a multi-byte character stays within one run.
  for (int c = 0; c < 0x20; ++c) table[c] = true;
  table['"'] = true;
  table['\\'] = true;
  return table;
}();

bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Returns -1 for a byte that is no hex digit, which decode_hex4 relies on to refuse it.
int hex_value(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Expects a code point that is no surrogate, which parse_escape ensures by joining pairs first.
// U+00E9 takes the two-byte branch: 0xC0 | 3 gives C3, and 0x80 | 0x29 gives A9.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string describe_number(const JsonTextReader::Number& n) {
  switch (n.kind) {
    case JsonTextReader::Number::Kind::unsigned_integer: return describe_unsigned(n.u);
    case JsonTextReader::Number::Kind::signed_integer: return describe_signed(n.i);
    case JsonTextReader::Number::Kind::floating: break;
  }
  return describe_float(n.f);
}

// True when a decimal text whose double conversion over- or underflowed is
// too large (rather than too small) for a double.
bool overflows(std::string_view number) {
  // Estimates the power of ten of the first nonzero digit and adds the written exponent. "1e400"
  // gives 0 + 400, so it is too large; "0.001e-400" gives -3 - 400, so it is too small. The text
  // must already have passed the number grammar.
  std::size_t i = number[0] == '-' ? 1 : 0;
  std::int64_t first_digit_exp = 0;
  bool found = false;
  std::int64_t int_digits = 0;
  for (; i < number.size() && is_digit(number[i]); ++i) {
    if (found || number[i] != '0') {
      found = true;
      ++int_digits;
    }
  }
  if (found) {
    first_digit_exp = int_digits - 1;
  } else if (i < number.size() && number[i] == '.') {
    std::int64_t pos = 0;
    for (++i; i < number.size() && is_digit(number[i]); ++i) {
      --pos;
      if (number[i] != '0' && !found) {
        found = true;
        first_digit_exp = pos;
      }
    }
  }
  while (i < number.size() && is_digit(number[i])) ++i;
  if (i < number.size() && number[i] == '.') {
    for (++i; i < number.size() && is_digit(number[i]);) ++i;
  }
  std::int64_t exponent = 0;
  if (i < number.size() && (number[i] == 'e' || number[i] == 'E')) {
    ++i;
    bool negative = false;
    if (number[i] == '+' || number[i] == '-') negative = number[i++] == '-';
    for (; i < number.size(); ++i) {
      // Stops growing once it reaches a thousand million, so a very long exponent cannot overflow
      // the 64-bit sum; the sign of the result is settled long before that.
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (number[i] - '0');
    }
    if (negative) exponent = -exponent;
  }
  // Without a nonzero digit the number is zero, and no exponent makes zero too large.
  return found && first_digit_exp + exponent > 0;
}

}  // namespace

std::expected<nlohmann::json, RecordReadError> parse_json_text(std::string_view text,
                                                               DuplicateKeys duplicates, NestingRule nesting) {
  // Failure is the one exception caught here, so running out of memory, for instance, still
  // reaches the caller as an exception.
  JsonTextReader reader(text, nesting);
  try {
    nlohmann::json value = reader.read_value(duplicates);
    // Without this step a text such as "1 2" would be accepted as 1.
    reader.finish();
    return value;
  } catch (const JsonTextReader::Failure& failure) {
    return std::unexpected(RecordReadError{failure.message});
  }
}

void JsonTextReader::fail_at(std::size_t index, std::string_view message) const {
  std::size_t line = 1;
  std::size_t line_start = 0;
  // Lines are counted only when something fails, so reading pays nothing for them. The index is
  // the number of bytes up to and including the one blamed, which makes the column count from 1;
  // columns count bytes, not characters.
  for (std::size_t i = 0; i < index; ++i) {
    if (text_[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  throw Failure{fmt::format("{} at line {} column {}", message, line, index - line_start), true};
}

void JsonTextReader::peek_error(std::string_view message) const {
  // Blames the byte under the cursor, which has not been consumed yet. In "[1 2]" the cursor
  // stands at index 3, so the place is column 4. At the end of the text the last byte is blamed
  // instead.
  fail_at(std::min(text_.size(), index_ + 1), message);
}

void JsonTextReader::fail_here(std::string_view message) const { error(message); }

int JsonTextReader::skip_whitespace() {
  while (index_ < text_.size()) {
    const char c = text_[index_];
    // Leaves the cursor on the byte it returns. The cast keeps a byte such as 0xFF at 255; as a
    // signed char it could become -1 and be taken for the end of the text.
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return static_cast<unsigned char>(c);
    ++index_;
  }
  return -1;
}

void JsonTextReader::enter_container() {
  // A depth equal to max_depth_ is still allowed. The check comes before the bracket is consumed,
  // so peek_error points at that bracket.
  if (++depth_ > max_depth_) peek_error(recursion_limit);
}

// The caller has chosen the word by its first letter and stepped over it. What follows the word is
// left to the next read, so "nullx" fails there and not here.
void JsonTextReader::parse_ident(std::string_view rest) {
  for (char expected : rest) {
    if (index_ >= text_.size()) error(eof_value);
    if (text_[index_++] != expected) error(expected_ident);
  }
}

JsonTextReader::Number JsonTextReader::parse_number_after_sign(bool negative, bool ignoring) {
  // The caller has already stepped over a minus sign; going back one byte puts it into the span
  // that is converted later.
  const std::size_t start = negative ? index_ - 1 : index_;
  // Integer part.
  const int first = peek();
  if (first == -1) error(ignoring ? invalid_number : eof_value);
  ++index_;
  if (first == '0') {
    // A zero must stand alone before the point or exponent, so "01" is refused at the 1.
    if (is_digit(peek())) peek_error(invalid_number);
  } else if (first >= '1' && first <= '9') {
    while (is_digit(peek())) ++index_;
  } else {
    error(invalid_number);
  }
  bool floating = false;
  if (peek() == '.') {
    ++index_;
    bool any = false;
    while (is_digit(peek())) ++index_, any = true;
    if (!any) peek_error(ignoring || peek() != -1 ? invalid_number : eof_value);
    floating = true;
  }
  if (peek() == 'e' || peek() == 'E') {
    ++index_;
    if (peek() == '+' || peek() == '-') ++index_;
    const int c = peek();
    if (c == -1) error(ignoring ? invalid_number : eof_value);
    // After this step index_ - 2 is the byte before the first exponent digit, either a sign or the
    // e itself, and the sign test below depends on that.
    ++index_;
    if (!is_digit(c)) error(invalid_number);
    // An exponent beyond 32 bits is refused where it overflows when the
    // number is not zero and the exponent positive; otherwise it is zero.
    const bool positive_exponent = text_[index_ - 2] != '-';
    std::int64_t exponent = c - '0';
    while (is_digit(peek())) {
      exponent = exponent * 10 + (text_[index_++] - '0');
      if (exponent > std::numeric_limits<std::int32_t>::max()) {
        const std::string_view mantissa = text_.substr(start, index_ - start);
        const bool zero = mantissa.find_first_of("123456789") >= mantissa.find_first_of("eE");
        if (!ignoring && positive_exponent && !zero) error(number_out_of_range);
        while (is_digit(peek())) ++index_;
        break;
      }
    }
    floating = true;
  }
  Number number{};
  // A skipped number ends here with only its grammar checked, so "1e400" passes in a value that is
  // ignored.
  if (ignoring) return number;
  const std::string_view span = text_.substr(start, index_ - start);
  if (!floating) {
    std::uint64_t magnitude = 0;
    // from_chars takes no minus sign for an unsigned type, so the digits start after it.
    const char* digits = span.data() + (negative ? 1 : 0);
    auto parsed = std::from_chars(digits, span.data() + span.size(), magnitude);
    if (parsed.ec == std::errc{}) {
      if (!negative || magnitude == 0) {
        number.kind = Number::Kind::unsigned_integer;
        number.u = magnitude;
        return number;
      }
      // The limit is 2^63, one more than the largest int64, because -9223372036854775808 is a
      // valid int64. An integer beyond the 64-bit ranges drops through and is converted to a
      // double.
      if (magnitude <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
        number.kind = Number::Kind::signed_integer;
        // Subtracting in unsigned arithmetic avoids negating the smallest int64: a magnitude of 5
        // wraps to 2^64 - 5, which the cast turns into -5.
        number.i = static_cast<std::int64_t>(0 - magnitude);
        return number;
      }
    }
  }
  number.kind = Number::Kind::floating;
  auto parsed = std::from_chars(span.data(), span.data() + span.size(), number.f);
  if (parsed.ec == std::errc::result_out_of_range) {
    // from_chars reports the same code for too large and too small. Too large is an error, while
    // too small becomes a zero that keeps its sign.
    if (overflows(span)) error(number_out_of_range);
    number.f = negative ? -0.0 : 0.0;
  } else if (std::isinf(number.f)) {
    error(number_out_of_range);
  }
  return number;
}

std::uint16_t JsonTextReader::decode_hex4() {
  // The length is checked once for all four digits. Jumping to the end makes the message name the
  // end of the text and not the start of the escape.
  if (index_ + 4 > text_.size()) {
    index_ = text_.size();
    error(eof_string);
  }
  std::uint16_t n = 0;
  for (int i = 0; i < 4; ++i) {
    const int v = hex_value(static_cast<unsigned char>(text_[index_++]));
    if (v < 0) error(invalid_escape);
    // Each digit shifts the earlier ones up by four bits: 00e9 runs through 0, 0, 0xE and 0xE9.
    n = static_cast<std::uint16_t>((n << 4) | v);
  }
  return n;
}

// The backslash is already consumed. With a null out the escape is checked and dropped.
void JsonTextReader::parse_escape(std::string* out, bool ignoring) {
  if (index_ >= text_.size()) error(eof_string);
  const char c = text_[index_++];
  switch (c) {
    case '"': if (out) *out += '"'; return;
    case '\\': if (out) *out += '\\'; return;
    case '/': if (out) *out += '/'; return;
    case 'b': if (out) *out += '\b'; return;
    case 'f': if (out) *out += '\f'; return;
    case 'n': if (out) *out += '\n'; return;
    case 'r': if (out) *out += '\r'; return;
    case 't': if (out) *out += '\t'; return;
    case 'u': break;
    default: error(invalid_escape);
  }
  const std::uint16_t n1 = decode_hex4();
  // The skipping path wants four hex digits and nothing more, so half a surrogate pair passes in
  // an ignored string.
  if (ignoring) return;
  std::uint32_t cp = n1;
  if (n1 >= 0xDC00 && n1 <= 0xDFFF) error(lone_surrogate);
  if (n1 >= 0xD800 && n1 <= 0xDBFF) {
    if (index_ >= text_.size()) error(eof_string);
    if (text_[index_++] != '\\') error(end_of_hex_escape);
    if (index_ >= text_.size()) error(eof_string);
    if (text_[index_++] != 'u') error(end_of_hex_escape);
    const std::uint16_t n2 = decode_hex4();
    if (n2 < 0xDC00 || n2 > 0xDFFF) error(lone_surrogate);
    // Each half carries ten bits. D83D and DE00 give 0x3D << 10 = 0xF400, plus 0x200, plus
    // 0x10000, which is U+1F600.
    cp = ((static_cast<std::uint32_t>(n1 - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000;
  }
  if (out) append_utf8(*out, cp);
}

// Starts just after the opening quote and ends just after the closing one. Plain runs are copied
// whole, and the escapes between them are decoded one at a time.
void JsonTextReader::parse_string_body(std::string* out, bool ignoring) {
  if (out) out->clear();
  bool bad_utf8 = false;
  std::size_t run = index_;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text_.data());
  const std::size_t size = text_.size();
  for (;;) {
    bool ascii = true;
    while (index_ < size && !string_stop[bytes[index_]]) {
      ascii &= bytes[index_] < 0x80;
      ++index_;
    }
    // Pure ASCII runs skip the check. Checking run by run is enough, because a run ends at an
    // ASCII byte and such a byte never lies inside a valid multi-byte character.
    if (!ascii && !is_valid_utf8(text_.substr(run, index_ - run))) bad_utf8 = true;
    if (index_ == size) error(eof_string);
    const unsigned char c = bytes[index_];
    if (out) out->append(text_.data() + run, index_ - run);
    if (c == '"') {
      ++index_;
      // Bad UTF-8 is reported only at the closing quote, so a bad escape, a raw control character
      // or a missing end later in the same string takes precedence.
      if (bad_utf8) error(invalid_code_point);
      return;
    }
    if (c == '\\') {
      ++index_;
      parse_escape(out, ignoring);
      // The next run begins after the escape, so its source bytes are not copied as well.
      run = index_;
      continue;
    }
    // A raw control character; the skipping path reports the byte before it.
    if (!ignoring) ++index_;
    error(control_character);
  }
}

// Always ends in a throw. A scalar is read to its end first, so the message can describe it and a
// malformed one fails with its own syntax error instead. A list or object is named without being
// read.
void JsonTextReader::invalid_type_at_cursor(std::string_view expected) {
  std::string found;
  switch (const int c = peek()) {
    case 'n': ++index_, parse_ident("ull"), found = describe_null(); break;
    case 't': ++index_, parse_ident("rue"), found = describe_bool(true); break;
    case 'f': ++index_, parse_ident("alse"), found = describe_bool(false); break;
    case '-': ++index_, found = describe_number(parse_number_after_sign(true, false)); break;
    case '"':
      ++index_;
      parse_string_body(&scratch_, false);
      found = describe_string(scratch_);
      break;
    case '[': found = describe_sequence(); break;
    case '{': found = describe_map(); break;
    default:
      if (!is_digit(c)) peek_error(expected_value);
      found = describe_number(parse_number_after_sign(false, false));
  }
  error(invalid_type_message(found, expected));
}

bool JsonTextReader::read_bool(std::string_view expected) {
  switch (skip_whitespace()) {
    // peek_error always throws, so this case does not run on into the next one.
    case -1: peek_error(eof_value);
    case 't': ++index_, parse_ident("rue"); return true;
    case 'f': ++index_, parse_ident("alse"); return false;
    default: invalid_type_at_cursor(expected);
  }
}

std::uint64_t JsonTextReader::read_unsigned(std::uint64_t max, std::string_view type_word) {
  const int c = skip_whitespace();
  if (c == -1) peek_error(eof_value);
  Number n;
  if (c == '-') {
    ++index_;
    n = parse_number_after_sign(true, false);
  } else if (is_digit(c)) {
    n = parse_number_after_sign(false, false);
  } else {
    invalid_type_at_cursor(type_word);
  }
  switch (n.kind) {
    case Number::Kind::unsigned_integer:
      // A whole number above max is a wrong value, not a wrong type: with a max of 255, 256 is
      // refused here.
      if (n.u > max) error(invalid_value_message(describe_unsigned(n.u), type_word));
      return n.u;
    // A negative integer has the right type but cannot be held, so it is also refused as a value.
    case Number::Kind::signed_integer: error(invalid_value_message(describe_signed(n.i), type_word));
    case Number::Kind::floating: break;
  }
  // A number written with a point or exponent has the wrong type even when it is whole, such as
  // 5.0. So has an integer too large for 64 bits, since that was turned into a double.
  error(invalid_type_message(describe_float(n.f), type_word));
}

std::int64_t JsonTextReader::read_i64() {
  return read_signed(std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(), "i64");
}

std::int64_t JsonTextReader::read_signed(std::int64_t min, std::int64_t max, std::string_view type_word) {
  const int c = skip_whitespace();
  if (c == -1) peek_error(eof_value);
  Number n;
  if (c == '-') {
    ++index_;
    n = parse_number_after_sign(true, false);
  } else if (is_digit(c)) {
    n = parse_number_after_sign(false, false);
  } else {
    invalid_type_at_cursor(type_word);
  }
  switch (n.kind) {
    case Number::Kind::unsigned_integer:
      // The parser gives non-negative integers as unsigned, so they are compared with max alone.
      // This needs a max that is not negative and a min that is not above zero.
      if (n.u > static_cast<std::uint64_t>(max)) error(invalid_value_message(describe_unsigned(n.u), type_word));
      return static_cast<std::int64_t>(n.u);
    case Number::Kind::signed_integer:
      if (n.i < min || n.i > max) error(invalid_value_message(describe_signed(n.i), type_word));
      return n.i;
    case Number::Kind::floating: break;
  }
  error(invalid_type_message(describe_float(n.f), type_word));
}

double JsonTextReader::read_f64() {
  const int c = skip_whitespace();
  if (c == -1) peek_error(eof_value);
  Number n;
  if (c == '-') {
    ++index_;
    n = parse_number_after_sign(true, false);
  } else if (is_digit(c)) {
    n = parse_number_after_sign(false, false);
  } else {
    invalid_type_at_cursor("f64");
  }
  switch (n.kind) {
    // Integers are accepted for a double; beyond 2^53 the conversion may round.
    case Number::Kind::unsigned_integer: return static_cast<double>(n.u);
    case Number::Kind::signed_integer: return static_cast<double>(n.i);
    case Number::Kind::floating: break;
  }
  return n.f;
}

void JsonTextReader::read_string(std::string& out, std::string_view expected) {
  const int c = skip_whitespace();
  if (c == -1) peek_error(eof_value);
  if (c != '"') invalid_type_at_cursor(expected);
  ++index_;
  // The body clears out before filling it, so old content is gone even when the read fails
  // halfway.
  parse_string_body(&out, false);
}

bool JsonTextReader::read_null() {
  // A false answer consumes only whitespace, so the caller can go on to read the real value. The
  // end of the text also gives false and is left for that next read to report.
  if (skip_whitespace() != 'n') return false;
  ++index_;
  parse_ident("ull");
  return true;
}

// Takes the byte that skip_whitespace returned, with the cursor still on it.
void JsonTextReader::skip_scalar(int c) {
  switch (c) {
    case -1: peek_error(eof_value);
    case 'n': ++index_, parse_ident("ull"); return;
    case 't': ++index_, parse_ident("rue"); return;
    case 'f': ++index_, parse_ident("alse"); return;
    case '-': ++index_, parse_number_after_sign(true, true); return;
    case '"': ++index_, parse_string_body(nullptr, true); return;
    default:
      if (!is_digit(c)) peek_error(expected_value);
      parse_number_after_sign(false, true);
  }
}

// Open containers are kept in `open` ('[' or '{'), so nesting costs heap,
// never stack.
void JsonTextReader::skip_value() {
  // Under another nesting rule the containers skipped here do not count towards the depth limit.
  const bool counted = nesting_ == NestingRule::every_container;
  std::string open;
  for (;;) {
    // At the start of a value.
    const int c = skip_whitespace();
    bool closed_empty = false;
    if (c == '[' || c == '{') {
      if (counted) enter_container();
      ++index_;
      open.push_back(static_cast<char>(c));
      const int next = skip_whitespace();
      if (c == '[') {
        if (next == -1) peek_error(eof_list);
        // The list has a first element, so the outer loop starts again at that value.
        if (next != ']') continue;
      } else {
        if (next == -1) peek_error(eof_object);
        if (next != '}') {
          if (next != '"') peek_error(key_must_be_string);
          ++index_;
          parse_string_body(nullptr, true);
          const int colon = skip_whitespace();
          if (colon == -1) peek_error(eof_object);
          if (colon != ':') peek_error(expected_colon);
          ++index_;
          continue;
        }
      }
      // The cursor is still on the closing bracket. The inner loop steps over it and pops the
      // container, so empty and filled containers close in one place.
      closed_empty = true;
    } else {
      skip_scalar(c);
    }
    // After a value: close containers or move to the next member.
    for (;;) {
      if (closed_empty) {
        closed_empty = false;
        ++index_;
        open.pop_back();
        if (counted) --depth_;
      }
      // With no container left open, exactly one value has been passed. For {"a":[1]} the stack
      // grows to "{[", shrinks at ] and then at }, and the skip ends.
      if (open.empty()) return;
      const bool list = open.back() == '[';
      const int next = skip_whitespace();
      if (next == (list ? ']' : '}')) {
        closed_empty = true;
        continue;
      }
      if (next != ',') peek_error(next == -1 ? (list ? eof_list : eof_object)
                                             : (list ? expected_list_comma : expected_object_comma));
      ++index_;
      // An object needs its next key and colon consumed before a value can start. A list goes
      // straight back to the value, so "[1,]" fails there with "expected value".
      if (!list) {
        const int quote = skip_whitespace();
        if (quote == -1) peek_error(eof_object);
        if (quote != '"') peek_error(key_must_be_string);
        ++index_;
        parse_string_body(nullptr, true);
        const int colon = skip_whitespace();
        if (colon == -1) peek_error(eof_object);
        if (colon != ':') peek_error(expected_colon);
        ++index_;
      }
      break;
    }
  }
}

nlohmann::json JsonTextReader::read_value(DuplicateKeys duplicates) {
  switch (const int c = skip_whitespace()) {
    case -1: peek_error(eof_value);
    case 'n': ++index_, parse_ident("ull"); return nullptr;
    case 't': ++index_, parse_ident("rue"); return true;
    case 'f': ++index_, parse_ident("alse"); return false;
    case '"': {
      ++index_;
      std::string text;
      parse_string_body(&text, false);
      return text;
    }
    case '[': {
      // Each level of nesting is a recursive call, so this limit also bounds the use of the stack.
      enter_container();
      ++index_;
      nlohmann::json array = nlohmann::json::array();
      bool first = true;
      while (next_element(first)) array.push_back(read_value(duplicates));
      close_array();
      return array;
    }
    case '{': {
      enter_container();
      ++index_;
      nlohmann::json object = nlohmann::json::object();
      auto& members = object.get_ref<nlohmann::json::object_t&>();
      bool first = true;
      std::string key;
      try {
        while (next_key(key, first)) {
          // Checked before the value is read, so a repeated key fails without parsing its value.
          // With last_wins, {"a":1,"a":2} keeps 2.
          if (duplicates == DuplicateKeys::refuse && members.contains(key)) {
            fail_record(duplicate_field_message(key));
          }
          member_colon();
          members.insert_or_assign(key, read_value(duplicates));
        }
      } catch (Failure& failure) {
        finish_failed_record(Form::object, failure);
        // Rethrows the object that was caught by reference, so the place just added to it goes
        // along.
        throw;
      }
      close_object();
      return object;
    }
    default: {
      Number n;
      if (c == '-') {
        ++index_;
        n = parse_number_after_sign(true, false);
      } else if (is_digit(c)) {
        n = parse_number_after_sign(false, false);
      } else {
        peek_error(expected_value);
      }
      switch (n.kind) {
        case Number::Kind::unsigned_integer: return n.u;
        case Number::Kind::signed_integer: return n.i;
        case Number::Kind::floating: break;
      }
      return n.f;
    }
  }
}

nlohmann::json::object_t JsonTextReader::read_object(std::string_view expected) {
  const int c = skip_whitespace();
  if (c == -1) peek_error(eof_value);
  // Checked before the general read so that another type is refused with the caller's expected
  // text.
  if (c != '{') invalid_type_at_cursor(expected);
  nlohmann::json value = read_value(DuplicateKeys::last_wins);
  return std::move(value.get_ref<nlohmann::json::object_t&>());
}

std::size_t JsonTextReader::read_enum(std::span<const std::string_view> variants) {
  // Compares exactly, including case. The index found is the result, so the order of the variants
  // carries the meaning.
  auto lookup = [&](const std::string& text) -> std::size_t {
    for (std::size_t i = 0; i < variants.size(); ++i) {
      if (variants[i] == text) return i;
    }
    error(unknown_variant_message(text, variants));
  };
  switch (skip_whitespace()) {
    case -1: peek_error(eof_value);
    case '"':
      ++index_;
      parse_string_body(&scratch_, false);
      return lookup(scratch_);
    // A variant may also be an object with the variant as its one key and null as the value:
    // {"prepared":null} reads like "prepared".
    case '{': {
      enter_container();
      ++index_;
      const int c = skip_whitespace();
      if (c == -1) peek_error(eof_value);
      if (c == '}') peek_error(expected_value);
      if (c != '"') peek_error(expected_quote);
      ++index_;
      parse_string_body(&scratch_, false);
      // Looked up before the colon, so an unknown name is reported ahead of a fault in what
      // follows it.
      const std::size_t variant = lookup(scratch_);
      member_colon();
      const int v = skip_whitespace();
      if (v == -1) peek_error(eof_value);
      if (v != 'n') invalid_type_at_cursor("unit");
      ++index_;
      parse_ident("ull");
      --depth_;
      const int end = skip_whitespace();
      if (end == '}') {
        ++index_;
        return variant;
      }
      error(end == -1 ? eof_object : expected_value);
    }
    default: peek_error(expected_value);
  }
}

// A record may be an object or an array. The returned form tells the caller which of next_key or
// next_element to use and which close call must follow.
JsonTextReader::Form JsonTextReader::open_record(std::string_view struct_name) {
  const int c = skip_whitespace();
  if (c == -1) peek_error(eof_value);
  if (c != '{' && c != '[') invalid_type_at_cursor(struct_name);
  enter_container();
  ++index_;
  return c == '{' ? Form::object : Form::array;
}

void JsonTextReader::open_array(std::string_view expected) {
  const int c = skip_whitespace();
  if (c == -1) peek_error(eof_value);
  if (c != '[') invalid_type_at_cursor(expected);
  enter_container();
  ++index_;
}

void JsonTextReader::open_object(std::string_view expected) {
  const int c = skip_whitespace();
  if (c == -1) peek_error(eof_value);
  if (c != '{') invalid_type_at_cursor(expected);
  enter_container();
  ++index_;
}

// The caller starts with first set to true and passes the same variable each time. The closing
// brace is left in place for close_object, and the colon after a key for member_colon.
bool JsonTextReader::next_key(std::string& key, bool& first) {
  int c = skip_whitespace();
  if (c == '}') return false;
  // A comma counts as a separator only after the first member, so {,"a":1} fails with "key must be
  // a string".
  if (c == ',' && !first) {
    ++index_;
    c = skip_whitespace();
  } else if (c != -1) {
    if (!first) peek_error(expected_object_comma);
    first = false;
  } else {
    peek_error(eof_object);
  }
  if (c == '"') {
    ++index_;
    parse_string_body(&key, false);
    return true;
  }
  // A brace straight after the comma, as in {"a":1,}, gets its own message.
  if (c == '}') peek_error(trailing_comma);
  if (c == -1) peek_error(eof_value);
  peek_error(key_must_be_string);
}

void JsonTextReader::member_colon() {
  const int c = skip_whitespace();
  if (c == ':') {
    ++index_;
    return;
  }
  peek_error(c == -1 ? eof_object : expected_colon);
}

// Leaves the cursor on the first byte of the element, which the caller must read or skip before
// calling again. The closing bracket is left for close_array.
bool JsonTextReader::next_element(bool& first) {
  int c = skip_whitespace();
  if (c == ']') return false;
  if (c == ',' && !first) {
    ++index_;
    c = skip_whitespace();
  } else if (c != -1) {
    if (!first) peek_error(expected_list_comma);
    first = false;
  } else {
    peek_error(eof_list);
  }
  if (c == ']') peek_error(trailing_comma);
  if (c == -1) peek_error(eof_value);
  return true;
}

void JsonTextReader::close_object() {
  const int c = skip_whitespace();
  if (c == '}') {
    ++index_;
    --depth_;
    return;
  }
  if (c == ',') peek_error(trailing_comma);
  // Reached when the caller stops before the members have run out.
  peek_error(c == -1 ? eof_object : trailing_characters);
}

void JsonTextReader::close_array() {
  int c = skip_whitespace();
  if (c == ']') {
    ++index_;
    --depth_;
    return;
  }
  if (c == ',') {
    ++index_;
    c = skip_whitespace();
    // Looks past the comma to tell "[1,]" from a list with more elements than the caller took.
    peek_error(c == ']' ? trailing_comma : trailing_characters);
  }
  peek_error(c == -1 ? eof_list : trailing_characters);
}

// Thrown without a place, which finish_failed_record adds once the cursor has had a chance to pass
// the closing bracket.
void JsonTextReader::fail_record(std::string message) { throw Failure{std::move(message), false}; }

void JsonTextReader::finish_failed_record(Form form, Failure& failure) {
  // An inner record or a syntax error has already fixed the place, and an outer record must not
  // replace it with a later one.
  if (failure.positioned) return;
  try {
    // Steps over the closing bracket if it comes next. A failure here is dropped, because the
    // first problem is the one to report.
    form == Form::object ? close_object() : close_array();
  } catch (const Failure&) {
  }
  try {
    // Throws and catches at once, so the place is worked out by the same code as for other errors.
    error(failure.message);
  } catch (Failure& placed) {
    failure = std::move(placed);
  }
}

void JsonTextReader::finish() {
  if (skip_whitespace() != -1) peek_error(trailing_characters);
}

}  // namespace tvq::records
