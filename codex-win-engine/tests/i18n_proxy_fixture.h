#pragma once
// What the localisation proxy's tests run against: the proxy itself on
// 127.0.0.1:0 inside the test (stopped with the fixture), a WebSocket tunnel
// service that plays one scripted behaviour per test and records what it
// saw, the plain-WebSocket tunnel opener behind the proxy's seam, and a raw
// TCP client that checks answers byte for byte. The service is templated on
// its transport: plain TCP everywhere, TLS where the native tests add it.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "codex-win-engine/src/i18n_proxy.h"
#include "codex-win-engine/src/i18n_tunnel_beast.h"

namespace i18n_proxy_fixture {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace http = beast::http;
using asio::ip::tcp;
using boost::system::error_code;
using namespace std::chrono_literals;
namespace we = tvq::win_engine;

// Waits up to `limit` for `done`, looking every few milliseconds; the limit
// only ends a hang (two loaded cores can hold a thread up for seconds).
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 120s) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// A context run on a thread of its own until the owner ends.
class ContextThread {
 public:
  ContextThread() : guard_(asio::make_work_guard(context_)), thread_([this] { context_.run(); }) {}
  ~ContextThread() {
    context_.stop();
    thread_.join();
  }
  ContextThread(const ContextThread&) = delete;
  ContextThread& operator=(const ContextThread&) = delete;
  asio::io_context& context() { return context_; }

 private:
  asio::io_context context_{1};
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::thread thread_;
};

// ---- the tunnel service -------------------------------------------------

enum class TunnelScript {
  ready_then_echo,       // "ready", then every binary message back
  first_upper_ready,     // "READY"
  first_binary_ready,    // "ready" as a binary message
  first_ping,            // a ping before any message
  first_close,           // a close frame
  end_at_once,           // the connection closed without a word
  silence,               // nothing at all
  text_after_ready,      // "ready", a text message, then echo
  burst_after_ready,     // "ready", then `burst` bytes in binary messages
  stall_after_ready,     // "ready", then nothing (reads what comes)
  forward_after_ready,   // "ready", then the bytes to and from 127.0.0.1:forward_port
};

struct TunnelPlay {
  TunnelScript script = TunnelScript::ready_then_echo;
  std::size_t burst = 0;            // total bytes sent by burst_after_ready
  std::size_t burst_message = 65536;  // bytes per message of the burst
  std::uint16_t forward_port = 0;
};

// What the service saw, across all its connections.
class TunnelRecord {
 public:
  void add_handshake(std::string head) { with_lock([&] { handshakes_.push_back(std::move(head)); }); }
  void add_received(std::string_view bytes) { with_lock([&] { received_.append(bytes); }); }
  void add_end(bool close_frame) {
    with_lock([&] {
      ++ended_;
      if (close_frame) ++close_frames_;
    });
  }
  std::vector<std::string> handshakes() const { return read([&] { return handshakes_; }); }
  std::string received() const { return read([&] { return received_; }); }
  int ended() const { return read([&] { return ended_; }); }
  int close_frames() const { return read([&] { return close_frames_; }); }

 private:
  template <class F>
  void with_lock(F f) {
    std::lock_guard lock(mutex_);
    f();
  }
  template <class F>
  auto read(F f) const -> decltype(f()) {
    std::lock_guard lock(mutex_);
    return f();
  }

  mutable std::mutex mutex_;
  std::vector<std::string> handshakes_;
  std::string received_;
  int ended_ = 0;
  int close_frames_ = 0;
};

template <class Transport>
asio::awaitable<void> forward_tcp_to_tunnel(tcp::socket& origin, websocket::stream<Transport>& ws) {
  std::vector<char> chunk(16384);
  for (;;) {
    auto [error, count] = co_await origin.async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
    if (error) break;
    ws.binary(true);
    auto [sent, n] = co_await ws.async_write(asio::buffer(chunk.data(), count), asio::as_tuple(asio::use_awaitable));
    if (sent) break;
  }
  error_code ignored;
  beast::get_lowest_layer(ws).socket().shutdown(tcp::socket::shutdown_both, ignored);
}

