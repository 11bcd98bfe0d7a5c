#pragma once
// A tiny HTTP/1.1 server on 127.0.0.1 for tests of network code: one request
// per connection, each connection on a thread of its own. It records what it
// was asked and answers through a handler; it also serves as a plain HTTP
// proxy (absolute-form targets reach the handler unchanged). The transport
// is plain TCP unless one is given (testing/net/ adds TLS over the same
// listener). Every wait is bounded and the destructor stops at once.
//
// It keeps every connection a test makes on a loaded machine: the whole
// backlog the system allows (a burst of clients is queued, not refused),
// and a client gets `client_deadline` to complete its handshake and send its
// request. A connection that still fails is a test failure to find.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <set>
#include <utility>
#include <vector>

#include "testing/loopback_socket.h"

namespace tvq::testing {

// How long a client may take to connect, complete a TLS handshake and send
// its request head and body, and how long a send may stall while the client
// reads: far past what a quiet machine needs, since two loaded cores may
// leave a client unscheduled for seconds.
inline constexpr std::chrono::seconds client_deadline{60};

struct HttpRequest {
  std::string method;
  std::string target;  // "/path" or, through a proxy, "http://host:port/path"
  std::string head;    // the whole request head
  std::string body;    // as many bytes as its Content-Length announced

  // A header's value (name without regard to ASCII case), trimmed.
  std::optional<std::string> header(std::string_view name) const {
    std::size_t line_start = head.find("\r\n");
    while (line_start != std::string::npos) {
      line_start += 2;
      const auto line_end = head.find("\r\n", line_start);
      const std::string_view line =
          std::string_view(head).substr(line_start, line_end == std::string::npos ? std::string::npos
                                                                                   : line_end - line_start);
      const auto colon = line.find(':');
      if (colon != std::string_view::npos && colon == name.size() && equal_ascii_case(line.substr(0, colon), name)) {
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
        return std::string(value);
      }
      line_start = line_end;
    }
    return std::nullopt;
  }
  std::optional<std::string> range() const { return header("Range"); }

 private:
  static bool equal_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
      if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
  }
};

struct HttpReply {
  int status = 200;
  std::string body;
  // The body starts only after this pause (deadline tests).
  std::chrono::milliseconds delay{0};
  // Further header lines, without their line end ("Content-Range: ...").
  std::vector<std::string> headers{};
  // Large bodies are shared, not copied; when set, the bytes from
  // `shared_offset` on are sent instead of `body`.
  std::shared_ptr<const std::string> shared_body{};
  std::uint64_t shared_offset = 0;
  // Announced instead of the body's real length.
  std::optional<std::uint64_t> content_length{};
  // Sent with "Transfer-Encoding: chunked" and no length at all (pacing
  // and drop do not apply; a stall holds the body unfinished).
  bool chunked = false;
  // Pacing: `chunk` bytes, then `chunk_pause`, and so on.
  std::size_t chunk = 0;
  std::chrono::milliseconds chunk_pause{0};
  // After this many body bytes: close the connection (drop), or send
  // nothing more until the client goes away (stall).
  std::optional<std::uint64_t> drop_after{};
  std::optional<std::uint64_t> stall_after{};
  // While this reads true, nothing follows the piece just sent: a transfer
  // a test keeps running for exactly as long as it needs, however loaded
  // the machine (a pace alone can finish early).
  std::shared_ptr<const std::atomic<bool>> hold{};
};

// One accepted connection, plain or wrapped (TLS).
class HttpConnection {
 public:
  virtual ~HttpConnection() = default;
  // Waits up to `ms` for bytes; false on timeout.
  virtual bool wait_readable(int ms) = 0;
  // Reads some bytes; 0 at the peer's end, negative on failure.
  virtual long receive(char* buffer, std::size_t size) = 0;
  virtual bool send_all(std::string_view bytes) = 0;
};

