#pragma once
// Everything the localisation proxy is told: where it listens, where its
// WebSocket tunnel goes, the one host it tunnels and every limit. The
// program's value listens on 127.0.0.1:19443 and names the build's hosts;
// tests pass their own (port 0, a loopback tunnel, small limits).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace tvq::win_engine {

struct I18nProxyLimits {
  std::size_t head_read_size = 1024;
  // Buffered head bytes without a terminator before the next read is refused.
  std::size_t head_limit = 16384;
  std::chrono::milliseconds tunnel_connect = std::chrono::seconds(300);
  std::chrono::milliseconds readiness = std::chrono::seconds(10);
  std::chrono::milliseconds pump = std::chrono::seconds(300);
  std::size_t pump_read_size = 16384;
  // Bytes per direction of one tunnel.
  std::uint64_t byte_cap = 16'777'216;
};

struct I18nTunnelAddress {
  std::string host;
  std::uint16_t port = 443;
  std::string path = "/i18n-tunnel";
};

// The program's port unless a test run moves it (see the service addresses).
inline constexpr std::uint16_t built_in_i18n_proxy_port = 19443;

struct I18nProxyConfig {
  std::string listen_address = "127.0.0.1";
  std::uint16_t listen_port = built_in_i18n_proxy_port;
  I18nTunnelAddress tunnel;
  // Written into the PAC file and matched by CONNECT (with ":443").
  std::string tunnelled_host;
  // Empty: the tunnel's certificate is checked against the system's roots;
  // otherwise against the certificates of this PEM file only.
  std::filesystem::path trusted_ca_file;
  I18nProxyLimits limits;
};

// 127.0.0.1:19443, the tunnel at wss://<tunnel host>/i18n-tunnel, the
// build's tunnelled host, the system's roots and the fixed limits.
I18nProxyConfig default_i18n_proxy_config();

// 14 characters of a-z, 0-9, '.' and '-': the name goes into JavaScript and
// the CONNECT target is compared as 18 characters.
bool is_valid_tunnelled_host(std::string_view host);

// "<tunnelled host>:443".
std::string i18n_connect_target(const I18nProxyConfig& config);

}  // namespace tvq::win_engine