// Reads until the peer goes; binary payloads are recorded (and echoed, or
// forwarded to `origin`). Records whether a close frame ended it.
template <class Transport>
asio::awaitable<void> read_until_gone(websocket::stream<Transport>& ws, TunnelRecord& record, bool echo,
                                      tcp::socket* origin) {
  beast::flat_buffer buffer;
  for (;;) {
    buffer.clear();
    auto [error, count] = co_await ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));
    if (error) {
      record.add_end(error == websocket::error::closed);
      if (origin) {
        error_code ignored;
        origin->close(ignored);
      }
      co_return;
    }
    const std::string bytes = beast::buffers_to_string(buffer.data());
    record.add_received(bytes);
    if (origin) {
      auto [written, n] = co_await asio::async_write(*origin, asio::buffer(bytes), asio::as_tuple(asio::use_awaitable));
      if (written) continue;
    } else if (echo) {
      ws.binary(true);
      auto [sent, n] = co_await ws.async_write(asio::buffer(bytes), asio::as_tuple(asio::use_awaitable));
      if (sent) continue;
    }
  }
}

template <class Transport>
asio::awaitable<void> send_text(websocket::stream<Transport>& ws, std::string text, bool binary = false) {
  ws.binary(binary);
  co_await ws.async_write(asio::buffer(text), asio::as_tuple(asio::use_awaitable));
}

template <class Transport>
asio::awaitable<void> play(websocket::stream<Transport>& ws, TunnelPlay play, TunnelRecord& record) {
  const auto executor = co_await asio::this_coro::executor;
  switch (play.script) {
    case TunnelScript::first_upper_ready:
      co_await send_text(ws, "READY");
      break;
    case TunnelScript::first_binary_ready:
      co_await send_text(ws, "ready", true);
      break;
    case TunnelScript::first_ping:
      co_await ws.async_ping({}, asio::as_tuple(asio::use_awaitable));
      break;
    case TunnelScript::first_close:
      co_await ws.async_close(websocket::close_code::normal, asio::as_tuple(asio::use_awaitable));
      break;
    case TunnelScript::end_at_once: {
      error_code ignored;
      beast::get_lowest_layer(ws).socket().close(ignored);
      record.add_end(false);
      co_return;
    }
    case TunnelScript::silence:
      break;
    case TunnelScript::text_after_ready:
      co_await send_text(ws, "ready");
      co_await send_text(ws, "noise that must not reach the client");
      break;
    case TunnelScript::burst_after_ready: {
      co_await send_text(ws, "ready");
      std::size_t sent = 0;
      while (sent < play.burst) {
        const std::size_t size = std::min(play.burst_message, play.burst - sent);
        const std::string message(size, static_cast<char>('a' + (sent / play.burst_message) % 26));
        ws.binary(true);
        auto [error, n] = co_await ws.async_write(asio::buffer(message), asio::as_tuple(asio::use_awaitable));
        if (error) break;
        sent += size;
      }
      break;
    }
    case TunnelScript::forward_after_ready: {
      tcp::socket origin(executor);
      auto [error] = co_await origin.async_connect({asio::ip::make_address_v4("127.0.0.1"), play.forward_port},
                                                   asio::as_tuple(asio::use_awaitable));
      if (error) co_return;
      co_await send_text(ws, "ready");
      asio::co_spawn(executor, forward_tcp_to_tunnel(origin, ws), asio::detached);
      co_await read_until_gone(ws, record, false, &origin);
      // Let the forwarding branch see the closed origin before `origin` goes.
      asio::steady_timer settle(executor, 50ms);
      co_await settle.async_wait(asio::as_tuple(asio::use_awaitable));
      co_return;
    }
    case TunnelScript::ready_then_echo:
    case TunnelScript::stall_after_ready:
      co_await send_text(ws, "ready");
      break;
  }
  co_await read_until_gone(ws, record, play.script == TunnelScript::ready_then_echo ||
                                           play.script == TunnelScript::text_after_ready,
                           nullptr);
}

