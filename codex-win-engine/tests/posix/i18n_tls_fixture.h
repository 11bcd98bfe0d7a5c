#pragma once
// The localisation tunnel service over TLS (the CA's server identity), and
// a TLS client that fetches from the tunnelled host through the proxy or
// directly: for the TLS tests, the load test, the benchmark and the Wine
// run's tunnel program. Compiled once, in i18n_tls_fixture.cpp: Beast's
// WebSocket over TLS is the heaviest code each of them would instantiate.

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <openssl/ssl.h>

#include "codex-win-engine/src/i18n_proxy_answers.h"
#include "codex-win-engine/tests/i18n_proxy_fixture.h"
#include "testing/net/test_ca.h"

namespace i18n_tls_fixture {

using namespace i18n_proxy_fixture;
namespace ssl = asio::ssl;
using TlsTransport = ssl::stream<beast::tcp_stream>;

// The tunnel service over TLS with the CA's server identity.
class TlsTunnelService {
 public:
  TlsTunnelService(TunnelPlay play, const tvq::testing::TlsIdentity& identity);
  ~TlsTunnelService();
  std::uint16_t port() const { return service_->port(); }
  const TunnelRecord& record() const { return service_->record(); }

 private:
  std::unique_ptr<TunnelService<TlsTransport>> service_;
};

// GET `path` from the tunnelled host over TLS checked against `ca_pem`:
// through the proxy's CONNECT when `proxy_port` is set, else straight to
// `origin_port`. Answers the body; throws on any failure.
std::string tls_fetch(const std::string& ca_pem, const std::string& host, std::optional<std::uint16_t> proxy_port,
                      std::uint16_t origin_port, const std::string& path);

}  // namespace i18n_tls_fixture
