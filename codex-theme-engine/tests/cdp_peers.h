#pragma once
// Scripted loopback peers for the DevTools client: a raw TCP server that
// answers one request with fixed bytes, and a WebSocket server whose replies
// a test writes per command. Each runs its own io_context on a thread of its
// own, so the client under test can run anywhere; observations wait with a
// bound. Asio only, so they run under Wine too.
// Their coroutines are in cdp_peers.cpp, compiled once for every test binary.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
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
  // A session's reader and writer outlive the call that opened it (its
  // close handshake may still be under way when a case ends). They get a
  // bounded time to end on their own before the pool stops: under Wine, a
  // pool stopped with a socket operation in flight left Asio's teardown
  // waiting without end for its completion (about one case in a hundred on
  // a loaded machine).
  ~ClientPool() {
    std::mutex mutex;
    std::condition_variable drained;
    bool joined = false;
    std::thread bound([&] {
      std::unique_lock lock(mutex);
      if (drained.wait_for(lock, std::chrono::seconds(10), [&] { return joined; })) return;
      std::fprintf(stderr, "client pool: work still running 10 s after the case; stopping it\n");
      pool_.stop();
    });
    pool_.join();  // without stop(): returns once no work is left
    {
      std::lock_guard lock(mutex);
      joined = true;
    }
    drained.notify_all();
    bound.join();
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
  ScriptedTcpPeer(std::vector<RawPiece> pieces, bool close_after);
  ~ScriptedTcpPeer() { stop(); }

  Observed<std::string> request;       // the first request head
  Observed<bool> client_closed;        // the client ended the connection

 private:
  asio::awaitable<void> serve();
  asio::awaitable<void> answer(tcp::socket socket);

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

  explicit ScriptedWsPeer(Script script, HttpScript http = {});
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
  asio::awaitable<void> serve();
  asio::awaitable<void> session(tcp::socket socket, int number);
  asio::awaitable<void> answer_http(tcp::socket& socket, std::string target);

  Script script_;
  HttpScript http_;
  std::atomic<int> http_requests_{0};
  std::mutex mutex_;
  std::map<int, std::vector<std::string>> commands_;
  std::vector<std::string> dialled_;
  std::set<int> closed_by_client_;
};

}  // namespace tvq::theme::testing