// Accepts the WebSocket upgrade (recording the request head) and plays.
template <class Transport>
asio::awaitable<void> serve_tunnel(websocket::stream<Transport> ws, TunnelPlay script, std::shared_ptr<TunnelRecord> record) {
  beast::flat_buffer buffer;
  http::request<http::empty_body> request;
  auto [read_error, n] = co_await http::async_read(ws.next_layer(), buffer, request, asio::as_tuple(asio::use_awaitable));
  if (read_error) co_return;
  std::ostringstream head;
  head << request.base();
  record->add_handshake(head.str());
  auto [accept_error] = co_await ws.async_accept(request, asio::as_tuple(asio::use_awaitable));
  if (accept_error) co_return;
  co_await play(ws, script, *record);
}

// The service: 127.0.0.1:0 on its own thread. `wrap` turns an accepted
// socket into the transport (and completes a TLS handshake when it has one).
template <class Transport>
class TunnelService {
 public:
  using Wrap = std::function<asio::awaitable<std::optional<Transport>>(tcp::socket)>;

  TunnelService(TunnelPlay play, Wrap wrap)
      : play_(play), wrap_(std::move(wrap)), acceptor_(runner_.context(), {asio::ip::make_address_v4("127.0.0.1"), 0}) {
    port_ = acceptor_.local_endpoint().port();
    asio::co_spawn(runner_.context(), accept_loop(), asio::detached);
  }
  std::uint16_t port() const { return port_; }
  const TunnelRecord& record() const { return *record_; }

 private:
  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [error, socket] = co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
      if (error) co_return;
      asio::co_spawn(runner_.context(), serve(std::move(socket)), asio::detached);
    }
  }
  asio::awaitable<void> serve(tcp::socket socket) {
    auto transport = co_await wrap_(std::move(socket));
    if (!transport) co_return;
    co_await serve_tunnel(websocket::stream<Transport>(std::move(*transport)), play_, record_);
  }

  TunnelPlay play_;
  Wrap wrap_;
  std::shared_ptr<TunnelRecord> record_ = std::make_shared<TunnelRecord>();
  ContextThread runner_;
  tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
};

// The plain-TCP service.
class PlainTunnelService : public TunnelService<beast::tcp_stream> {
 public:
  explicit PlainTunnelService(TunnelPlay play)
      : TunnelService(play, [](tcp::socket socket) -> asio::awaitable<std::optional<beast::tcp_stream>> {
          co_return beast::tcp_stream(std::move(socket));
        }) {}
};

// ---- the plain tunnel behind the proxy's seam ----------------------------

inline bool plain_end_of_stream(const error_code& error) { return error == asio::error::eof; }

// Opens ws://<tunnel host>:<port><path> (a loopback test service).
inline asio::awaitable<we::I18nTunnelResult> open_plain_tunnel(const we::I18nProxyConfig& config,
                                                               we::I18nOpenCanceller& cancel) {
  using Tunnel = we::BeastI18nTunnel<beast::tcp_stream>;
  const auto executor = co_await asio::this_coro::executor;
  auto stream = std::make_unique<Tunnel::Stream>(executor);
  cancel = [&stream] {
    error_code ignored;
    beast::get_lowest_layer(*stream).socket().close(ignored);
  };
  error_code error;
  const auto address = asio::ip::make_address_v4(config.tunnel.host, error);
  if (!error) {
    auto [connect_error] = co_await beast::get_lowest_layer(*stream).async_connect(
        tcp::endpoint(address, config.tunnel.port), asio::as_tuple(asio::use_awaitable));
    error = connect_error;
  }
  if (!error) error = co_await we::i18n_websocket_handshake(*stream, config.tunnel);
  cancel = nullptr;
  if (error) co_return std::unexpected(error);
  co_return std::make_unique<Tunnel>(std::move(stream), plain_end_of_stream, nullptr);
}

