// The Windows tunnel (WinHTTP's WebSocket over TLS) behind the program's
// own proxy start, against the native TLS tunnel service that
// scripts/test-windows.sh starts (TVQ_I18N_TUNNEL_PORTS: "<script>=<port>"
// pairs; TVQ_I18N_TUNNEL_CA: its CA, which joins the Wine prefix's Root
// store). WinHTTP answers pings itself: a ping before "ready" is not seen,
// and the tunnel ends at the readiness deadline instead.

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "codex-win-engine/src/i18n_proxy_answers.h"
#include "codex-win-engine/tests/i18n_proxy_fixture.h"
#include "testing/process.h"
#include "testing/win32/root_store.h"

namespace i18n_tunnel_winhttp_test {

using namespace i18n_proxy_fixture;

namespace {

const std::string allowed_connect = "CONNECT tunnel.example:443 HTTP/1.1\r\n\r\n";

// The service's port for `script`, with its CA trusted; fails the case
// outside a run that started the service.
std::uint16_t service_port(const std::string& script) {
  const auto ca = tvq::testing::process_env("TVQ_I18N_TUNNEL_CA");
  const auto ports = tvq::testing::process_env("TVQ_I18N_TUNNEL_PORTS");
  if (!ca || !ports) {
    ADD_FAILURE() << "no tunnel service: scripts/test-windows.sh starts one and sets TVQ_I18N_TUNNEL_PORTS";
    return 0;
  }
  if (auto trusted = tvq::testing::trust_in_wine_root_store(*ca); !trusted) {
    ADD_FAILURE() << trusted.error();
    return 0;
  }
  std::istringstream pairs(*ports);
  for (std::string pair; pairs >> pair;) {
    if (pair.starts_with(script + "=")) return static_cast<std::uint16_t>(std::stoi(pair.substr(script.size() + 1)));
  }
  ADD_FAILURE() << "the tunnel service has no " << script;
  return 0;
}

// The program's own start with the system's tunnel (WinHTTP), listening on
// a port the system picks.
std::uint16_t start_proxy(we::I18nProxyConfig config) {
  const auto state = we::start_i18n_proxy(config, we::system_i18n_tunnel_opener());
  EXPECT_TRUE(state.listening);
  return state.port;
}

}  // namespace

TEST(I18nTunnelWinHttp, ServesThePacAndCarriesBytesBothWays) {
  const auto port = start_proxy(small_config(service_port("ready_then_echo")));
  ASSERT_NE(port, 0);
  RawClient pac(port);
  pac.send("GET /proxy.pac HTTP/1.1\r\n\r\n");
  EXPECT_EQ(pac.read_to_end(), we::i18n_pac_answer("tunnel.example", port));

  RawClient client(port);
  client.send(allowed_connect);
  EXPECT_EQ(client.read_exactly(we::i18n_tunnel_acknowledgement.size()), we::i18n_tunnel_acknowledgement);
  client.send("both ways");
  EXPECT_EQ(client.read_exactly(9), "both ways");
  // More than one read of the proxy and of WinHTTP: pieces, not a message.
  std::string large(300'000, '\0');
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 31 + (i >> 11));
  client.send(large);
  EXPECT_EQ(client.read_exactly(large.size()), large);
  client.shutdown_sending();
  EXPECT_EQ(client.read_to_end(), "");
  EXPECT_TRUE(client.closed());
}

TEST(I18nTunnelWinHttp, TextAfterReadyNeverReachesTheClient) {
  const auto port = start_proxy(small_config(service_port("text_after_ready")));
  RawClient client(port);
  client.send(allowed_connect);
  EXPECT_EQ(client.read_exactly(we::i18n_tunnel_acknowledgement.size()), we::i18n_tunnel_acknowledgement);
  client.send("only this");
  EXPECT_EQ(client.read_exactly(9), "only this");
}

// Whatever goes wrong before "ready", the client gets no byte at all: a
// wrong first message, a close frame, an end without one, silence, a ping
// (answered by WinHTTP, so the readiness deadline ends it), and a server
// whose certificate does not name the host asked for.
TEST(I18nTunnelWinHttp, EveryReadinessFailureClosesTheClientWithoutAnswer) {
  struct Case {
    std::string script;
    std::string host = "127.0.0.1";
    bool short_readiness = false;
  };
  const Case cases[] = {
      {"first_upper_ready"}, {"first_close"}, {"end_at_once"}, {"silence", "127.0.0.1", true},
      {"first_ping", "127.0.0.1", true}, {"ready_then_echo", "localhost"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script + " at " + c.host);
    auto config = small_config(service_port(c.script));
    config.tunnel.host = c.host;
    // Short only where silence is the case: the bad first frames must come
    // before it on a loaded machine too.
    if (c.short_readiness) config.limits.readiness = std::chrono::milliseconds(300);
    RawClient client(start_proxy(config));
    client.send(allowed_connect);
    EXPECT_EQ(client.read_to_end(), "");
    EXPECT_TRUE(client.closed());
  }
}

// A tunnel-to-client burst past the cap: the messages up to the cap arrive
// whole, the one that crosses it does not, and the tunnel ends.
TEST(I18nTunnelWinHttp, TunnelBytesPastTheCapAreNotDelivered) {
  auto config = small_config(service_port("burst_after_ready"));
  config.limits.byte_cap = 5 * 65536 + 100;
  RawClient client(start_proxy(config));
  client.send(allowed_connect);
  EXPECT_EQ(client.read_exactly(we::i18n_tunnel_acknowledgement.size()), we::i18n_tunnel_acknowledgement);
  const std::string delivered = client.read_to_end();
  EXPECT_TRUE(client.closed());
  ASSERT_EQ(delivered.size(), 5u * 65536);
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(delivered.substr(i * 65536, 65536), std::string(65536, static_cast<char>('a' + i))) << i;
  }
}

}  // namespace i18n_tunnel_winhttp_test
