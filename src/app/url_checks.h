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

// The normalised address, or why it is refused.
std::expected<std::string, CustomSourceRejection> check_custom_source_url(std::string_view text);
std::expected<std::string, ProxyUrlRejection> check_proxy_url(std::string_view text);

bool is_local_ipv4(std::uint32_t address);
bool is_local_ipv6(const std::array<std::uint16_t, 8>& address);

enum class HostNameLocality : std::uint8_t { Local, NotLocal, Missing };
HostNameLocality is_local_host_name(std::string_view name);

}  // namespace tvq::app
