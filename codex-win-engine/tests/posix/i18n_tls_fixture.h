#pragma once
// The localisation tunnel service over TLS (the CA's server identity), and
// a TLS client that fetches from the tunnelled host through the proxy or
// directly: for the TLS tests, the load test and the benchmark.

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <openssl/ssl.h>

#include "codex-win-engine/src/i18n_proxy_answers.h"
#include "codex-win-engine/tests/i18n_proxy_fixture.h"
#include "testing/net/test_ca.h"

namespace i18n_tls_fixture {

using namespace i18n_proxy_fixture;
namespace ssl = asio::ssl;
using TlsTransport = ssl::stream<beast::tcp_stream>;

// The tunnel service over TLS with the CA's server identity.
class TlsTunnelService : public TunnelService<TlsTransport> {
 public:
  TlsTunnelService(TunnelPlay play, const tvq::testing::TlsIdentity& identity)
      : TunnelService(play, wrap_with(context_for(identity))) {}

 private:
  static std::shared_ptr<ssl::context> context_for(const tvq::testing::TlsIdentity& identity) {
    auto context = std::make_shared<ssl::context>(ssl::context::tls_server);
    context->use_certificate_chain(asio::buffer(identity.certificate_pem));
    context->use_private_key(asio::buffer(identity.private_key_pem), ssl::context::pem);
    return context;
  }
  static Wrap wrap_with(std::shared_ptr<ssl::context> context) {
    return [context](tcp::socket socket) -> asio::awaitable<std::optional<TlsTransport>> {
      TlsTransport transport(beast::tcp_stream(std::move(socket)), *context);
      auto [error] = co_await transport.async_handshake(ssl::stream_base::server, asio::as_tuple(asio::use_awaitable));
      if (error) co_return std::nullopt;
      co_return std::optional<TlsTransport>(std::move(transport));
    };
  }
};

// GET `path` from the tunnelled host over TLS checked against `ca_pem`:
// through the proxy's CONNECT when `proxy_port` is set, else straight to
// `origin_port`. Answers the body; throws on any failure.
inline std::string tls_fetch(const std::string& ca_pem, const std::string& host, std::optional<std::uint16_t> proxy_port,
                             std::uint16_t origin_port, const std::string& path) {
  asio::io_context context;
  ssl::context tls(ssl::context::tls_client);
  tls.add_certificate_authority(asio::buffer(ca_pem));
  tls.set_verify_mode(ssl::verify_peer);
  ssl::stream<tcp::socket> stream(context, tls);
// GCC 12 at -O2 reads a disengaged optional's payload in value_or as used uninitialized (a false positive).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
  stream.next_layer().connect({asio::ip::make_address_v4("127.0.0.1"), proxy_port.value_or(origin_port)});
#pragma GCC diagnostic pop
  if (proxy_port) {
    const std::string connect = "CONNECT " + host + ":443 HTTP/1.1\r\n\r\n";
    asio::write(stream.next_layer(), asio::buffer(connect));
    std::string ack(we::i18n_tunnel_acknowledgement.size(), '\0');
    asio::read(stream.next_layer(), asio::buffer(ack));
    if (ack != we::i18n_tunnel_acknowledgement) throw std::runtime_error("no acknowledgement: " + ack);
  }
  SSL_set_tlsext_host_name(stream.native_handle(), host.c_str());
  stream.set_verify_callback(ssl::host_name_verification(host));
  stream.handshake(ssl::stream_base::client);
  const std::string request = "GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
  asio::write(stream, asio::buffer(request));
  std::string answer;
  error_code error;
  std::vector<char> chunk(65536);
  for (;;) {
    const std::size_t n = stream.read_some(asio::buffer(chunk), error);
    answer.append(chunk.data(), n);
    if (error) break;
  }
  if (error != asio::error::eof && error != ssl::error::stream_truncated) throw boost::system::system_error(error);
  const auto body = answer.find("\r\n\r\n");
  if (!answer.starts_with("HTTP/1.1 200") || body == std::string::npos) throw std::runtime_error("bad answer");
  return answer.substr(body + 4);
}

}  // namespace i18n_tls_fixture
