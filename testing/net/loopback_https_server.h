#pragma once
// The loopback test server over TLS: the same listener and HTTP handling as
// testing/loopback_http_server.h, with the identity of a test CA. Clients
// trust it through the CA's certificate (curl: CURL_CA_BUNDLE).

#include <functional>
#include <string>

#include "testing/loopback_http_server.h"
#include "testing/net/test_ca.h"

namespace tvq::testing {

// A transport that completes a TLS handshake (bounded by client_deadline)
// before handing the connection on.
LoopbackHttpServer::Transport tls_transport(const TlsIdentity& identity);

// The transport of a proxy that terminates TLS itself: a connection opens
// with a plain "CONNECT host:port" head, whose request line goes to
// `on_connect` before it is answered 200; TLS with `identity` (made for the
// hosts the test expects) follows, and the request inside it reaches the
// handler as a server's would. A connection that opens otherwise is closed.
LoopbackHttpServer::Transport tls_terminating_proxy_transport(const TlsIdentity& identity,
                                                              std::function<void(std::string)> on_connect);

class LoopbackHttpsServer : public LoopbackHttpServer {
 public:
  LoopbackHttpsServer(Handler handler, const TlsIdentity& identity)
      : LoopbackHttpServer(std::move(handler), tls_transport(identity), "https") {}
};

}  // namespace tvq::testing
