/*
 * Turns text into a checked, normalised Url and back, and reads and writes the query fields of
 * forms. parse_url_with_reason does the main work: it cleans the input, takes the scheme, cuts off
 * fragment and query, then gives the host to parse_host and the remaining path to parse_path. The
 * scheme must be known first, because it decides how slashes, host and query are read. Parts are
 * percent-encoded while parsing, so Url::serialize only joins what is stored. The helpers share no
 * state.
 */
#include "common/url_parse.h"

#include <fmt/format.h>

#include <vector>

namespace tvq::common {
namespace {

// Selects which printable ASCII bytes percent_encode escapes. '%' is in none of the sets, so
// escapes already in the input pass through and are not encoded twice.
enum class Set : std::uint8_t { C0, Fragment, Query, SpecialQuery, Path, Userinfo };

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// The caller must have checked c with is_ascii_hex; other bytes give a meaningless number.
int hex_value(char c) {
  if (is_ascii_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}
char ascii_lower_char(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool in_set(unsigned char c, Set set) {
  if (c < 0x20 || c > 0x7E) return true;  // C0 controls, DEL and every non-ASCII byte
  switch (set) {
    case Set::C0:
      return false;
    case Set::Fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case Set::Query:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case Set::SpecialQuery:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '\'';
    case Set::Path:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' ||
             c == '{' || c == '}';
    case Set::Userinfo:
      // Adds the bytes that could end or split user info, so an '@' or ':' inside a name is not
      // taken for a delimiter when the URL is read again.
      return in_set(c, Set::Path) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
             (c >= '[' && c <= '^') || c == '|';
  }
  return false;
}

// Bytes of valid UTF-8 are encoded one by one, which equals encoding the
// code point's UTF-8 form.
std::string percent_encode(std::string_view text, Set set) {
  std::string out;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (in_set(c, set)) {
      out += fmt::format("%{:02X}", c);
    } else {
      out += ch;
    }
  }
  return out;
}

// Decodes once only: "%2541" becomes "%41". A '%' without two hex digits behind it is copied as it
// stands, so decoding cannot fail. The result may hold any byte, zero included.
std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && is_ascii_hex(text[i + 1]) &&
        is_ascii_hex(text[i + 2])) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool is_forbidden_host_byte(unsigned char c) {
  switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain_byte(unsigned char c) {
  // Runs on decoded text, so a '%' found here came from "%25" or from a broken escape.
  return is_forbidden_host_byte(c) || c < 0x20 || c == '%' || c == 0x7F;
}

struct Ipv4Number {
  bool ok = false;
  std::uint64_t value = 0;  // saturates above 2^32
};

// Reads one dotted part as decimal, octal or hex: "10", "012" and "0xA" all give 10. A bare "0x"
// counts as zero, while "08" is refused because 8 is not an octal digit.
Ipv4Number parse_ipv4_number(std::string_view input) {
  if (input.empty()) return {};
  int radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    radix = 16;
    input.remove_prefix(2);
  } else if (input.size() >= 2 && input[0] == '0') {
    radix = 8;
    input.remove_prefix(1);
  }
  if (input.empty()) return {true, 0};
  std::uint64_t value = 0;
  for (const char c : input) {
    int digit;
    if (radix == 16 && is_ascii_hex(c)) {
      digit = hex_value(c);
    } else if (radix == 10 && is_ascii_digit(c)) {
      digit = c - '0';
    } else if (radix == 8 && c >= '0' && c <= '7') {
      digit = c - '0';
    } else {
      return {};
    }
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
    // The clamp keeps the next multiplication far below the 64-bit limit however many digits
    // follow. 2^33 is still above each limit in parse_ipv4_host, so an oversized number is refused
    // and does not wrap to a small one.
    if (value > (std::uint64_t{1} << 33)) value = std::uint64_t{1} << 33;
  }
  return {true, value};
}

// Gives at least one part even for empty text, so callers may use back() at once; "a..b" gives
// "a", "" and "b". The parts are views into the text.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = text.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, dot - start));
    start = dot + 1;
  }
}

