/*
 * Provides both ends of a TLS connection on loopback. The server end builds a context from a test
 * identity and hands the tunnel service a function that does the TLS handshake on each socket it
 * is given. The client end, tls_fetch, blocks its thread: it connects, asks the proxy for a tunnel
 * if one is wanted, then speaks TLS and HTTP with the origin.
 */
#include "codex-win-engine/tests/posix/i18n_tls_fixture.h"

namespace i18n_tls_fixture {
namespace {

std::shared_ptr<ssl::context> context_for(const tvq::testing::TlsIdentity& identity) {
  auto context = std::make_shared<ssl::context>(ssl::context::tls_server);
  context->use_certificate_chain(asio::buffer(identity.certificate_pem));
  context->use_private_key(asio::buffer(identity.private_key_pem), ssl::context::pem);
  return context;
}
TunnelService<TlsTransport>::Wrap wrap_with(std::shared_ptr<ssl::context> context) {
  // The coroutine reads `context` from the lambda object, not from its own frame, so that object
  // must outlive every handshake it starts.
  return [context](tcp::socket socket) -> asio::awaitable<std::optional<TlsTransport>> {
    TlsTransport transport(beast::tcp_stream(std::move(socket)), *context);
    // as_tuple returns the error as a value, so a client that rejects the certificate yields an
    // empty optional instead of an exception.
    auto [error] = co_await transport.async_handshake(ssl::stream_base::server, asio::as_tuple(asio::use_awaitable));
    if (error) co_return std::nullopt;
    co_return std::optional<TlsTransport>(std::move(transport));
  };
}

}  // namespace

TlsTunnelService::TlsTunnelService(TunnelPlay play, const tvq::testing::TlsIdentity& identity)
    : service_(std::make_unique<TunnelService<TlsTransport>>(play, wrap_with(context_for(identity)))) {}

TlsTunnelService::~TlsTunnelService() = default;

std::string tls_fetch(const std::string& ca_pem, const std::string& host, std::optional<std::uint16_t> proxy_port,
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
  // CONNECT and its acknowledgement travel in plain text on the raw socket, so they must be
  // finished before the handshake.
  if (proxy_port) {
    const std::string connect = "CONNECT " + host + ":443 HTTP/1.1\r\n\r\n";
    asio::write(stream.next_layer(), asio::buffer(connect));
    std::string ack(we::i18n_tunnel_acknowledgement.size(), '\0');
    asio::read(stream.next_layer(), asio::buffer(ack));
    if (ack != we::i18n_tunnel_acknowledgement) throw std::runtime_error("no acknowledgement: " + ack);
  }
  // The socket was connected by address, so the name has to be given twice: here for SNI, below
  // for the certificate check.
  SSL_set_tlsext_host_name(stream.native_handle(), host.c_str());
  stream.set_verify_callback(ssl::host_name_verification(host));
  stream.handshake(ssl::stream_base::client);
  const std::string request = "GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
  asio::write(stream, asio::buffer(request));
  std::string answer;
  error_code error;
  std::vector<char> chunk(65536);
  for (;;) {
    // The request asks for Connection: close, so the end of the stream ends the body; bytes are
    // appended before the error is looked at.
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
