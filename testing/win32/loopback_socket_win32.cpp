/*
 * Wraps Winsock in the small set of loopback calls that the test servers and clients share.
 * listen_any_port and connect_to start Winsock on first use, so one of them has to come before the
 * other calls, which take the sockets they return. Failures to open a socket come back as none,
 * and the caller closes every socket it was given.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <climits>

#include "testing/loopback_socket.h"

namespace tvq::testing::loopback_socket {
namespace {

SOCKET handle_of(Socket socket) { return static_cast<SOCKET>(socket); }
// Winsock's failure value becomes none, so callers need to know only one.
Socket from_handle(SOCKET handle) { return handle == INVALID_SOCKET ? none : static_cast<Socket>(handle); }

// Winsock wants one start per process before any call; it is never ended
// (servers live until the test program does).
bool started() {
  // A static initializer runs once even when several threads arrive together; a failed start is
  // remembered too.
  static const bool ok = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ok;
}

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

// Sockets are not inherited by the programs tests start.
SOCKET new_socket() {
  return WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
}

}  // namespace

Socket listen_any_port(std::uint16_t& port) {
  if (!started()) return none;
  const SOCKET listener = new_socket();
  if (listener == INVALID_SOCKET) return none;
  // Port 0 lets the system choose a free port, so tests running side by side do not collide.
  // getsockname then overwrites address with the real one.
  sockaddr_in address = loopback(0);
  int length = sizeof address;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, SOMAXCONN) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::closesocket(listener);
    return none;
  }
  // Set only on success; on failure the caller's port keeps its value.
  port = ntohs(address.sin_port);
  return from_handle(listener);
}

Socket connect_to(std::uint16_t port) {
  if (!started()) return none;
  const SOCKET handle = new_socket();
  if (handle == INVALID_SOCKET) return none;
  const sockaddr_in address = loopback(port);
  if (::connect(handle, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::closesocket(handle);
    return none;
  }
  return from_handle(handle);
}

// Blocks until a client connects; wait_readable on the listener first gives a wait with a limit.
Socket accept_one(Socket listener) { return from_handle(::accept(handle_of(listener), nullptr, nullptr)); }

bool wait_readable(Socket socket, int ms) {
  WSAPOLLFD readable{handle_of(socket), POLLRDNORM, 0};
  // True also when the peer closed or the connection failed, so it promises that receive will not
  // block, not that there is data. A timeout (0) and an error (-1) both give false.
  return WSAPoll(&readable, 1, ms) > 0;
}

long receive(Socket socket, char* buffer, std::size_t size) {
  // Returns the bytes read, 0 once the peer has finished sending, and a negative number on an
  // error. The size is capped because recv takes an int.
  return ::recv(handle_of(socket), buffer, static_cast<int>(std::min<std::size_t>(size, INT_MAX)), 0);
}

bool send_all(Socket socket, std::string_view bytes) {
  while (!bytes.empty()) {
    // send may take less than offered, so the loop drops what went out and offers the rest. Pieces
    // are at most 1 MiB, so 2.5 MiB needs at least three calls.
    const int sent = ::send(handle_of(socket), bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20)), 0);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// The peer reads to the end of our data while we can still receive its answer. Neither this nor
// shut_down frees the handle; close does.
void end_sending(Socket socket) { ::shutdown(handle_of(socket), SD_SEND); }
void shut_down(Socket socket) { ::shutdown(handle_of(socket), SD_BOTH); }
void close(Socket socket) { ::closesocket(handle_of(socket)); }

}  // namespace tvq::testing::loopback_socket
