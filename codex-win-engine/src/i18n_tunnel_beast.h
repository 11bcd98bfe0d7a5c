#pragma once
// The tunnel seam over Beast's WebSocket stream, for any transport below it
// (Asio's SSL stream in the program, plain TCP in tests).

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "codex-win-engine/src/i18n_tunnel.h"

namespace tvq::win_engine {

// The opening handshake with only the headers it needs (Beast would add a
// User-Agent), on a stream whose transport is already connected.
template <class Stream>
boost::asio::awaitable<boost::system::error_code> i18n_websocket_handshake(Stream& stream,
                                                                           const I18nTunnelAddress& address) {
  namespace asio = boost::asio;
  namespace websocket = boost::beast::websocket;
  stream.set_option(websocket::stream_base::decorator(
      [](websocket::request_type& request) { request.erase(boost::beast::http::field::user_agent); }));
  const std::string host =
      address.port == 443 ? address.host : address.host + ":" + std::to_string(address.port);
  auto [error] = co_await stream.async_handshake(host, address.path, asio::as_tuple(asio::use_awaitable));
  co_return error;
}

template <class NextLayer>
class BeastI18nTunnel final : public I18nTunnel {
 public:
  using Stream = boost::beast::websocket::stream<NextLayer>;
  using EndOfStream = bool (*)(const boost::system::error_code&);

  // `keep_alive` holds what the stream refers to (a TLS context).
  BeastI18nTunnel(std::unique_ptr<Stream> stream, EndOfStream is_end_of_stream, std::shared_ptr<void> keep_alive)
      : keep_alive_(std::move(keep_alive)), stream_(std::move(stream)), is_end_of_stream_(is_end_of_stream) {
    namespace websocket = boost::beast::websocket;
    // The byte cap per direction is enforced by `receive` while a message
    // arrives; Beast's own limit would answer with a close frame.
    stream_->read_message_max(0);
    stream_->binary(true);
    stream_->control_callback([this](websocket::frame_type kind, boost::beast::string_view) {
      if (first_message_seen_ || early_control_ || kind == websocket::frame_type::close) return;
      early_control_ = kind == websocket::frame_type::ping ? I18nTunnelMessageKind::ping : I18nTunnelMessageKind::pong;
      drop();
    });
  }

  boost::asio::awaitable<std::expected<I18nTunnelMessage, boost::system::error_code>> receive(
      std::uint64_t budget) override {
    namespace asio = boost::asio;
    buffer_.clear();
    for (;;) {
      auto [error, count] = co_await stream_->async_read_some(buffer_, read_piece, asio::as_tuple(asio::use_awaitable));
      if (early_control_) co_return I18nTunnelMessage{*early_control_, {}};
      if (error == boost::beast::websocket::error::closed) co_return I18nTunnelMessage{I18nTunnelMessageKind::close, {}};
      if (error && is_end_of_stream_(error)) co_return I18nTunnelMessage{I18nTunnelMessageKind::ended, {}};
      if (error) co_return std::unexpected(error);
      if (buffer_.size() > budget) co_return I18nTunnelMessage{I18nTunnelMessageKind::over_budget, {}};
      if (stream_->is_message_done()) break;
    }
    first_message_seen_ = true;
    const auto kind = stream_->got_text() ? I18nTunnelMessageKind::text : I18nTunnelMessageKind::binary;
    co_return I18nTunnelMessage{kind, boost::beast::buffers_to_string(buffer_.data())};
  }

  boost::asio::awaitable<boost::system::error_code> send_binary(std::string_view bytes) override {
    namespace asio = boost::asio;
    auto [error, count] =
        co_await stream_->async_write(asio::buffer(bytes.data(), bytes.size()), asio::as_tuple(asio::use_awaitable));
    co_return error;
  }

  void drop() override {
    boost::system::error_code ignored;
    auto& socket = boost::beast::get_lowest_layer(*stream_).socket();
    socket.shutdown(boost::asio::socket_base::shutdown_both, ignored);
    socket.close(ignored);
  }

 private:
  static constexpr std::size_t read_piece = 65536;
  // Declared before the stream, so it outlives it.
  std::shared_ptr<void> keep_alive_;
  std::unique_ptr<Stream> stream_;
  EndOfStream is_end_of_stream_;
  boost::beast::flat_buffer buffer_;
  bool first_message_seen_ = false;
  std::optional<I18nTunnelMessageKind> early_control_;
};

}  // namespace tvq::win_engine
