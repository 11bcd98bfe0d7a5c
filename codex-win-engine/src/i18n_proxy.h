#pragma once
// The loopback localisation proxy: one listening socket, a thread of its own
// running a single-threaded Asio context, and one coroutine per connection.
// A connection asks for the PAC file (answered, closed), for a CONNECT to
// the one tunnelled host (carried unchanged over a WebSocket tunnel), or for
// anything else (refused). Log target codex_win_engine::i18n_proxy.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "codex-win-engine/src/i18n_proxy_config.h"
#include "codex-win-engine/src/i18n_proxy_state.h"
#include "codex-win-engine/src/i18n_tunnel.h"

namespace tvq::win_engine {

inline constexpr std::string_view i18n_proxy_log_target = "codex_win_engine::i18n_proxy";
inline constexpr std::string_view i18n_proxy_thread_name = "zorv-i18n-proxy";

// What every connection of one proxy shares.
struct I18nProxyService {
  I18nProxyConfig config;
  I18nTunnelOpener open_tunnel;
  // The port the proxy listens on, written into the PAC file.
  std::uint16_t port = 0;
};

// The accept loop: one detached coroutine per accepted connection; after a
// failed accept it waits about 100 ms before the next one.
boost::asio::awaitable<void> run_i18n_proxy_server(boost::asio::ip::tcp::acceptor acceptor,
                                                   std::shared_ptr<const I18nProxyService> service);

// One connection, from its request head to its end; failures are logged at
// debug level and never leave it.
boost::asio::awaitable<void> handle_i18n_proxy_connection(boost::asio::ip::tcp::socket client,
                                                          boost::asio::ip::tcp::endpoint peer,
                                                          std::shared_ptr<const I18nProxyService> service);

// Binds the configured address and port (no fallback), starts the detached
// proxy thread and answers the port. Nothing is logged on failure; an
// invalid tunnelled host or a missing tunnel opener answer "not listening".
I18nProxyState start_i18n_proxy(const I18nProxyConfig& config, I18nTunnelOpener open_tunnel);

// This system's tunnel: Beast's WebSocket over Asio's SSL stream checked
// against the system's roots (or the configured CA file). Empty where this
// build has no TLS stream for it.
I18nTunnelOpener system_i18n_tunnel_opener();

// Names the calling thread (at most 15 characters on Linux).
void name_current_thread(const std::string& name);

// Whether the listener sets SO_REUSEADDR: on POSIX it only lets a restarted
// program bind over old connections' TIME_WAIT; on Windows it would let
// another socket take the port, so it stays off there.
bool i18n_listener_reuses_address();

}  // namespace tvq::win_engine
