// A TLS front for loopback servers that cannot speak TLS themselves: the
// Windows test programs under Wine have no TLS server library, so their
// in-process HTTP servers listen in plain on 127.0.0.1 and this native
// program ends TLS for them (testing/net/loopback_https_server.h).
// Usage: tvq_tls_front <ca-file>
// It makes a test CA, writes the CA certificate's PEM to <ca-file> (which
// must not exist), prints its control port as one line, and serves until it
// is signalled or its parent (the script) is gone.
//
// Control: a client connects and sends "relay <port>\n"; the front answers
// "<tls port>\n" (or "error <why>\n"). Every connection to the TLS port is
// relayed to 127.0.0.1:<port> while the control connection stays open: the
// plain connection is made at once (before the handshake, so the server
// counts a client whose handshake fails), bytes go both ways as they come,
// and each side's end reaches the other at once (a client's end as a
// half-close, the server's end as close_notify and the connection's end),
// so the server's pauses, drops and stalls keep their meaning. When the
// control connection ends, the listener and every relayed connection end.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <atomic>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "testing/loopback_http_server.h"
#include "testing/loopback_socket.h"
#include "testing/net/openssl/tls_context.h"
#include "testing/net/test_ca.h"

namespace {

namespace socket_calls = tvq::testing::loopback_socket;
using socket_calls::Socket;
using Context = std::shared_ptr<SSL_CTX>;

volatile std::sig_atomic_t stop_signal = 0;
void note_signal(int signal) { stop_signal = signal; }

int fd_of(Socket socket) { return static_cast<int>(socket); }

// Polls `sockets` for bytes (or their end); which are readable.
std::vector<bool> readable(const std::vector<int>& fds, int ms) {
  std::vector<pollfd> waiting;
  for (const int fd : fds) waiting.push_back({fd, POLLIN, 0});
  std::vector<bool> ready(fds.size(), false);
  if (::poll(waiting.data(), waiting.size(), ms) <= 0) return ready;
  for (std::size_t i = 0; i < fds.size(); ++i) ready[i] = waiting[i].revents != 0;
  return ready;
}

bool ssl_write_all(SSL* ssl, std::string_view bytes) {
  while (!bytes.empty()) {
    const int sent = SSL_write(ssl, bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20)));
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// One client: TLS on `client`, plain to 127.0.0.1:<server_port>.
void relay(const Context& context, Socket client, std::uint16_t server_port, const std::atomic<bool>& stop) {
  const Socket server = socket_calls::connect_to(server_port);
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(context.get()), &SSL_free);
  const int tls_fd = fd_of(client);
  timeval limit{static_cast<time_t>(tvq::testing::client_deadline.count()), 0};
  ::setsockopt(tls_fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(tls_fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  bool open = server != socket_calls::none && ssl && SSL_set_fd(ssl.get(), tls_fd) == 1 && SSL_accept(ssl.get()) == 1;
  ERR_clear_error();
  bool client_sending = true;
  char buffer[1 << 16];
  while (open && !stop) {
    std::vector<int> fds = {fd_of(server)};
    if (client_sending) fds.push_back(tls_fd);
    auto ready = readable(fds, client_sending && SSL_pending(ssl.get()) > 0 ? 0 : 50);
    if (client_sending && SSL_pending(ssl.get()) > 0) ready[1] = true;
    if (ready[0]) {
      const long got = socket_calls::receive(server, buffer, sizeof buffer);
      if (got <= 0) {
        // The server's end: close_notify, then the connection's end.
        SSL_shutdown(ssl.get());
        break;
      }
      open = ssl_write_all(ssl.get(), std::string_view(buffer, static_cast<std::size_t>(got)));
    }
    if (open && client_sending && ready[1]) {
      const int got = SSL_read(ssl.get(), buffer, sizeof buffer);
      if (got <= 0) {
        // The client is done sending: the server reads its end and may
        // still answer.
        client_sending = false;
        socket_calls::end_sending(server);
        ERR_clear_error();
      } else {
        open = socket_calls::send_all(server, std::string_view(buffer, static_cast<std::size_t>(got)));
      }
    }
  }
  ERR_clear_error();
  ssl.reset();
  socket_calls::close(client);
  if (server != socket_calls::none) socket_calls::close(server);
}

std::uint16_t port_number(std::string_view text) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535) return 0;
  return static_cast<std::uint16_t>(value);
}

