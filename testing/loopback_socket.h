#pragma once
// The few socket calls the loopback test servers make, over POSIX sockets
// or Winsock (testing/posix, testing/win32): TCP on 127.0.0.1 only.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tvq::testing::loopback_socket {

// A descriptor or a Winsock SOCKET; -1 when none.
using Socket = std::intptr_t;
inline constexpr Socket none = -1;

// A listener on 127.0.0.1 with a port the system picks; `none` on failure.
Socket listen_any_port(std::uint16_t& port);
// A connection to 127.0.0.1:<port>; `none` on failure.
Socket connect_to(std::uint16_t port);
Socket accept_one(Socket listener);
// Waits up to `ms` for bytes (or the peer's end) on `socket`.
bool wait_readable(Socket socket, int ms);
// Some bytes; 0 at the peer's end, negative on failure.
long receive(Socket socket, char* buffer, std::size_t size);
// Every byte, or false.
bool send_all(Socket socket, std::string_view bytes);
// Ends the sending direction (the peer reads its end).
void end_sending(Socket socket);
// Both directions: a call blocked on the socket returns.
void shut_down(Socket socket);
void close(Socket socket);

}  // namespace tvq::testing::loopback_socket