// ---- the proxy under test ------------------------------------------------

inline we::I18nProxyConfig small_config(std::uint16_t tunnel_port) {
  we::I18nProxyConfig config;
  config.listen_port = 0;
  config.tunnel.host = "127.0.0.1";
  config.tunnel.port = tunnel_port;
  config.tunnelled_host = "tunnel.example";
  // Limits a case meets only when it asks for them with its own short one:
  // a loaded machine must not turn a refusal into a time-out.
  config.limits.tunnel_connect = 60s;
  config.limits.readiness = 60s;
  config.limits.pump = 180s;
  return config;
}

// The proxy's accept loop on 127.0.0.1:0, on a thread of the test's; every
// connection ends with it.
class ProxyUnderTest {
 public:
  ProxyUnderTest(we::I18nProxyConfig config, we::I18nTunnelOpener opener = open_plain_tunnel)
      : acceptor_(runner_.context(), {asio::ip::make_address_v4("127.0.0.1"), 0}) {
    port_ = acceptor_.local_endpoint().port();
    auto service = std::make_shared<we::I18nProxyService>(std::move(config), std::move(opener), port_);
    asio::co_spawn(runner_.context(), we::run_i18n_proxy_server(std::move(acceptor_), std::move(service)),
                   asio::detached);
  }
  std::uint16_t port() const { return port_; }

 private:
  ContextThread runner_;
  tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
};

// ---- a raw client --------------------------------------------------------

// A blocking TCP client with bounded waits.
class RawClient {
 public:
  explicit RawClient(std::uint16_t port) : socket_(context_) {
    socket_.connect({asio::ip::make_address_v4("127.0.0.1"), port});
  }
  // False once the proxy has gone.
  bool send(std::string_view bytes) {
    error_code error;
    asio::write(socket_, asio::buffer(bytes.data(), bytes.size()), error);
    return !error;
  }
  // Sends the bytes one write each, letting each reach the proxy on its own;
  // stops when the proxy has gone.
  bool send_in_pieces(std::string_view bytes, std::size_t piece, std::chrono::milliseconds pause = 2ms) {
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
      if (!send(bytes.substr(at, piece))) return false;
      std::this_thread::sleep_for(pause);
    }
    return true;
  }
  void shutdown_sending() { socket_.shutdown(tcp::socket::shutdown_send); }
  // Everything until the proxy ends the connection (or `limit`, then
  // `closed()` is false).
  std::string read_to_end(std::chrono::milliseconds limit = 120s) { return read(std::nullopt, limit); }
  // Exactly `count` bytes, or fewer if the connection ends or `limit` passes.
  std::string read_exactly(std::size_t count, std::chrono::milliseconds limit = 120s) {
    return read(count, limit);
  }
  bool closed() const { return closed_; }

 private:
  std::string read(std::optional<std::size_t> count, std::chrono::milliseconds limit) {
    std::string out;
    std::vector<char> chunk(65536);
    bool done = false;
    std::function<void()> next = [&] {
      const std::size_t want = count ? std::min(chunk.size(), *count - out.size()) : chunk.size();
      socket_.async_read_some(asio::buffer(chunk.data(), want), [&](const error_code& error, std::size_t n) {
        out.append(chunk.data(), n);
        if (error) {
          closed_ = error != asio::error::operation_aborted;
          done = true;
        } else if (count && out.size() >= *count) {
          done = true;
        } else {
          next();
        }
      });
    };
    next();
    context_.restart();
    context_.run_for(limit);
    if (!done) {
      socket_.cancel();
      context_.restart();
      context_.run();
    }
    return out;
  }

  asio::io_context context_;
  tcp::socket socket_;
  bool closed_ = false;
};

}  // namespace i18n_proxy_fixture
