/*
 * Gives the tests an HTTPS server without TLS in this program: the base class listens in plain
 * HTTP, and a separate front accepts TLS and relays to it. The two are tied by a control
 * connection, opened in the constructor and kept in front_ until the destructor closes it.
 */
#include <charconv>
#include <chrono>
#include <stdexcept>
#include <string>

#include "testing/net/loopback_https_server.h"
#include "testing/process.h"

namespace tvq::testing {
namespace {

// 0 stands for no port: empty text, trailing characters as in "443x" and values over 65535 all
// give it.
std::uint16_t port_number(std::string_view text) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535) return 0;
  return static_cast<std::uint16_t>(value);
}

// The front's answer: one line, read within client_deadline.
std::string read_line(loopback_socket::Socket control) {
  std::string line;
  const auto give_up = std::chrono::steady_clock::now() + client_deadline;
  char c = 0;
  // Short waits keep the deadline in force while the front is silent. On a timeout, a closed
  // connection or 256 bytes, what came so far is returned.
  while (!line.ends_with('\n') && line.size() < 256 && std::chrono::steady_clock::now() < give_up) {
    if (!loopback_socket::wait_readable(control, 20)) continue;
    if (loopback_socket::receive(control, &c, 1) != 1) break;
    line.push_back(c);
  }
  return line;
}

// "relay <plain port>" over a new control connection; the front answers the
// port of its TLS listener, which lives as long as the connection does.
loopback_socket::Socket open_front(std::uint16_t plain_port, std::uint16_t& tls_port) {
  const auto configured = process_env("TVQ_TLS_FRONT");
  const std::uint16_t control_port = port_number(configured.value_or(""));
  if (control_port == 0) {
    throw std::runtime_error("TVQ_TLS_FRONT names no port (scripts/test-windows.sh starts the TLS front)");
  }
  const auto control = loopback_socket::connect_to(control_port);
  if (control == loopback_socket::none) throw std::runtime_error("the TLS front does not answer");
  std::string answer;
  // A failed send leaves the answer empty, which port_number turns into 0, so it ends in the same
  // throw as a refusal.
  if (loopback_socket::send_all(control, "relay " + std::to_string(plain_port) + "\n")) answer = read_line(control);
  if (answer.ends_with('\n')) answer.pop_back();
  tls_port = port_number(answer);
  if (tls_port == 0) {
    loopback_socket::close(control);
    throw std::runtime_error("the TLS front refused a listener: " + answer);
  }
  return control;
}

}  // namespace

LoopbackHttpsServer::LoopbackHttpsServer(Handler handler, const TlsIdentity&)
    : LoopbackHttpServer(std::move(handler), {}, "https") {
  std::uint16_t tls_port = 0;
  // The plain port must exist before the front can be told of it, and the TLS port before it can
  // be advertised. If open_front throws, it has closed its socket itself.
  front_ = open_front(listening_port(), tls_port);
  advertise(tls_port);
}

LoopbackHttpsServer::~LoopbackHttpsServer() { loopback_socket::close(front_); }

bool tls_terminating_proxy_available() { return false; }

LoopbackHttpServer::Transport tls_terminating_proxy_transport(const TlsIdentity&, std::function<void(std::string)>) {
  throw std::runtime_error("a TLS-terminating proxy needs OpenSSL in the test program (native builds)");
}

}  // namespace tvq::testing