bool ends_in_a_number(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return parse_ipv4_number(last).ok;
}

bool is_single_dot(std::string_view s) {
  return s == "." || (s.size() == 3 && s[0] == '%' && s[1] == '2' && (s[2] == 'e' || s[2] == 'E'));
}

// Encoded dots in either letter case count too, so "%2E%2e" climbs a level just like "..".
bool is_double_dot(std::string_view s) {
  if (s == "..") return true;
  std::string lower;
  for (char c : s) lower += ascii_lower_char(c);
  return lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// Compares exactly, so the scheme has to be lower-case already.
bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

// Host parsing. Returns false on failure.
// Nothing on success, else why the host was refused.
const char* parse_host(std::string_view input, bool special, Url& url) {
  // Brackets mean IPv6 for every scheme. Each branch writes to url only after accepting the host,
  // so a refusal leaves it unchanged.
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return "invalid IPv6 address";
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return "invalid IPv6 address";
    url.host_kind = Url::HostKind::Ipv6;
    url.ipv6 = *address;
    return nullptr;
  }
  if (!special) {
    for (const char c : input) {
      if (is_forbidden_host_byte(static_cast<unsigned char>(c))) return "invalid host character";
    }
    url.host_kind = input.empty() ? Url::HostKind::Empty : Url::HostKind::Opaque;
    url.host = percent_encode(input, Set::C0);
    return nullptr;
  }
  // Decoding comes before the checks so that an escape cannot hide a byte from them:
  // "ex%41mple.com" becomes "example.com", but "a%2Fb" turns into "a/b" and is refused.
  const std::string decoded = percent_decode(input);
  std::string domain;
  for (const char c : decoded) {
    if (static_cast<unsigned char>(c) >= 0x80) return "non-ASCII host (use its xn-- form)";  // no IDNA mapping here
    domain += ascii_lower_char(c);
  }
  if (domain.empty()) return "empty host";
  for (const char c : domain) {
    if (is_forbidden_domain_byte(static_cast<unsigned char>(c))) return "invalid domain character";
  }
  // A host that ends in a number must be a valid address and does not fall back to a domain.
  // "0x7f.1" becomes 127.0.0.1.
  if (ends_in_a_number(domain)) {
    auto address = parse_ipv4_host(domain);
    if (!address) return "invalid IPv4 address";
    url.host_kind = Url::HostKind::Ipv4;
    url.ipv4 = *address;
    return nullptr;
  }
  url.host_kind = Url::HostKind::Domain;
  url.host = std::move(domain);
  return nullptr;
}

// Path segments of a hierarchical path, already split off query and
// fragment. `special` also splits at backslashes.
std::vector<std::string> parse_path(std::string_view input, bool special, bool starts_at_slash) {
  // The last segment adds an entry in each branch below, so the result is never empty. Empty input
  // gives one empty segment, which the caller turns into "/".
  std::vector<std::string> path;
  std::string_view rest = input;
  if (starts_at_slash && !rest.empty() && (rest.front() == '/' || (special && rest.front() == '\\'))) {
    rest.remove_prefix(1);
  }
  for (;;) {
    std::size_t end = 0;
    while (end < rest.size() && rest[end] != '/' && !(special && rest[end] == '\\')) ++end;
    const std::string_view segment = rest.substr(0, end);
    const bool at_end = end == rest.size();
    if (is_double_dot(segment)) {
      // At the root there is nothing to remove and ".." has no effect. A final ".." leaves a
      // trailing slash: "/a/b/.." drops "b", adds an empty segment and gives "/a/".
      if (!path.empty()) path.pop_back();
      if (at_end) path.emplace_back();
    } else if (is_single_dot(segment)) {
      if (at_end) path.emplace_back();
    } else {
      path.push_back(percent_encode(segment, Set::Path));
    }
    if (at_end) break;
    rest.remove_prefix(end + 1);
  }
  return path;
}

}  // namespace

