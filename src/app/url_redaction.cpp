#include "src/app/url_redaction.h"

#include <fmt/format.h>

#include <cstdint>
#include <optional>

#include "common/url_parse.h"

namespace tvq::app {
namespace {

// The parser drops a port equal to the scheme's default, so the text is
// read again for it: the authority ends at the first "/", "?", "#" (or "\"
// for the special schemes, which the parser treats as "/").
std::optional<std::string> explicit_port(std::string_view text) {
  const auto scheme_end = text.find(':');
  if (scheme_end == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(scheme_end + 1);
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  const auto authority_end = rest.find_first_of("/?#\\");
  std::string_view authority = rest.substr(0, authority_end);
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  const auto bracket = authority.rfind(']');
  const auto colon = authority.rfind(':');
  if (colon == std::string_view::npos || (bracket != std::string_view::npos && colon < bracket)) {
    return std::nullopt;
  }
  std::string_view digits = authority.substr(colon + 1);
  if (digits.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) return std::nullopt;
  }
  return std::to_string(value);
}

}  // namespace

std::string redact_url(std::string_view url) {
  const auto parsed = common::parse_url(url);
  if (!parsed || parsed->host_kind == common::Url::HostKind::None || parsed->host_kind == common::Url::HostKind::Empty) {
    return std::string(invalid_url_marker);
  }
  std::string out = parsed->scheme + "://" + parsed->host_text();
  if (parsed->port) {
    // Not `":" + std::to_string(...)`: GCC 12 at -O3 takes that form for an
    // overflow (-Wstringop-overflow false alarm).
    out += fmt::format(":{}", *parsed->port);
  } else if (auto port = explicit_port(url)) {
    out += ":" + *port;
  }
  return out;
}

}  // namespace tvq::app
