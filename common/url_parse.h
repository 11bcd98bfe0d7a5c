#pragma once
// A small URL parser following the WHATWG URL Standard for absolute URLs:
// scheme, user info, host (domains, IPv4 in every legacy form, bracketed
// IPv6, opaque hosts of non-special schemes), port, path, query and
// fragment, with the standard's serialisation. Enough to validate and
// normalise the addresses users type into the settings; it is not a general
// URL library.
//
// Not covered: internationalised domain names. A special-scheme host that is
// not ASCII after percent-decoding is refused instead of being mapped
// (users can type the "xn--" form), and "xn--" labels are not validated.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tvq::common {

struct Url {
  enum class HostKind : std::uint8_t { None, Empty, Domain, Opaque, Ipv4, Ipv6 };

  std::string scheme;  // lower-case
  std::string username;
  std::string password;
  HostKind host_kind = HostKind::None;
  std::string host;  // domain (lower-case ASCII) or opaque host text
  std::uint32_t ipv4 = 0;
  std::array<std::uint16_t, 8> ipv6{};
  std::optional<std::uint16_t> port;  // absent when it is the scheme's default
  bool opaque_path = false;
  std::string path;  // serialised: "/a/b", "" or the opaque path
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  std::string host_text() const;
  std::string serialize() const;
};

std::optional<Url> parse_url(std::string_view input);
// The same, with a short English reason for a refusal ("relative URL
// without a base", "empty host", "invalid port number", ...).
std::expected<Url, std::string> parse_url_with_reason(std::string_view input);

// The name-value pairs of a query as a form submits them: split at "&",
// empty pieces dropped, "+" read as a space, then percent-decoded. Bytes are
// kept as decoded (no UTF-8 repair).
std::vector<std::pair<std::string, std::string>> parse_form_fields(std::string_view query);

// The reverse: "name=value" pairs joined by "&", each side with a space as
// "+" and every byte outside ASCII letters, digits, "*", "-", "." and "_"
// percent-encoded (upper-case hex).
std::string serialize_form_fields(const std::vector<std::pair<std::string, std::string>>& fields);

std::string serialize_ipv4(std::uint32_t address);
std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address);
std::optional<std::uint32_t> parse_ipv4_host(std::string_view host);
std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view text);

}  // namespace tvq::common
