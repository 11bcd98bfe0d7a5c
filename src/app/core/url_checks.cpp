/*
 * Decides whether an address is acceptable and, if not, gives one reason that rejection_text turns
 * into a text for the user. The custom source and proxy checks trim the text, refuse risky
 * characters, parse it and return the parser's serialised form. The external link check cuts the
 * raw string itself and returns no address. The host helpers judge a name or number as written and
 * look nothing up.
 */
#include "src/app/core/url_checks.h"

#include "common/url_parse.h"
#include "common/utf8.h"

namespace tvq::app {
namespace {

// Control characters, Unicode white space and backslashes are refused
// before parsing: the URL parser would silently drop or reinterpret them.
bool has_refused_character(std::string_view text) {
  // The validity test comes first so that the loop decodes only well-formed text. next_code_point
  // moves pos forward itself, which is why the loop has no increment.
  if (!common::is_valid_utf8(text)) return true;
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = common::next_code_point(text, pos);
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == U'\\' || common::is_unicode_whitespace(c)) {
      return true;
    }
  }
  return false;
}

bool has_credentials(const common::Url& url) { return !url.username.empty() || !url.password.empty(); }

bool in_v4(std::uint32_t address, std::uint32_t network, int prefix) {
  const std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
  return (address & mask) == network;
}

}  // namespace

// The switch has no default label, so compilers can warn when a new reason lacks a text. The
// return after it serves values outside the enum, as in the two overloads below.
std::string_view rejection_text(CustomSourceRejection rejection) {
  switch (rejection) {
    case CustomSourceRejection::NotHttps:
      return "自定义源必须是 https:// 链接";
    case CustomSourceRejection::LocalAddress:
      return "自定义源不能使用本机 / 内网地址";
    case CustomSourceRejection::IpAddress:
      return "自定义源不能直接使用 IP 地址，请用域名";
    case CustomSourceRejection::Credentials:
      return "自定义源不能包含用户名/密码";
    case CustomSourceRejection::MissingHost:
      return "自定义源缺少有效主机名";
    case CustomSourceRejection::Unparseable:
      return "无法解析该 URL";
    case CustomSourceRejection::Empty:
      return "自定义源不能为空";
  }
  return "无法解析该 URL";
}

std::string_view rejection_text(ProxyUrlRejection rejection) {
  switch (rejection) {
    case ProxyUrlRejection::Empty:
      return "代理不能为空";
    case ProxyUrlRejection::Unparseable:
      return "代理地址无法解析";
    case ProxyUrlRejection::UnsupportedScheme:
      return "代理协议必须是 http、https、socks5 或 socks5h";
    case ProxyUrlRejection::MissingHost:
      return "代理地址缺少有效主机名";
    case ProxyUrlRejection::Credentials:
      return "代理地址不能包含用户名/密码";
  }
  return "代理地址无法解析";
}

std::string_view rejection_text(ExternalUrlRejection rejection) {
  switch (rejection) {
    case ExternalUrlRejection::IllegalCharacter:
      return "链接包含非法字符";
    case ExternalUrlRejection::NotHttp:
      return "仅支持 http(s) 链接";
    case ExternalUrlRejection::MissingHost:
      return "链接缺少有效主机名";
  }
  return "仅支持 http(s) 链接";
}

