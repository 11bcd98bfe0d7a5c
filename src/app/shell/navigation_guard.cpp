/*
 * Decides whether the web view may follow a URL by splitting it into scheme, host, credentials and
 * port and comparing these with the app's own. parse_origin does the splitting for both the
 * decision and the log text, and a URL it cannot parse is blocked. New-window requests skip the
 * comparison and are refused outright. Nothing is kept between calls.
 */
#include "src/app/shell/navigation_guard.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>

#include "logging/log.h"
#include "records/debug_text.h"

namespace tvq::app {
namespace {

constexpr std::string_view navigation_guard_log = "zorv_tessarin_lib";

struct Origin {
  std::string scheme;  // lower case
  std::string host;    // lower case, brackets kept for IPv6
  bool credentials = false;
  // Stays true beside an empty port when the number is bad, so "localhost:99999" is not mistaken
  // for a URL without a port.
  bool port_written = false;
  std::optional<unsigned> port;  // none when written but not a valid port
};

std::string lower(std::string_view text) {
  std::string out(text);
  // The lambda takes unsigned char because std::tolower is undefined for negative char values.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool valid_scheme(std::string_view scheme) {
  if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme[0]))) return false;
  return std::all_of(scheme.begin(), scheme.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '+' || c == '-' || c == '.';
  });
}

// Splits scheme and authority; URLs without an authority ("about:blank",
// "data:...") get an empty host.
std::optional<Origin> parse_origin(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || !valid_scheme(url.substr(0, colon))) return std::nullopt;
  Origin origin;
  origin.scheme = lower(url.substr(0, colon));
  auto rest = url.substr(colon + 1);
  if (!rest.starts_with("//")) return origin;
  rest.remove_prefix(2);
  // A backslash ends the authority too, as browsers read it as a slash in http URLs: in
  // "//localhost\@b" the host is localhost, not b.
  auto authority = rest.substr(0, rest.find_first_of("/?#\\"));
  // The last '@' counts, so only what follows it can be the host.
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    origin.credentials = true;
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority;
  std::string_view port;
  // An IPv6 host has colons of its own, so the port is looked for only behind the closing bracket.
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    auto after = authority.substr(close + 1);
    if (after.starts_with(':')) {
      origin.port_written = true;
      port = after.substr(1);
    } else if (!after.empty()) {
      return std::nullopt;
    }
  } else if (const auto sep = authority.rfind(':'); sep != std::string_view::npos) {
    host = authority.substr(0, sep);
    origin.port_written = true;
    port = authority.substr(sep + 1);
  }
  origin.host = lower(host);
  if (origin.port_written && !port.empty()) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    // The whole text must be a number in range: "80x" stops early and 70000 is too large, and both
    // leave the port empty.
    if (ec == std::errc() && end == port.data() + port.size() && value <= 65535) origin.port = value;
  } else if (origin.port_written) {
    origin.port_written = false;  // "host:" means the default port
  }
  return origin;
}

std::optional<unsigned> default_port(std::string_view scheme) {
  if (scheme == "http") return 80;
  if (scheme == "https") return 443;
  return std::nullopt;
}

void log_blocked(std::string_view what, std::string_view url) {
  // Only scheme and host are logged; path, query and credentials stay out of the line.
  const auto origin = parse_origin(url);
  const std::string scheme = origin ? origin->scheme : std::string("<none>");
  const std::string host = origin && !origin->host.empty() ? origin->host : std::string("<none>");
  // The URL is the page's: written out so it cannot break the log line.
  TVQ_WARN(navigation_guard_log, "blocked {} scheme={} host={}", what, records::escaped_controls(scheme),
           records::escaped_controls(host));
}

}  // namespace

bool is_app_navigation_host(std::string_view url, std::string_view scheme, std::string_view host) {
  const auto origin = parse_origin(url);
  // Whole hosts are compared, so "localhost.b" does not pass for "localhost".
  if (!origin || origin->scheme != lower(scheme) || origin->host != lower(host)) return false;
  if (origin->credentials) return false;
  if (!origin->port_written) return true;
  const auto expected = default_port(origin->scheme);
  // A written port must have parsed and equal the default: for http, ":80" passes and ":8080" does
  // not.
  return origin->port && expected && *origin->port == *expected;
}

NavigationVerdict guard_top_level_navigation(std::string_view url, std::string_view scheme,
                                             std::string_view host) {
  if (is_app_navigation_host(url, scheme, host)) return NavigationVerdict::Allow;
  log_blocked("top-level webview navigation", url);
  return NavigationVerdict::Block;
}

NavigationVerdict guard_new_window_request(std::string_view url) {
  log_blocked("webview new-window request", url);
  return NavigationVerdict::Block;
}

}  // namespace tvq::app
