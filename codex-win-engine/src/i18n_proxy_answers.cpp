#include "codex-win-engine/src/i18n_proxy_answers.h"

#include <fmt/format.h>

namespace tvq::win_engine {

std::string i18n_pac_body(std::string_view tunnelled_host, std::uint16_t port) {
  std::string host(tunnelled_host);
  for (char& c : host) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return fmt::format(
      "function FindProxyForURL(url, host) {{ if (host.toLowerCase() === \"{}\") return \"PROXY 127.0.0.1:{}; "
      "DIRECT\"; return \"DIRECT\"; }}",
      host, port);
}

std::string i18n_pac_answer(std::string_view tunnelled_host, std::uint16_t port) {
  const std::string body = i18n_pac_body(tunnelled_host, port);
  return fmt::format(
      "HTTP/1.1 200 OK\r\nContent-Type: application/x-ns-proxy-autoconfig\r\nContent-Length: {}\r\n"
      "Cache-Control: no-store\r\nConnection: close\r\n\r\n{}",
      body.size(), body);
}

bool I18nRequestHead::append(std::string_view chunk) {
  bytes_.append(chunk);
  return bytes_.size() >= 4 && bytes_.find("\r\n\r\n") != std::string::npos;
}

}  // namespace tvq::win_engine
