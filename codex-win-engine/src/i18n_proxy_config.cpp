#include "codex-win-engine/src/i18n_proxy_config.h"

#include <algorithm>

#include "codex-win-engine/src/i18n_hosts.h"

namespace tvq::win_engine {

I18nProxyConfig default_i18n_proxy_config() {
  I18nProxyConfig config;
  config.tunnel.host = std::string(i18n_tunnel_host);
  config.tunnelled_host = std::string(i18n_tunnelled_host);
  return config;
}

bool is_valid_tunnelled_host(std::string_view host) {
  return host.size() == 14 && std::ranges::all_of(host, [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
         });
}

std::string i18n_connect_target(const I18nProxyConfig& config) { return config.tunnelled_host + ":443"; }

}  // namespace tvq::win_engine
