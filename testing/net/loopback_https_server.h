#pragma once
// The loopback test server over TLS: the same listener and HTTP handling as
// testing/loopback_http_server.h, with the identity of a test CA. Clients
// trust it through the CA's certificate (curl: CURL_CA_BUNDLE).
//
// Natively the TLS runs in-process (OpenSSL). The Windows build has no TLS
// server library: its server listens in plain on 127.0.0.1 and asks the
// native TLS front (testing/programs/tls_front.cpp, which the Wine run
// starts) for a TLS listener that relays to it; url() names the front's
// port, and the front's fixed test CA stands in for the one given (see
// testing/net/test_ca.h).

#include <functional>
#include <string>

#include "testing/loopback_http_server.h"
#include "testing/net/test_ca.h"

namespace tvq::testing {

// A transport that completes a TLS handshake (bounded by client_deadline)
// before handing the connection on. Native builds only.
LoopbackHttpServer::Transport tls_transport(const TlsIdentity& identity);

// The transport of a proxy that terminates TLS itself: a connection opens
// with a plain "CONNECT host:port" head, whose request line goes to
// `on_connect` before it is answered 200; TLS with `identity` (made for the
// hosts the test expects) follows, and the request inside it reaches the
// handler as a server's would. A connection that opens otherwise is closed.
// Windows builds throw std::runtime_error: the front ends TLS only for
// servers of its own certificate (tls_terminating_proxy_available()).
LoopbackHttpServer::Transport tls_terminating_proxy_transport(const TlsIdentity& identity,
                                                              std::function<void(std::string)> on_connect);
bool tls_terminating_proxy_available();

class LoopbackHttpsServer : public LoopbackHttpServer {
 public:
  // Throws std::runtime_error when no TLS listener can be had.
  LoopbackHttpsServer(Handler handler, const TlsIdentity& identity);
  // The front's listener and its connections end first (Windows), so every
  // relayed connection reaches its handler's end.
  ~LoopbackHttpsServer() override;

 private:
  loopback_socket::Socket front_ = loopback_socket::none;
};

}  // namespace tvq::testing
