#pragma once
// Checks of the addresses users type into the settings: the custom update
// source must be a public HTTPS host named by a domain; the proxy may be
// any HTTP, HTTPS or SOCKS5 proxy, local ones included.
//
// The checks are syntactic: a public name that resolves to a private
// address passes. Downloads are verified by digest and signature anyway.

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tvq::app {

enum class CustomSourceRejection : std::uint8_t {
  NotHttps,
  LocalAddress,
  IpAddress,
  Credentials,
  MissingHost,
  Unparseable,
  Empty,
};

// Why an address is not handed to the browser.
enum class ExternalUrlRejection : std::uint8_t {
  IllegalCharacter,
  NotHttp,
  MissingHost,
};

enum class ProxyUrlRejection : std::uint8_t {
  Empty,
  Unparseable,
  UnsupportedScheme,
  MissingHost,
  Credentials,
};

// The user texts of the refusals.
std::string_view rejection_text(CustomSourceRejection rejection);
std::string_view rejection_text(ProxyUrlRejection rejection);
std::string_view rejection_text(ExternalUrlRejection rejection);

// The normalised address, or why it is refused.
std::expected<std::string, CustomSourceRejection> check_custom_source_url(std::string_view text);
std::expected<std::string, ProxyUrlRejection> check_proxy_url(std::string_view text);

// An address the page may have opened in the browser: no control or white
// space character and no backslash anywhere, the http or https scheme (any
// letter case), and an authority that is not empty once its dots are
// trimmed and names no user. The address itself goes to the browser as it is.
std::expected<void, ExternalUrlRejection> check_external_url(std::string_view url);

bool is_local_ipv4(std::uint32_t address);
bool is_local_ipv6(const std::array<std::uint16_t, 8>& address);

enum class HostNameLocality : std::uint8_t { Local, NotLocal, Missing };
HostNameLocality is_local_host_name(std::string_view name);

}  // namespace tvq::app