std::optional<std::uint32_t> parse_ipv4_host(std::string_view host) {
  auto parts = split_dots(host);
  // One trailing dot is allowed. Empty text keeps its sole empty part, which is then refused as a
  // number.
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    const Ipv4Number number = parse_ipv4_number(part);
    if (!number.ok) return std::nullopt;
    numbers.push_back(number.value);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  // The last number fills all bytes the others leave. "127.1" has two numbers, so the limit is
  // 2^24 and the address is 127 * 2^24 + 1, which is 127.0.0.1.
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    address += numbers[i] << (8 * (3 - i));
  }
  return static_cast<std::uint32_t>(address);
}

// Writes each 16-bit group at address[piece] in reading order. compress remembers the piece where
// "::" stood, and the groups behind it are moved to the end afterwards. The input comes without
// brackets.
std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input) {
  std::array<std::uint16_t, 8> address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  // Gives -1 past the end, so looking ahead needs no bounds checks; bytes from 0x80 up stay
  // positive and differ from it.
  const auto at = [&](std::size_t i) -> int {
    return i < input.size() ? static_cast<unsigned char>(input[i]) : -1;
  };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    ++piece;
    compress = piece;
  }
  while (at(p) != -1) {
    // Stops a ninth group before it would be written past the end of address.
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      // The colon after a group is consumed further down, so one seen here belongs to "::". That
      // may occur once only, or the number of zeros in each gap would be unclear.
      if (compress) return std::nullopt;
      ++p;
      ++piece;
      compress = piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && at(p) != -1 && is_ascii_hex(static_cast<char>(at(p)))) {
      value = value * 16 + static_cast<unsigned>(hex_value(static_cast<char>(at(p))));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      // The digits were read as hex before the dot showed up, so they are read again as decimal.
      // The four numbers fill two groups, hence at most six may precede them.
      p -= length;
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != -1) {
        std::optional<unsigned> v4;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (at(p) == -1 || !is_ascii_digit(static_cast<char>(at(p)))) return std::nullopt;
        while (at(p) != -1 && is_ascii_digit(static_cast<char>(at(p)))) {
          const unsigned number = static_cast<unsigned>(at(p) - '0');
          if (!v4) {
            v4 = number;
          } else if (*v4 == 0) {
            // A leading zero is refused: "0" is a number here, "01" is not.
            return std::nullopt;
          } else {
            *v4 = *v4 * 10 + number;
          }
          if (*v4 > 255) return std::nullopt;
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *v4);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // "1:" fails here, while "1::" goes round the loop and is read as a gap.
      if (at(p) == -1) return std::nullopt;
    } else if (at(p) != -1) {
      return std::nullopt;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress) {
    // Moves the groups behind the gap to the end, last one first, swapping zeros into their place.
    // "1::2" is stored as 1, 0, 2 with compress 2 and piece 3, so one swap puts the 2 into the
    // eighth group.
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv4(std::uint32_t address) {
  return fmt::format("{}.{}.{}.{}", address >> 24, (address >> 16) & 0xFF, (address >> 8) & 0xFF,
                     address & 0xFF);
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
  // The first longest run of two or more zero pieces becomes "::".
  std::optional<std::size_t> compress;
  // Starting at 1 leaves a lone zero group as "0", and the strict comparison below keeps the
  // earlier of two equally long runs.
  std::size_t best = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  std::string out;
  bool ignore_zero = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore_zero && address[i] == 0) continue;
    ignore_zero = false;
    if (compress && *compress == i) {
      // The group before has already written one colon, except at the start. 2001:db8:0:0:0:0:0:1
      // is built from "2001:", "db8:", ":" and "1".
      out += i == 0 ? "::" : ":";
      ignore_zero = true;
      continue;
    }
    out += fmt::format("{:x}", address[i]);
    if (i != 7) out += ':';
  }
  return out;
}

