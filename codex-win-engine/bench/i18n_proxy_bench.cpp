// TLS downloads from one loopback HTTPS server, through the localisation
// proxy's tunnel (CONNECT, WebSocket over TLS to a loopback tunnel service
// that forwards to the server) against straight to the server, in one run
// so the figures compare. Target: the tunnelled rate at least half the
// direct one. Each download stays under the tunnel's 16 MiB cap (8 MiB by
// default; TVQ_BENCH_MIB changes it, at most 15).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "codex-win-engine/tests/posix/i18n_tls_fixture.h"
#include "logging/log.h"
#include "testing/net/loopback_https_server.h"
#include "testing/sandbox.h"

namespace i18n_proxy_bench {

using namespace i18n_tls_fixture;

std::size_t bench_download_bytes() {
  const char* mib = std::getenv("TVQ_BENCH_MIB");
  return static_cast<std::size_t>(std::clamp(mib != nullptr ? std::atoi(mib) : 8, 1, 15)) * 1024 * 1024;
}

// One server, tunnel service and proxy for the whole run.
struct ProxyBenchSetup {
  ProxyBenchSetup()
      : ca(tvq::testing::make_test_ca({"tunnel.example"})),
        folder(tvq::testing::make_temp_dir("tvq-i18n-bench")),
        blob(std::make_shared<const std::string>(bench_download_bytes(), 'b')),
        origin(
            [this](const tvq::testing::HttpRequest&) {
              tvq::testing::HttpReply reply;
              reply.shared_body = blob;
              return reply;
            },
            ca.server),
        tunnel({TunnelScript::forward_after_ready, 0, 0, origin.port()}, ca.server),
        proxy(config(), we::system_i18n_tunnel_opener()) {}

  we::I18nProxyConfig config() {
    tvq::log::Options quiet;
    quiet.to_stdout = false;
    tvq::log::init(quiet);
    tvq::testing::write_file(folder / "ca.pem", ca.certificate_pem);
    auto value = small_config(tunnel.port());
    value.trusted_ca_file = folder / "ca.pem";
    value.limits = we::default_i18n_proxy_config().limits;
    return value;
  }

  tvq::testing::TestCa ca;
  std::filesystem::path folder;
  std::shared_ptr<const std::string> blob;
  tvq::testing::LoopbackHttpsServer origin;
  TlsTunnelService tunnel;
  ProxyUnderTest proxy;
};

ProxyBenchSetup& bench_setup() {
  static ProxyBenchSetup setup;
  return setup;
}

void fetch_loop(benchmark::State& state, bool through_proxy) {
  auto& setup = bench_setup();
  const std::optional<std::uint16_t> via = through_proxy ? std::optional(setup.proxy.port()) : std::nullopt;
  for (auto _ : state) {
    const std::string body = tls_fetch(setup.ca.certificate_pem, "tunnel.example", via, setup.origin.port(), "/blob");
    if (body.size() != setup.blob->size()) state.SkipWithError("short download");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(setup.blob->size()));
}

void BM_DirectTlsDownload(benchmark::State& state) { fetch_loop(state, false); }
void BM_TunnelledTlsDownload(benchmark::State& state) { fetch_loop(state, true); }

BENCHMARK(BM_DirectTlsDownload)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TunnelledTlsDownload)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace i18n_proxy_bench
