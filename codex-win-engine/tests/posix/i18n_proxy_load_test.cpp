// Many tunnels and PAC requests at once on loopback, bounded in count and
// time: every answer and every tunnelled byte exact, a stalled client in the
// way of nobody, and every tunnel closed afterwards. The throughput is
// printed as a ratio to direct TLS downloads from the same server (the
// figure to watch lives in bench/i18n_proxy_bench.cpp).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "codex-win-engine/tests/posix/i18n_tls_fixture.h"
#include "testing/net/loopback_https_server.h"
#include "testing/sandbox.h"

namespace i18n_proxy_load_test {

using namespace i18n_tls_fixture;

constexpr int load_clients = 16;
constexpr int load_rounds = 3;

std::string load_blob() {
  std::string blob(1 << 20, '\0');
  for (std::size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
  return blob;
}

TEST(I18nProxyLoad, ManyTunnelsAndPacRequestsAtOnceStayExact) {
  const auto ca = tvq::testing::make_test_ca({"tunnel.example"});
  const auto folder = tvq::testing::make_temp_dir("tvq-i18n-load");
  tvq::testing::write_file(folder / "ca.pem", ca.certificate_pem);
  const auto blob = std::make_shared<const std::string>(load_blob());
  tvq::testing::LoopbackHttpsServer origin(
      [&](const tvq::testing::HttpRequest&) {
        tvq::testing::HttpReply reply;
        reply.shared_body = blob;
        return reply;
      },
      ca.server);
  TlsTunnelService tunnel({TunnelScript::forward_after_ready, 0, 0, origin.port()}, ca.server);
  auto config = small_config(tunnel.port());
  config.trusted_ca_file = folder / "ca.pem";
  config.limits.pump = std::chrono::seconds(120);
  ProxyUnderTest proxy(config, we::system_i18n_tunnel_opener());

  // In the way of everyone: a head that never ends.
  RawClient stalled(proxy.port());
  stalled.send("GET /proxy.pac HTTP/1.1\r\n");

  const auto run = [&](bool through_proxy) {
    std::atomic<int> wrong{0};
    std::vector<std::thread> clients;
    const auto started = std::chrono::steady_clock::now();
    for (int c = 0; c < load_clients; ++c) {
      clients.emplace_back([&] {
        for (int round = 0; round < load_rounds; ++round) {
          try {
            const std::optional<std::uint16_t> via =
                through_proxy ? std::optional<std::uint16_t>(proxy.port()) : std::nullopt;
            if (tls_fetch(ca.certificate_pem, "tunnel.example", via, origin.port(), "/blob") != *blob) ++wrong;
            if (through_proxy) {
              RawClient pac(proxy.port());
              pac.send("GET /proxy.pac HTTP/1.1\r\n\r\n");
              if (pac.read_to_end() != we::i18n_pac_answer("tunnel.example", proxy.port())) ++wrong;
            }
          } catch (const std::exception& error) {
            std::fprintf(stderr, "client failed: %s\n", error.what());
            ++wrong;
          }
        }
      });
    }
    for (auto& client : clients) client.join();
    EXPECT_EQ(wrong.load(), 0);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  };
  const double tunnelled = run(true);
  const double direct = run(false);
  const double bytes = static_cast<double>(load_clients) * load_rounds * static_cast<double>(blob->size());
  std::printf("i18n proxy load: %d tunnels, %.1f MiB/s tunnelled, %.1f MiB/s direct, ratio %.2f\n",
              load_clients * load_rounds, bytes / tunnelled / 1048576, bytes / direct / 1048576, direct / tunnelled);
  // Every tunnel ended on the service's side: no socket left open.
  EXPECT_TRUE(eventually([&] { return tunnel.record().ended() == load_clients * load_rounds; }))
      << tunnel.record().ended();
  EXPECT_EQ(tunnel.record().close_frames(), 0);
  // The stalled client is still waiting, unanswered.
  EXPECT_EQ(stalled.read_exactly(1, std::chrono::milliseconds(50)), "");
  EXPECT_FALSE(stalled.closed());
}

}  // namespace i18n_proxy_load_test