// Nothing is trimmed, so a space before the address already makes it IllegalCharacter. The scheme
// is lower-cased in a copy, for the comparison only.
std::expected<void, ExternalUrlRejection> check_external_url(std::string_view url) {
  using R = ExternalUrlRejection;
  if (has_refused_character(url)) return std::unexpected(R::IllegalCharacter);
  const auto separator = url.find("://");
  if (separator == std::string_view::npos) return std::unexpected(R::NotHttp);
  const std::string scheme = common::ascii_lower(url.substr(0, separator));
  if (scheme != "http" && scheme != "https") return std::unexpected(R::NotHttp);
  std::string_view authority = url.substr(separator + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  while (authority.starts_with('.')) authority.remove_prefix(1);
  while (authority.ends_with('.')) authority.remove_suffix(1);
  if (authority.empty() || authority.find('@') != std::string_view::npos) return std::unexpected(R::MissingHost);
  return {};
}

bool is_local_ipv4(std::uint32_t a) {
  return a == 0 || in_v4(a, 0x0A000000, 8) || in_v4(a, 0x64400000, 10) ||
         in_v4(a, 0x7F000000, 8) || in_v4(a, 0xA9FE0000, 16) || in_v4(a, 0xAC100000, 12) ||
         in_v4(a, 0xC0A80000, 16) || in_v4(a, 0xC6120000, 15);
}

// Takes the eight groups in written order, first group at index 0. The masks keep the leading bits
// of the first group: 0xFD12 & 0xFE00 is 0xFC00, and 0xFEBF & 0xFFC0 is 0xFE80. IPv4-mapped
// addresses are left to the caller.
bool is_local_ipv6(const std::array<std::uint16_t, 8>& a) {
  bool zero_head = true;
  for (std::size_t i = 0; i < 7; ++i) zero_head = zero_head && a[i] == 0;
  if (zero_head && (a[7] == 0 || a[7] == 1)) return true;  // :: and ::1
  if ((a[0] & 0xFE00) == 0xFC00) return true;              // fc00::/7
  if ((a[0] & 0xFFC0) == 0xFE80) return true;              // fe80::/10
  return a[0] == 0x2001 && a[1] == 0x0DB8;                 // 2001:db8::/32
}

// Trailing dots go first, since "localhost." names the same host as "localhost"; a name of dots
// alone is Missing. The suffixes include their dot, so "printer.local" is Local but "mylocal" is
// not.
HostNameLocality is_local_host_name(std::string_view name) {
  while (!name.empty() && name.back() == '.') name.remove_suffix(1);
  if (name.empty()) return HostNameLocality::Missing;
  const std::string lower = common::ascii_lower(name);
  const std::string_view n = lower;
  if (n == "localhost" || n.ends_with(".localhost") || n.ends_with(".local") ||
      n.ends_with(".internal") || n.ends_with(".home.arpa")) {
    return HostNameLocality::Local;
  }
  return HostNameLocality::NotLocal;
}

std::expected<std::string, CustomSourceRejection> check_custom_source_url(std::string_view text) {
  using R = CustomSourceRejection;
  const std::string_view trimmed = common::trim_unicode(text);
  if (trimmed.empty()) return std::unexpected(R::Empty);
  if (has_refused_character(trimmed)) return std::unexpected(R::Unparseable);
  // The parser would skip the extra slashes and read the path as the host.
  const std::string lower = common::ascii_lower(trimmed);
  if (lower == "https://" || lower.starts_with("https:///")) return std::unexpected(R::MissingHost);

  auto url = common::parse_url(trimmed);
  if (!url) return std::unexpected(R::Unparseable);
  if (url->scheme != "https") return std::unexpected(R::NotHttps);
  if (has_credentials(*url)) return std::unexpected(R::Credentials);
  switch (url->host_kind) {
    case common::Url::HostKind::None:
    case common::Url::HostKind::Empty:
      return std::unexpected(R::MissingHost);
    case common::Url::HostKind::Ipv4:
      return std::unexpected(is_local_ipv4(url->ipv4) ? R::LocalAddress : R::IpAddress);
    case common::Url::HostKind::Ipv6: {
      const auto& a = url->ipv6;
      const bool mapped = a[0] == 0 && a[1] == 0 && a[2] == 0 && a[3] == 0 && a[4] == 0 &&
                          a[5] == 0xFFFF;
      const std::uint32_t v4 = (std::uint32_t{a[6]} << 16) | a[7];
      const bool local = (mapped && is_local_ipv4(v4)) || is_local_ipv6(a);
      return std::unexpected(local ? R::LocalAddress : R::IpAddress);
    }
    case common::Url::HostKind::Domain:
    case common::Url::HostKind::Opaque:
      switch (is_local_host_name(url->host)) {
        case HostNameLocality::Local:
          return std::unexpected(R::LocalAddress);
        case HostNameLocality::Missing:
          return std::unexpected(R::MissingHost);
        case HostNameLocality::NotLocal:
          break;
      }
      break;
  }
  // 443 is the default port of https, so dropping it gives an address with and without ":443" the
  // same stored form.
  if (url->port == 443) url->port.reset();
  return url->serialize();
}

std::expected<std::string, ProxyUrlRejection> check_proxy_url(std::string_view text) {
  using R = ProxyUrlRejection;
  const std::string_view trimmed = common::trim_unicode(text);
  if (trimmed.empty()) return std::unexpected(R::Empty);
  if (has_refused_character(trimmed)) return std::unexpected(R::Unparseable);
  auto url = common::parse_url(trimmed);
  if (!url) return std::unexpected(R::Unparseable);
  const std::string& scheme = url->scheme;
  if (scheme != "http" && scheme != "https" && scheme != "socks5" && scheme != "socks5h") {
    return std::unexpected(R::UnsupportedScheme);
  }
  if (has_credentials(*url)) return std::unexpected(R::Credentials);
  if (url->host_kind == common::Url::HostKind::None || url->host_kind == common::Url::HostKind::Empty) {
    return std::unexpected(R::MissingHost);
  }
  return url->serialize();
}

}  // namespace tvq::app
