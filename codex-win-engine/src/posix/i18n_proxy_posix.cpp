// The localisation proxy's POSIX side: the TLS tunnel (Beast's WebSocket
// over Asio's SSL stream on OpenSSL), thread names and the listener option.

#include <pthread.h>

#include <memory>
#include <string>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include "codex-win-engine/src/i18n_proxy.h"
#include "codex-win-engine/src/i18n_tunnel_beast.h"
#include "platform/path_text.h"

namespace tvq::win_engine {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
namespace beast = boost::beast;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

using TlsTransport = ssl::stream<beast::tcp_stream>;
using TlsTunnel = BeastI18nTunnel<TlsTransport>;

bool tls_end_of_stream(const error_code& error) {
  return error == asio::error::eof || error == ssl::error::stream_truncated;
}

asio::awaitable<I18nTunnelResult> open_tls_i18n_tunnel(const I18nProxyConfig& config, I18nOpenCanceller& cancel) {
  const auto executor = co_await asio::this_coro::executor;
  const I18nTunnelAddress& address = config.tunnel;
  auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
  error_code error;
  if (config.trusted_ca_file.empty()) {
    context->set_default_verify_paths(error);
  } else {
    context->load_verify_file(platform::path_to_utf8(config.trusted_ca_file), error);
  }
  if (error) co_return std::unexpected(error);
  context->set_verify_mode(ssl::verify_peer);

  tcp::resolver resolver(executor);
  auto stream = std::make_unique<TlsTunnel::Stream>(executor, *context);
  // A cancel that comes while no step waits (the resolution done, the
  // connection not yet started) finds nothing to stop and no socket to close
  // yet, and the connection would then open one: it is kept, and each step
  // looks for it first, or a peer that never answers would hold the opening.
  bool cancelled = false;
  cancel = [&cancelled, &resolver, &stream] {
    cancelled = true;
    resolver.cancel();
    error_code ignored;
    beast::get_lowest_layer(*stream).socket().close(ignored);
  };
  const auto finish = [&cancel](I18nTunnelResult result) {
    cancel = nullptr;
    return result;
  };
  const auto cancelled_result = [] { return std::unexpected(error_code(asio::error::operation_aborted)); };
  auto [resolve_error, endpoints] = co_await resolver.async_resolve(
      address.host, std::to_string(address.port), asio::as_tuple(asio::use_awaitable));
  if (resolve_error) co_return finish(std::unexpected(resolve_error));
  if (cancelled) co_return finish(cancelled_result());
  auto [connect_error, endpoint] =
      co_await beast::get_lowest_layer(*stream).async_connect(endpoints, asio::as_tuple(asio::use_awaitable));
  if (connect_error) co_return finish(std::unexpected(connect_error));
  if (cancelled) co_return finish(cancelled_result());

  TlsTransport& transport = stream->next_layer();
  // SNI and the host-name check; the chain is checked against the roots.
  if (SSL_set_tlsext_host_name(transport.native_handle(), address.host.c_str()) != 1) {
    co_return finish(std::unexpected(error_code(static_cast<int>(ERR_get_error()), asio::error::get_ssl_category())));
  }
  transport.set_verify_callback(ssl::host_name_verification(address.host));
  auto [tls_error] = co_await transport.async_handshake(ssl::stream_base::client, asio::as_tuple(asio::use_awaitable));
  if (tls_error) co_return finish(std::unexpected(tls_error));
  if (cancelled) co_return finish(cancelled_result());
  if (const error_code upgrade = co_await i18n_websocket_handshake(*stream, address); upgrade) {
    co_return finish(std::unexpected(upgrade));
  }
  co_return finish(std::make_unique<TlsTunnel>(std::move(stream), tls_end_of_stream, std::move(context)));
}

}  // namespace

I18nTunnelOpener system_i18n_tunnel_opener() { return open_tls_i18n_tunnel; }

void name_current_thread(const std::string& name) { pthread_setname_np(pthread_self(), name.substr(0, 15).c_str()); }

bool i18n_listener_reuses_address() { return true; }

}  // namespace tvq::win_engine
