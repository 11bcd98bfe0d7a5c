// The peers' coroutines are compiled here once: Beast's WebSocket server
// over Asio is among the heaviest code a test batch instantiates, and every
// batch of the engine's and the app's tests that includes the peers paid
// for it again.

#include "codex-theme-engine/tests/cdp_peers.h"

namespace tvq::theme::testing {

ScriptedTcpPeer::ScriptedTcpPeer(std::vector<RawPiece> pieces, bool close_after)
    : pieces_(std::move(pieces)), close_after_(close_after) {
  // The accept loop is queued before start() launches the thread, because io_context::run()
  // returns at once when it has no work.
  asio::co_spawn(context_, serve(), asio::detached);
  start();
}

asio::awaitable<void> ScriptedTcpPeer::serve() {
  while (true) {
    auto [ec, socket] = co_await acceptor_.async_accept(as_values);
    if (ec) co_return;
    ++connections_;
    // Each connection gets its own coroutine, so one that is held open doesn't keep the next
    // client from being accepted.
    asio::co_spawn(context_, answer(std::move(socket)), asio::detached);
  }
}

asio::awaitable<void> ScriptedTcpPeer::answer(tcp::socket socket) {
  std::string head;
  auto [ec, n] = co_await asio::async_read_until(socket, asio::dynamic_buffer(head), "\r\n\r\n", as_values);
  if (ec) co_return;
  // The read may take in bytes past the blank line; n ends with the terminator, so the cut drops
  // them. A later connection's head replaces this one.
  request.set(head.substr(0, n));
  for (const auto& piece : pieces_) {
    if (piece.pause.count() > 0) {
      asio::steady_timer pause(context_, piece.pause);
      co_await pause.async_wait(as_values);
    }
    auto [write_error, written] = co_await asio::async_write(socket, asio::buffer(piece.bytes), as_values);
    if (write_error) co_return;
  }
  // Returning destroys the socket, which closes it. client_closed stays unset on this path.
  if (close_after_) co_return;
  char sink[4096];
  // Asio reports end of stream as an error, so the loop discards input until the client closes or
  // resets the connection.
  while (true) {
    auto [read_error, got] = co_await socket.async_read_some(asio::buffer(sink), as_values);
    if (read_error) break;
  }
  client_closed.set(true);
}

ScriptedWsPeer::ScriptedWsPeer(Script script, HttpScript http) : script_(std::move(script)), http_(std::move(http)) {
  asio::co_spawn(context_, serve(), asio::detached);
  start();
}

asio::awaitable<void> ScriptedWsPeer::serve() {
  while (true) {
    auto [ec, socket] = co_await acceptor_.async_accept(as_values);
    if (ec) co_return;
    const int number = connections_++;
    asio::co_spawn(context_, session(std::move(socket), number), asio::detached);
  }
}

asio::awaitable<void> ScriptedWsPeer::session(tcp::socket socket, int number) {
  beast::websocket::stream<tcp::socket> ws(std::move(socket));
  beast::flat_buffer buffer;
  beast::http::request<beast::http::string_body> upgrade;
  // The request is read here, not by the WebSocket stream, so that plain GETs can be told apart
  // and the target recorded; async_accept then gets the parsed request.
  auto [read_error, n] = co_await beast::http::async_read(ws.next_layer(), buffer, upgrade, as_values);
  if (read_error) co_return;
  if (!beast::websocket::is_upgrade(upgrade) && http_) {
    co_await answer_http(ws.next_layer(), std::string(upgrade.target()));
    co_return;
  }
  {
    // The test's thread reads these members through the accessors. The lock ends before the next
    // co_await, so it is never held across a suspension.
    std::lock_guard lock(mutex_);
    // With HTTP answers in the mix, WebSocket sessions are numbered on
    // their own.
    if (http_) number = static_cast<int>(dialled_.size());
    dialled_.push_back(std::string(upgrade.target()));
  }
  if (number == 0) {
    std::ostringstream head;
    head << upgrade.base();
    handshake.set(head.str());
  }
  ws.read_message_max(64 * 1024 * 1024);
  auto [accept_error] = co_await ws.async_accept(upgrade, as_values);
  if (accept_error) co_return;
  while (true) {
    // async_read appends to the buffer, so an old command would otherwise run into the next.
    buffer.clear();
    auto [ec, got] = co_await ws.async_read(buffer, as_values);
    if (ec) {
      // This error means the client sent a close frame. A connection that simply drops gives
      // another error and isn't recorded.
      if (ec == beast::websocket::error::closed) {
        if (number == 0) client_close.set(true);
        std::lock_guard lock(mutex_);
        closed_by_client_.insert(number);
      }
      break;
    }
    std::string text = beast::buffers_to_string(buffer.data());
    {
      // The command is stored before its reply goes out, so a client that has the reply can count
      // on finding it in commands().
      std::lock_guard lock(mutex_);
      commands_[number].push_back(text);
    }
    bool closing = false;
    // Parsing with exceptions off hands the script a discarded value for bad JSON instead of
    // throwing inside the coroutine.
    for (auto& action : script_(number, nlohmann::json::parse(text, nullptr, false))) {
      if (action.kind == WsAction::Kind::close) {
        co_await ws.async_close(beast::websocket::close_code::normal, as_values);
        closing = true;
        // Actions listed after a close are dropped.
        break;
      }
      // The frame type applies to the next write, so it must be set first.
      ws.text(action.kind == WsAction::Kind::text);
      co_await ws.async_write(asio::buffer(action.payload), as_values);
    }
    if (closing) break;
  }
  if (number == 0) ended.set(true);
}

asio::awaitable<void> ScriptedWsPeer::answer_http(tcp::socket& socket, std::string target) {
  const HttpAnswer answer = http_(target, http_requests_++);
  if (answer.delay.count() > 0) {
    asio::steady_timer pause(context_, answer.delay);
    co_await pause.async_wait(as_values);
  }
  const std::string reply = "HTTP/1.1 " + std::to_string(answer.status) + " X\r\nContent-Length: " +
                            std::to_string(answer.body.size()) + "\r\nConnection: close\r\n\r\n" + answer.body;
  co_await asio::async_write(socket, asio::buffer(reply), as_values);
  boost::system::error_code ignored;
  // Ends the sending side once the reply is out; an error is ignored, since the client may already
  // have gone.
  socket.shutdown(tcp::socket::shutdown_send, ignored);
}

}  // namespace tvq::theme::testing
