#pragma once
// Scripted loopback peers for the DevTools client: a raw TCP server that
// answers one request with fixed bytes, and a WebSocket server whose replies
// a test writes per command. Each runs its own io_context on a thread of its
// own, so the client under test can run anywhere; observations wait with a
// bound. Asio only, so they run under Wine too.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <nlohmann/json.hpp>

namespace tvq::theme::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
using asio::ip::tcp;
inline constexpr auto as_values = asio::as_tuple(asio::use_awaitable);

// Runs an awaitable on a small pool (as the program's workers do) and waits
// for it; a hang fails the test instead of blocking the run.
class ClientPool {
 public:
  ClientPool() : pool_(2) {}
  ~ClientPool() {
    pool_.stop();
    pool_.join();
  }
  template <class T>
  T run(asio::awaitable<T> work, std::chrono::seconds bound = std::chrono::seconds(60)) {
    auto future = asio::co_spawn(pool_, held(std::move(work)), asio::use_future);
    if (future.wait_for(bound) != std::future_status::ready) throw std::runtime_error("client did not finish");
    return *future.get();
  }
  asio::thread_pool::executor_type executor() { return pool_.get_executor(); }

 private:
  // co_spawn needs a result it can default-construct.
  template <class T>
  static asio::awaitable<std::optional<T>> held(asio::awaitable<T> work) {
    co_return co_await std::move(work);
  }
  asio::thread_pool pool_;
};

// Something a peer saw, waited for with a bound.
template <class T>
class Observed {
 public:
  void set(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
    changed_.notify_all();
  }
  std::optional<T> wait(std::chrono::milliseconds bound = std::chrono::milliseconds(10000)) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, bound, [&] { return value_.has_value(); });
    return value_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<T> value_;
};

class PeerThread {
 public:
  PeerThread() : acceptor_(context_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {}
  ~PeerThread() { stop(); }
  std::uint16_t port() const { return port_; }
  int connections() const { return connections_; }

 protected:
  void start() {
    port_ = acceptor_.local_endpoint().port();
    thread_ = std::thread([this] { context_.run(); });
  }
  void stop() {
    context_.stop();
    if (thread_.joinable()) thread_.join();
  }
  asio::io_context context_;
  tcp::acceptor acceptor_;
  std::atomic<int> connections_{0};

 private:
  std::uint16_t port_ = 0;
  std::thread thread_;
};

// Reads the request head, then writes each piece after its pause, then
// closes or holds the connection until the client ends it.
struct RawPiece {
  std::string bytes;
  std::chrono::milliseconds pause{0};
};

class ScriptedTcpPeer : public PeerThread {
 public:
  ScriptedTcpPeer(std::vector<RawPiece> pieces, bool close_after) : pieces_(std::move(pieces)), close_after_(close_after) {
    asio::co_spawn(context_, serve(), asio::detached);
    start();
  }
  ~ScriptedTcpPeer() { stop(); }

  Observed<std::string> request;       // the first request head
  Observed<bool> client_closed;        // the client ended the connection

 private:
  asio::awaitable<void> serve() {
    while (true) {
      auto [ec, socket] = co_await acceptor_.async_accept(as_values);
      if (ec) co_return;
      ++connections_;
      asio::co_spawn(context_, answer(std::move(socket)), asio::detached);
    }
  }
  asio::awaitable<void> answer(tcp::socket socket) {
    std::string head;
    auto [ec, n] = co_await asio::async_read_until(socket, asio::dynamic_buffer(head), "\r\n\r\n", as_values);
    if (ec) co_return;
    request.set(head.substr(0, n));
    for (const auto& piece : pieces_) {
      if (piece.pause.count() > 0) {
        asio::steady_timer pause(context_, piece.pause);
        co_await pause.async_wait(as_values);
      }
      auto [write_error, written] = co_await asio::async_write(socket, asio::buffer(piece.bytes), as_values);
      if (write_error) co_return;
    }
    if (close_after_) co_return;
    char sink[4096];
    while (true) {
      auto [read_error, got] = co_await socket.async_read_some(asio::buffer(sink), as_values);
      if (read_error) break;
    }
    client_closed.set(true);
  }

