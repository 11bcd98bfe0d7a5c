#pragma once
// The loopback test server over TLS: the same listener and HTTP handling as
// testing/loopback_http_server.h, with the identity of a test CA. Clients
// trust it through the CA's certificate (curl: CURL_CA_BUNDLE).

#include "testing/loopback_http_server.h"
#include "testing/net/test_ca.h"

namespace tvq::testing {

// A transport that completes a TLS handshake (bounded by a few seconds)
// before handing the connection on.
LoopbackHttpServer::Transport tls_transport(const TlsIdentity& identity);

class LoopbackHttpsServer : public LoopbackHttpServer {
 public:
  LoopbackHttpsServer(Handler handler, const TlsIdentity& identity)
      : LoopbackHttpServer(std::move(handler), tls_transport(identity), "https") {}
};

}  // namespace tvq::testing