std::string Url::host_text() const {
  switch (host_kind) {
    case HostKind::Ipv4:
      return serialize_ipv4(ipv4);
    case HostKind::Ipv6:
      // Not `"[" + ...`: GCC 12 at -O3 takes that form for an overflow
      // (-Wstringop-overflow false alarm).
      return fmt::format("[{}]", serialize_ipv6(ipv6));
    default:
      return host;
  }
}

std::string Url::serialize() const {
  std::string out = scheme + ":";
  if (host_kind != HostKind::None) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += host_text();
    if (port) out += fmt::format(":{}", *port);
  } else if (!opaque_path && path.starts_with("//")) {
    out += "/.";
  }
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::vector<std::pair<std::string, std::string>> parse_form_fields(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> fields;
  const auto decode = [](std::string_view part) {
    std::string spaced(part);
    // Plus signs go first; after decoding, the '+' from "%2B" would become a space as well.
    for (char& c : spaced) {
      if (c == '+') c = ' ';
    }
    return percent_decode(spaced);
  };
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (piece.empty()) continue;
    // Only the first '=' splits, so "a=b=c" has the value "b=c".
    const std::size_t equals = piece.find('=');
    if (equals == std::string_view::npos) {
      fields.emplace_back(decode(piece), std::string{});
    } else {
      fields.emplace_back(decode(piece.substr(0, equals)), decode(piece.substr(equals + 1)));
    }
  }
  return fields;
}

std::string serialize_form_fields(const std::vector<std::pair<std::string, std::string>>& fields) {
  const auto append = [](std::string& out, std::string_view part) {
    for (const char ch : part) {
      const auto c = static_cast<unsigned char>(ch);
      if (is_ascii_alpha(ch) || is_ascii_digit(ch) || c == '*' || c == '-' || c == '.' || c == '_') {
        out += ch;
      } else if (c == ' ') {
        out += '+';
      } else {
        out += fmt::format("%{:02X}", c);
      }
    }
  };
  std::string out;
  for (const auto& [name, value] : fields) {
    // Works as a test for the first pair because each pair writes at least its "=".
    if (!out.empty()) out += '&';
    append(out, name);
    out += '=';
    append(out, value);
  }
  return out;
}