  std::vector<RawPiece> pieces_;
  bool close_after_;
};

// What a WebSocket peer does in answer to one command.
struct WsAction {
  enum class Kind { text, binary, close } kind = Kind::text;
  std::string payload;
};
inline WsAction ws_text(std::string text) { return {WsAction::Kind::text, std::move(text)}; }
inline WsAction ws_binary(std::string bytes) { return {WsAction::Kind::binary, std::move(bytes)}; }
inline WsAction ws_close() { return {WsAction::Kind::close, {}}; }

// A plain HTTP answer of a DevTools peer (its `/json/...` endpoints).
struct HttpAnswer {
  unsigned status = 200;
  std::string body;
  std::chrono::milliseconds delay{0};  // before the answer goes out
};

class ScriptedWsPeer : public PeerThread {
 public:
  // Connection number (from 0) and the parsed command; the actions to take.
  using Script = std::function<std::vector<WsAction>(int, const nlohmann::json&)>;
  // A request that is not a WebSocket upgrade: its target and number among
  // such requests (from 0); the answer.
  using HttpScript = std::function<HttpAnswer(const std::string&, int)>;

  explicit ScriptedWsPeer(Script script, HttpScript http = {}) : script_(std::move(script)), http_(std::move(http)) {
    asio::co_spawn(context_, serve(), asio::detached);
    start();
  }
  // The request targets of the WebSocket upgrades, in the order they came.
  std::vector<std::string> dialled() {
    std::lock_guard lock(mutex_);
    return dialled_;
  }
  int http_requests() const { return http_requests_; }
  // Whether the client sent a close frame on WebSocket session `number`.
  bool closed_by_client(int number) {
    std::lock_guard lock(mutex_);
    return closed_by_client_.contains(number);
  }
  ~ScriptedWsPeer() { stop(); }

  std::string url(const std::string& page = "P") const {
    return "ws://127.0.0.1:" + std::to_string(port()) + "/devtools/page/" + page;
  }
  // Command texts received on one connection so far.
  std::vector<std::string> commands(int connection) {
    std::lock_guard lock(mutex_);
    return commands_[connection];
  }
  Observed<std::string> handshake;  // the first upgrade request head
  Observed<bool> client_close;      // a close frame came from the client (connection 0)
  Observed<bool> ended;             // connection 0 is over

 private:
  using Socket = beast::websocket::stream<tcp::socket>;

  asio::awaitable<void> serve() {
    while (true) {
      auto [ec, socket] = co_await acceptor_.async_accept(as_values);
      if (ec) co_return;
      const int number = connections_++;
      asio::co_spawn(context_, session(Socket(std::move(socket)), number), asio::detached);
    }
  }

  asio::awaitable<void> session(Socket ws, int number) {
    beast::flat_buffer buffer;
    beast::http::request<beast::http::string_body> upgrade;
    auto [read_error, n] = co_await beast::http::async_read(ws.next_layer(), buffer, upgrade, as_values);
    if (read_error) co_return;
    if (!beast::websocket::is_upgrade(upgrade) && http_) {
      co_await answer_http(ws.next_layer(), std::string(upgrade.target()));
      co_return;
    }
    {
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
      buffer.clear();
      auto [ec, got] = co_await ws.async_read(buffer, as_values);
      if (ec) {
        if (ec == beast::websocket::error::closed) {
          if (number == 0) client_close.set(true);
          std::lock_guard lock(mutex_);
          closed_by_client_.insert(number);
        }
        break;
      }
      std::string text = beast::buffers_to_string(buffer.data());
      {
        std::lock_guard lock(mutex_);
        commands_[number].push_back(text);
      }
      bool closing = false;
      for (auto& action : script_(number, nlohmann::json::parse(text, nullptr, false))) {
        if (action.kind == WsAction::Kind::close) {
          co_await ws.async_close(beast::websocket::close_code::normal, as_values);
          closing = true;
          break;
        }
        ws.text(action.kind == WsAction::Kind::text);
        co_await ws.async_write(asio::buffer(action.payload), as_values);
      }
      if (closing) break;
    }
    if (number == 0) ended.set(true);
  }

  asio::awaitable<void> answer_http(tcp::socket& socket, std::string target) {
    const HttpAnswer answer = http_(target, http_requests_++);
    if (answer.delay.count() > 0) {
      asio::steady_timer pause(context_, answer.delay);
      co_await pause.async_wait(as_values);
    }
    const std::string reply = "HTTP/1.1 " + std::to_string(answer.status) + " X\r\nContent-Length: " +
                              std::to_string(answer.body.size()) + "\r\nConnection: close\r\n\r\n" + answer.body;
    co_await asio::async_write(socket, asio::buffer(reply), as_values);
    boost::system::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_send, ignored);
  }

  Script script_;
  HttpScript http_;
  std::atomic<int> http_requests_{0};
  std::mutex mutex_;
  std::map<int, std::vector<std::string>> commands_;
  std::vector<std::string> dialled_;
  std::set<int> closed_by_client_;
};

}  // namespace tvq::theme::testing