class PlainHttpConnection final : public HttpConnection {
 public:
  explicit PlainHttpConnection(loopback_socket::Socket socket) : socket_(socket) {}
  bool wait_readable(int ms) override { return loopback_socket::wait_readable(socket_, ms); }
  long receive(char* buffer, std::size_t size) override { return loopback_socket::receive(socket_, buffer, size); }
  bool send_all(std::string_view bytes) override { return loopback_socket::send_all(socket_, bytes); }

 private:
  loopback_socket::Socket socket_;
};

class LoopbackHttpServer {
 public:
  using Handler = std::function<HttpReply(const HttpRequest&)>;
  // Wraps an accepted socket (which the server closes afterwards); nothing
  // refuses the connection (a failed TLS handshake).
  using Transport = std::function<std::unique_ptr<HttpConnection>(loopback_socket::Socket)>;

  explicit LoopbackHttpServer(Handler handler, Transport transport = {}, std::string scheme = "http")
      : handler_(std::move(handler)), transport_(std::move(transport)), scheme_(std::move(scheme)) {
    listener_ = loopback_socket::listen_any_port(listening_port_);
    if (listener_ == loopback_socket::none) throw std::runtime_error("listen on 127.0.0.1");
    port_ = listening_port_;
    thread_ = std::thread([this] { serve(); });
  }

  virtual ~LoopbackHttpServer() {
    stop_ = true;
    thread_.join();
    std::vector<std::thread> workers;
    {
      std::lock_guard lock(mutex_);
      workers.swap(workers_);
      // A worker blocked in a handshake or a send returns at once.
      for (const auto socket : open_) loopback_socket::shut_down(socket);
    }
    for (auto& worker : workers) worker.join();
    loopback_socket::close(listener_);
  }
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string origin() const { return scheme_ + "://127.0.0.1:" + std::to_string(port_); }
  std::string url(std::string_view path) const { return origin() + std::string(path); }

  std::vector<HttpRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::size_t connections() const { return connections_.load(); }
  // Requests whose target ends with `suffix`.
  std::size_t count(std::string_view suffix) const {
    std::size_t n = 0;
    for (const auto& request : requests()) n += request.target.ends_with(suffix) ? 1 : 0;
    return n;
  }

 protected:
  // Where the server itself listens, when clients reach it through a
  // front that listens elsewhere (advertise()).
  std::uint16_t listening_port() const { return listening_port_; }
  // The port clients are given from now on.
  void advertise(std::uint16_t port) { port_ = port; }

 private:
  void serve() {
    while (!stop_) {
      if (!loopback_socket::wait_readable(listener_, 20)) continue;
      const auto client = loopback_socket::accept_one(listener_);
      if (client == loopback_socket::none) continue;
      ++connections_;
      std::lock_guard lock(mutex_);
      open_.insert(client);
      workers_.emplace_back([this, client] {
        if (auto connection = transport_ ? transport_(client) : std::make_unique<PlainHttpConnection>(client)) {
          handle(*connection);
        }
        std::lock_guard closing(mutex_);
        open_.erase(client);
        loopback_socket::close(client);
      });
    }
  }