std::expected<Url, std::string> parse_url_with_reason(std::string_view input) {
  // Leading and trailing C0 controls and spaces go; tabs and newlines
  // anywhere are ignored.
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  std::string cleaned;
  for (const char c : input) {
    if (c != '\t' && c != '\n' && c != '\r') cleaned += c;
  }
  // rest and the views cut from it point into cleaned, which must stay unchanged until the end;
  // url gets its own strings.
  std::string_view rest = cleaned;

  Url url;
  constexpr const char* relative = "relative URL without a base";
  if (rest.empty() || !is_ascii_alpha(rest.front())) return std::unexpected(relative);
  std::size_t colon = 0;
  while (colon < rest.size() && (is_ascii_alpha(rest[colon]) || is_ascii_digit(rest[colon]) ||
                                 rest[colon] == '+' || rest[colon] == '-' || rest[colon] == '.')) {
    ++colon;
  }
  // Whatever stands before the first colon is the scheme, so "localhost:8080" is accepted with
  // scheme "localhost" and opaque path "8080", while "example.com" is refused as relative.
  if (colon == rest.size() || rest[colon] != ':') return std::unexpected(relative);
  for (const char c : rest.substr(0, colon)) url.scheme += ascii_lower_char(c);
  rest.remove_prefix(colon + 1);
  const bool special = is_special(url.scheme);
  const auto is_slash = [&](char c) { return c == '/' || (special && c == '\\'); };

  // Fragment and query end the rest first; they never hold structure.
  if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
    // '#' is looked for before '?', so a '?' behind it stays in the fragment.
    url.fragment = percent_encode(rest.substr(hash + 1), Set::Fragment);
    rest = rest.substr(0, hash);
  }
  std::optional<std::string_view> raw_query;
  if (const std::size_t question = rest.find('?'); question != std::string_view::npos) {
    raw_query = rest.substr(question + 1);
    rest = rest.substr(0, question);
  }

  bool has_authority = false;
  if (url.scheme == "file") {
    if (rest.size() >= 2 && is_slash(rest[0]) && is_slash(rest[1])) {
      rest.remove_prefix(2);
      has_authority = true;
    } else {
      url.host_kind = Url::HostKind::Empty;
    }
  } else if (special) {
    while (!rest.empty() && is_slash(rest.front())) rest.remove_prefix(1);
    has_authority = true;
  } else if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    has_authority = true;
  }

  if (has_authority) {
    std::size_t end = 0;
    while (end < rest.size() && !is_slash(rest[end])) ++end;
    std::string_view authority = rest.substr(0, end);
    rest.remove_prefix(end);

    if (url.scheme == "file") {
      // A file host has no user info or port; "localhost" means none.
      if (!authority.empty()) {
        if (const char* refused = parse_host(authority, true, url)) return std::unexpected(refused);
        if (url.host_kind == Url::HostKind::Domain && url.host == "localhost") url.host.clear();
        if (url.host.empty() && url.host_kind == Url::HostKind::Domain) {
          url.host_kind = Url::HostKind::Empty;
        }
      } else {
        url.host_kind = Url::HostKind::Empty;
      }
    } else {
      // The last '@' ends the user info; earlier ones belong to it, so "a@b@host" has the user
      // name "a%40b".
      if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        const std::string_view userinfo = authority.substr(0, at);
        authority.remove_prefix(at + 1);
        if (authority.empty()) return std::unexpected("empty host");
        const std::size_t split = userinfo.find(':');
        url.username = percent_encode(userinfo.substr(0, split), Set::Userinfo);
        if (split != std::string_view::npos) {
          url.password = percent_encode(userinfo.substr(split + 1), Set::Userinfo);
        }
      }
      std::size_t port_colon = std::string_view::npos;
      // Colons in brackets belong to an IPv6 address; in "[::1]:8080" only the last one starts the
      // port.
      bool in_brackets = false;
      for (std::size_t i = 0; i < authority.size(); ++i) {
        if (authority[i] == '[') in_brackets = true;
        if (authority[i] == ']') in_brackets = false;
        if (authority[i] == ':' && !in_brackets) {
          port_colon = i;
          break;
        }
      }
      const std::string_view host = authority.substr(0, port_colon);
      if (port_colon != std::string_view::npos && host.empty()) return std::unexpected("empty host");
      if (special && host.empty()) return std::unexpected("empty host");
      if (const char* refused = parse_host(host, special, url)) return std::unexpected(refused);
      if (port_colon != std::string_view::npos) {
        const std::string_view digits = authority.substr(port_colon + 1);
        std::uint32_t port = 0;
        for (const char c : digits) {
          if (!is_ascii_digit(c)) return std::unexpected("invalid port number");
          port = port * 10 + static_cast<std::uint32_t>(c - '0');
          // Testing after each digit keeps port from overflowing on long input; leading zeros are
          // accepted, so "00080" is 80.
          if (port > 65535) return std::unexpected("invalid port number");
        }
        if (!digits.empty() && default_port(url.scheme) != port) {
          url.port = static_cast<std::uint16_t>(port);
        }
      }
    }
  }

  if (special) {
    for (const auto& segment : parse_path(rest, true, true)) url.path += "/" + segment;
  } else if (!rest.empty() && rest.front() == '/') {
    for (const auto& segment : parse_path(rest, false, true)) url.path += "/" + segment;
  } else if (!has_authority) {
    // In "mailto:a/../b" the rest is one opaque text, so its dots and slashes are left as they
    // are. After an authority with nothing behind it, path stays empty instead.
    url.opaque_path = true;
    url.path = percent_encode(rest, Set::C0);
  }

  if (raw_query) url.query = percent_encode(*raw_query, special ? Set::SpecialQuery : Set::Query);
  return url;
}

std::optional<Url> parse_url(std::string_view input) {
  auto url = parse_url_with_reason(input);
  if (!url) return std::nullopt;
  return std::move(*url);
}

}  // namespace tvq::common