// One control connection: its listener and relayed connections.
void session(Context context, Socket control) {
  std::string line;
  char c = 0;
  while (!line.ends_with('\n') && line.size() < 64 && socket_calls::wait_readable(control, 60'000) &&
         socket_calls::receive(control, &c, 1) == 1) {
    line.push_back(c);
  }
  const std::uint16_t server_port =
      line.starts_with("relay ") && line.ends_with('\n') ? port_number(std::string_view(line).substr(6, line.size() - 7)) : 0;
  std::uint16_t tls_port = 0;
  const Socket listener = server_port == 0 ? socket_calls::none : socket_calls::listen_any_port(tls_port);
  if (listener == socket_calls::none) {
    socket_calls::send_all(control, server_port == 0 ? "error expected \"relay <port>\"\n" : "error no listener\n");
    socket_calls::close(control);
    return;
  }
  std::atomic<bool> stop{false};
  std::vector<std::thread> relays;
  if (socket_calls::send_all(control, std::to_string(tls_port) + "\n")) {
    while (stop_signal == 0) {
      const auto ready = readable({fd_of(control), fd_of(listener)}, 100);
      // Anything from the control connection, its end included, ends it.
      if (ready[0]) break;
      if (!ready[1]) continue;
      const Socket client = socket_calls::accept_one(listener);
      if (client != socket_calls::none) {
        relays.emplace_back([&context, client, server_port, &stop] { relay(context, client, server_port, stop); });
      }
    }
  }
  stop = true;
  for (auto& running : relays) running.join();
  socket_calls::close(listener);
  socket_calls::close(control);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: tvq_tls_front <ca-file>\n";
    return 2;
  }
  // A client that goes away mid-write must not end the front.
  std::signal(SIGPIPE, SIG_IGN);
  Context context;
  tvq::testing::TestCa ca;
  try {
    ca = tvq::testing::make_test_ca();
    context = tvq::testing::tls_server_context(ca.server);
  } catch (const std::exception& error) {
    std::cerr << "tvq_tls_front: " << error.what() << '\n';
    return 1;
  }
  {
    const std::filesystem::path ca_file = argv[1];
    std::error_code ec;
    if (std::filesystem::exists(std::filesystem::symlink_status(ca_file, ec))) {
      std::cerr << "tvq_tls_front: " << ca_file << " already exists\n";
      return 1;
    }
    std::ofstream out(ca_file, std::ios::binary);
    out << ca.certificate_pem;
    if (!out.flush()) {
      std::cerr << "tvq_tls_front: cannot write " << ca_file << '\n';
      return 1;
    }
  }
  std::uint16_t control_port = 0;
  const Socket controls = socket_calls::listen_any_port(control_port);
  if (controls == socket_calls::none) {
    std::cerr << "tvq_tls_front: cannot listen on 127.0.0.1\n";
    return 1;
  }
  std::signal(SIGTERM, note_signal);
  std::signal(SIGINT, note_signal);
  std::cout << control_port << std::endl;

  const pid_t parent = ::getppid();
  while (stop_signal == 0 && ::getppid() == parent) {
    if (!socket_calls::wait_readable(controls, 100)) continue;
    const Socket control = socket_calls::accept_one(controls);
    if (control != socket_calls::none) std::thread(session, context, control).detach();
  }
  // Sessions still running end with the process.
  std::_Exit(0);
}
