// The localisation tunnel as the program opens it: Beast's WebSocket over
// Asio's SSL stream, checked against a test CA given as the trusted file.

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <string>

#include <boost/asio/use_future.hpp>

#include "codex-win-engine/tests/posix/i18n_tls_fixture.h"
#include "platform/path_text.h"
#include "testing/child_process.h"
#include "testing/log_capture.h"
#include "testing/net/loopback_https_server.h"
#include "testing/sandbox.h"

namespace i18n_proxy_tls_test {

using namespace i18n_tls_fixture;

class I18nProxyTls : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = tvq::testing::make_temp_dir("tvq-i18n-tls");
    ca = tvq::testing::make_test_ca({"tunnel.example"});
    tvq::testing::write_file(ca_file(), ca.certificate_pem);
  }
  std::filesystem::path ca_file() const { return folder / "ca.pem"; }
  we::I18nProxyConfig tls_config(std::uint16_t port) const {
    auto config = small_config(port);
    config.trusted_ca_file = ca_file();
    return config;
  }

  std::filesystem::path folder;
  tvq::testing::TestCa ca;
};

TEST_F(I18nProxyTls, TunnelOverVerifiedTlsCarriesBytesAndEndsWithoutCloseFrame) {
  TlsTunnelService tunnel({TunnelScript::ready_then_echo}, ca.server);
  ProxyUnderTest proxy(tls_config(tunnel.port()), we::system_i18n_tunnel_opener());
  RawClient client(proxy.port());
  client.send("CONNECT tunnel.example:443 HTTP/1.1\r\n\r\n");
  ASSERT_EQ(client.read_exactly(we::i18n_tunnel_acknowledgement.size()), we::i18n_tunnel_acknowledgement);
  const std::string payload(100000, 'z');
  client.send(payload);
  EXPECT_EQ(client.read_exactly(payload.size()), payload);
  client.shutdown_sending();
  EXPECT_EQ(client.read_to_end(), "");
  ASSERT_TRUE(eventually([&] { return tunnel.record().ended() == 1; }));
  EXPECT_EQ(tunnel.record().close_frames(), 0);
  ASSERT_EQ(tunnel.record().handshakes().size(), 1u);
  EXPECT_TRUE(tunnel.record().handshakes()[0].starts_with("GET /i18n-tunnel HTTP/1.1\r\n"));
}

// A certificate from another CA, or one that does not name the host asked
// for, ends the connection before any answer.
TEST_F(I18nProxyTls, AnUntrustedOrMisnamedServiceGetsNoTunnel) {
  const auto foreign = tvq::testing::make_test_ca();
  struct TlsRefusalCase {
    std::string name;
    const tvq::testing::TlsIdentity* identity;
    std::string host;
  };
  const TlsRefusalCase cases[] = {
      {"foreign CA", &foreign.server, "127.0.0.1"},
      {"name not on the certificate", &ca.server, "localhost"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tvq::testing::LogCapture log;
    TlsTunnelService tunnel({TunnelScript::ready_then_echo}, *c.identity);
    auto config = tls_config(tunnel.port());
    config.tunnel.host = c.host;
    ProxyUnderTest proxy(config, we::system_i18n_tunnel_opener());
    RawClient client(proxy.port());
    client.send("CONNECT tunnel.example:443 HTTP/1.1\r\n\r\n");
    EXPECT_EQ(client.read_to_end(), "");
    EXPECT_TRUE(client.closed());
    EXPECT_TRUE(eventually([&] { return log.count("certificate verify failed (SSL routines)") == 1; }))
        << (log.entries().empty() ? "" : log.entries().back().line);
    // The service saw no WebSocket request.
    EXPECT_TRUE(tunnel.record().handshakes().empty());
  }
}

// Real curl through the proxy: the tunnel service hands the bytes to an
// HTTPS server whose certificate names the tunnelled host, so curl's own
// TLS reaches it end to end and no DNS is needed.
TEST_F(I18nProxyTls, CurlFetchesThroughTheProxyAndOtherHostsAreRefused) {
  tvq::testing::LoopbackHttpsServer origin(
      [](const tvq::testing::HttpRequest& request) {
        return tvq::testing::HttpReply{200, "page of " + request.target + "\n"};
      },
      ca.server);
  TlsTunnelService tunnel({TunnelScript::forward_after_ready, 0, 0, origin.port()}, ca.server);
  ProxyUnderTest proxy(tls_config(tunnel.port()), we::system_i18n_tunnel_opener());
  const auto curl = [&](const std::string& url, const std::string& name) {
    tvq::testing::write_file(folder / "empty", "");
    const int code = tvq::testing::run_with_files(
        {"/usr/bin/curl", "-sS", "--max-time", "60", "--proxy", "http://127.0.0.1:" + std::to_string(proxy.port()),
         "--cacert", tvq::platform::path_to_utf8(ca_file()), url},
        folder / "empty", folder / name);
    return std::make_pair(code, tvq::testing::read_file(folder / name));
  };
  const auto fetched = curl("https://tunnel.example/hello?x=1", "page.txt");
  EXPECT_EQ(fetched.first, 0);
  EXPECT_EQ(fetched.second, "page of /hello?x=1\n");
  const auto refused = curl("https://other.example/hello", "other.txt");
  EXPECT_NE(refused.first, 0);
  EXPECT_EQ(refused.second, "");
  ASSERT_EQ(tunnel.record().handshakes().size(), 1u);
}

// The system's opener, cancelled after `after` (as the proxy's deadline
// does): whether the opening failed.
asio::awaitable<bool> opening_cancelled_after(we::I18nProxyConfig config, std::chrono::microseconds after) {
  auto cancel = std::make_shared<we::I18nOpenCanceller>();
  asio::steady_timer deadline(co_await asio::this_coro::executor, after);
  deadline.async_wait([cancel](const error_code& error) {
    if (!error && *cancel) (*cancel)();
  });
  auto opened = co_await we::system_i18n_tunnel_opener()(config, *cancel);
  deadline.cancel();
  co_return !opened.has_value();
}

// The cancel comes while the host is resolved, while the connection is made,
// during the TLS handshake, or between two of these: each ends the opening.
// One that came between two steps found nothing to stop and no socket yet, so
// the connection went on and the handshake waited on a silent peer for ever.
TEST_F(I18nProxyTls, ACancelAtAnyStepEndsTheOpening) {
  ContextThread silent_side;
  // Connections complete in the backlog; nothing ever answers on them.
  tcp::acceptor silent(silent_side.context(), tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  ContextThread client;
  auto config = tls_config(silent.local_endpoint().port());
  // A name, not an address: its resolution takes long enough for the cancel
  // to come during it, or just after it.
  config.tunnel.host = "localhost";
  for (int i = 0; i < 400; ++i) {
    const std::chrono::microseconds after(i % 40 * 50);
    auto opened = asio::co_spawn(client.context(), opening_cancelled_after(config, after), asio::use_future);
    if (opened.wait_for(60s) != std::future_status::ready) {
      FAIL() << "an opening cancelled after " << after.count() << " us went on";
    }
    EXPECT_TRUE(opened.get()) << after.count() << " us";
  }
}

}  // namespace i18n_proxy_tls_test