  void handle(HttpConnection& client) {
    std::string head;
    char buffer[4096];
    const auto give_up = std::chrono::steady_clock::now() + client_deadline;
    while (head.find("\r\n\r\n") == std::string::npos && !stop_ &&
           std::chrono::steady_clock::now() < give_up) {
      if (!client.wait_readable(20)) continue;
      const long got = client.receive(buffer, sizeof buffer);
      if (got <= 0) return;
      head.append(buffer, static_cast<std::size_t>(got));
    }
    HttpRequest request;
    const auto head_end = head.find("\r\n\r\n");
    if (head_end == std::string::npos) return;
    request.head = head.substr(0, head_end);
    request.body = head.substr(head_end + 4);
    const auto announced = request.header("Content-Length");
    const std::size_t length = announced ? std::strtoull(announced->c_str(), nullptr, 10) : 0;
    while (request.body.size() < length && !stop_ && std::chrono::steady_clock::now() < give_up) {
      if (!client.wait_readable(20)) continue;
      const long got = client.receive(buffer, sizeof buffer);
      if (got <= 0) return;
      request.body.append(buffer, static_cast<std::size_t>(got));
    }
    request.body.resize(std::min(request.body.size(), length));
    const auto line_end = request.head.find("\r\n");
    const std::string line = request.head.substr(0, line_end);
    const auto first = line.find(' ');
    const auto second = line.find(' ', first + 1);
    if (first == std::string::npos || second == std::string::npos) return;
    request.method = line.substr(0, first);
    request.target = line.substr(first + 1, second - first - 1);
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    const HttpReply reply = handler_(request);
    std::string_view body = reply.body;
    if (reply.shared_body) {
      body = std::string_view(*reply.shared_body);
      body.remove_prefix(std::min<std::uint64_t>(reply.shared_offset, body.size()));
    }
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " X\r\n";
    out += reply.chunked ? std::string("Transfer-Encoding: chunked\r\n")
                         : "Content-Length: " + std::to_string(reply.content_length.value_or(body.size())) + "\r\n";
    for (const auto& header : reply.headers) out += header + "\r\n";
    out += "Connection: close\r\n\r\n";
    if (!client.send_all(out)) return;
    if (!pause(client, reply.delay)) return;
    if (reply.chunked) {
      send_chunked(client, reply, body);
    } else {
      send_body(client, reply, body);
    }
  }

  // Sleeps in short steps; false when the server stops meanwhile.
  bool pause(HttpConnection&, std::chrono::milliseconds length) {
    const auto resume = std::chrono::steady_clock::now() + length;
    while (!stop_ && std::chrono::steady_clock::now() < resume) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return !stop_;
  }

  void send_chunked(HttpConnection& client, const HttpReply& reply, std::string_view body) {
    constexpr std::size_t step = 1 << 16;
    char size_line[32];
    std::string_view sendable = body.substr(0, std::min<std::uint64_t>(reply.stall_after.value_or(UINT64_MAX), body.size()));
    while (!sendable.empty()) {
      const auto piece = sendable.substr(0, step);
      std::snprintf(size_line, sizeof size_line, "%zx\r\n", piece.size());
      if (!client.send_all(size_line) || !client.send_all(piece) || !client.send_all("\r\n")) return;
      sendable.remove_prefix(piece.size());
    }
    if (reply.stall_after && *reply.stall_after < body.size()) {
      hold_until_client_leaves(client);
    } else {
      client.send_all("0\r\n\r\n");
    }
  }

  // Holds the connection without sending until the client lets go.
  void hold_until_client_leaves(HttpConnection& client) {
    char scratch[256];
    while (!stop_) {
      if (client.wait_readable(20) && client.receive(scratch, sizeof scratch) <= 0) return;
    }
  }

  void send_body(HttpConnection& client, const HttpReply& reply, std::string_view body) {
    const std::uint64_t cut = std::min(reply.drop_after.value_or(UINT64_MAX), reply.stall_after.value_or(UINT64_MAX));
    std::string_view sendable = body.substr(0, std::min<std::uint64_t>(cut, body.size()));
    const std::size_t step = reply.chunk > 0 ? reply.chunk : 1 << 20;
    while (!sendable.empty() && !stop_) {
      const auto piece = sendable.substr(0, step);
      if (!client.send_all(piece)) return;
      sendable.remove_prefix(piece.size());
      if (reply.chunk > 0 && !sendable.empty() && !pause(client, reply.chunk_pause)) return;
      while (reply.hold && reply.hold->load() && !sendable.empty() && !stop_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    if (reply.stall_after && *reply.stall_after < body.size()) hold_until_client_leaves(client);
  }

  Handler handler_;
  Transport transport_;
  std::string scheme_;
  loopback_socket::Socket listener_ = loopback_socket::none;
  std::uint16_t listening_port_ = 0;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> connections_{0};
  mutable std::mutex mutex_;
  std::vector<HttpRequest> requests_;
  std::vector<std::thread> workers_;
  std::set<loopback_socket::Socket> open_;  // accepted and not yet closed
  std::thread thread_;
};

}  // namespace tvq::testing
