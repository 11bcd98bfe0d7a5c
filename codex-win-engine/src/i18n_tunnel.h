#pragma once
// The seam between the localisation proxy and its WebSocket tunnel: the
// proxy receives messages, sends binary ones and drops the tunnel; how the
// tunnel is opened (TLS to the service, or a plain WebSocket in tests) is
// the opener's business.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>

#include "codex-win-engine/src/i18n_proxy_config.h"

namespace tvq::win_engine {

// `over_budget`: the message would take the direction past its byte cap; it
// is not delivered (and not buffered beyond the cap).
enum class I18nTunnelMessageKind { text, binary, ping, pong, close, ended, over_budget };

struct I18nTunnelMessage {
  I18nTunnelMessageKind kind = I18nTunnelMessageKind::ended;
  std::string payload;
};

class I18nTunnel {
 public:
  virtual ~I18nTunnel() = default;
  // The next whole message, or `over_budget` once it holds more than
  // `budget` bytes. Ping and pong are reported (and end the tunnel) only
  // before the first message; after it the WebSocket layer answers them.
  virtual boost::asio::awaitable<std::expected<I18nTunnelMessage, boost::system::error_code>> receive(
      std::uint64_t budget) = 0;
  virtual boost::asio::awaitable<boost::system::error_code> send_binary(std::string_view bytes) = 0;
  // Closes the transport at once, without a closing handshake; pending
  // operations fail.
  virtual void drop() = 0;
};

using I18nTunnelResult = std::expected<std::unique_ptr<I18nTunnel>, boost::system::error_code>;
// Stops an opening tunnel at once: its pending operations fail, and so does
// every later step (a cancel may come between two steps, with nothing
// pending). The opener sets it while it has something to stop and clears it
// before it returns.
using I18nOpenCanceller = std::function<void()>;
// Opens the tunnel named by the configuration: connection, TLS and the
// WebSocket handshake, on the calling coroutine's executor.
using I18nTunnelOpener =
    std::function<boost::asio::awaitable<I18nTunnelResult>(const I18nProxyConfig&, I18nOpenCanceller&)>;

}  // namespace tvq::win_engine
