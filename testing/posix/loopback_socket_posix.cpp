/*
 * Gives tests blocking TCP sockets on the loopback address. A test listens on a port the kernel
 * picks, passes that number to connect_to and takes the other end with accept_one. A socket that
 * cannot be opened comes back as `none`, with nothing left to close. Descriptors are
 * close-on-exec, so programs a test starts do not inherit them.
 */
#include "testing/loopback_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tvq::testing::loopback_socket {
namespace {

int fd_of(Socket socket) { return static_cast<int>(socket); }

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

}  // namespace

Socket listen_any_port(std::uint16_t& port) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) return none;
  // Port 0 makes the kernel choose a free port, so getsockname has to read the address back. On
  // failure `port` keeps its old value.
  sockaddr_in address = loopback(0);
  socklen_t length = sizeof address;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, SOMAXCONN) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(listener);
    return none;
  }
  port = ntohs(address.sin_port);
  return listener;
}

Socket connect_to(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return none;
  const sockaddr_in address = loopback(port);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return none;
  }
  return fd;
}

Socket accept_one(Socket listener) {
  const int client = ::accept4(fd_of(listener), nullptr, nullptr, SOCK_CLOEXEC);
  return client < 0 ? none : client;
}

bool wait_readable(Socket socket, int ms) {
  pollfd readable{fd_of(socket), POLLIN, 0};
  // A timeout (0) and an error (-1) both read as false. A peer that has closed counts as readable.
  return ::poll(&readable, 1, ms) > 0;
}

long receive(Socket socket, char* buffer, std::size_t size) { return ::recv(fd_of(socket), buffer, size, 0); }

bool send_all(Socket socket, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL makes a write to a closed peer fail here instead of raising SIGPIPE, which
    // would end the test program. After a short send the loop goes on with the rest.
    const ssize_t sent = ::send(fd_of(socket), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

void end_sending(Socket socket) { ::shutdown(fd_of(socket), SHUT_WR); }
void shut_down(Socket socket) { ::shutdown(fd_of(socket), SHUT_RDWR); }
void close(Socket socket) { ::close(fd_of(socket)); }

}  // namespace tvq::testing::loopback_socket
