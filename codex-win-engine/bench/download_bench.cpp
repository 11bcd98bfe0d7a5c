// Downloads through download_to_file against plain curl with the same
// arguments from the same loopback HTTPS server, and sha256_file against
// `openssl dgst -sha256`, in one run so the figures compare. 1 GiB each by
// default; TVQ_BENCH_MIB changes the size.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "codex-win-engine/src/download.h"
#include "logging/log.h"
#include "platform/path_text.h"
#include "platform/process.h"
#include "testing/net/loopback_https_server.h"
#include "testing/net/served_files.h"
#include "testing/sandbox.h"

namespace {

namespace we = tvq::win_engine;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The size is given in MiB: 64 makes 67,108,864 bytes, and without the variable it is
// 1,073,741,824. It is read again for each report, so the variable must not change during a run.
std::size_t bench_bytes() {
  const char* mib = std::getenv("TVQ_BENCH_MIB");
  return static_cast<std::size_t>(mib != nullptr ? std::atoll(mib) : 1024) * 1024 * 1024;
}

// One server, sandbox and payload for the whole run.
struct Setup {
  // The body runs once all members exist, so the server is already up when the payload is added to
  // the files it serves.
  Setup() {
    tvq::log::Options quiet;
    // Keeps log lines out of the benchmark's own report on stdout.
    quiet.to_stdout = false;
    tvq::log::init(quiet);
    std::string content(bench_bytes(), '\0');
    // A fixed pattern computed from the index, so each run moves and hashes the same bytes: index
    // 0 gives 0, index 1 gives 187.
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 2654435761u) >> 13);
    files.add("pkg.msix", content);
    tvq::testing::write_file(sandbox.root() / "ca.pem", ca.certificate_pem);
    // curl reads this variable, so the child processes accept the certificate of the test server.
    sandbox.set_env("CURL_CA_BUNDLE", tvq::platform::path_to_utf8(sandbox.root() / "ca.pem"));
    sandbox.set_env("SystemRoot", std::nullopt);
    sandbox.set_env("WINDIR", std::nullopt);
    // The same bytes on disk for the two hash benchmarks. The unnamed stream is closed at the end
    // of the statement, so the file is complete before anyone reads it.
    std::ofstream(sandbox.root() / "hash.bin", std::ios::binary).write(content.data(),
                                                                        static_cast<std::streamsize>(content.size()));
  }
  tvq::testing::Sandbox sandbox;
  tvq::testing::TestCa ca = tvq::testing::make_test_ca();
  tvq::testing::ServedFiles files;
  // Declared after the files and certificates it is built from, and therefore also destroyed
  // before them.
  tvq::testing::LoopbackHttpsServer server{files.handler(), ca.server};
  std::string url() const { return server.url("/files/pkg.msix"); }
};

Setup& setup() {
  // Built on first use and shared, so the payload is generated only once.
  static Setup instance;
  return instance;
}

// Runs a program to its end, its output discarded.
void run_plain(const fs::path& program, std::vector<std::string> args) {
  tvq::platform::ProcessCommand command;
  command.program = program;
  command.args = std::move(args);
  command.output = tvq::platform::ProcessCommand::Output::discard;
  auto child = tvq::platform::Child::start(command);
  // Without the program there is nothing to measure, so the whole run ends here.
  if (!child) std::abort();
  while (!child->try_wait().value_or(std::nullopt)) child->pump_output(1ms);
  child->reap();
}

void BM_DownloadToFile(benchmark::State& state) {
  // Calling setup() before the loop keeps the server start and the payload out of the measured
  // time.
  const fs::path target = setup().sandbox.root() / "out" / "Codex.msix";
  for (auto _ : state) {
    // Each round has to download to a new file instead of meeting the last round's result.
    fs::remove(target);
    const auto done = we::download_to_file(setup().url(), target, 4ull << 30, {}, we::DownloadProxy::direct());
    if (!done) state.SkipWithError(done.error().display().c_str());
  }
  // Total bytes over all rounds, from which the library reports a rate: three rounds of 1 GiB
  // count as 3 GiB.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bench_bytes()));
}

void BM_PlainCurl(benchmark::State& state) {
  const fs::path target = setup().sandbox.root() / "out" / "plain.msix";
  // curl does not create missing folders by itself unless told to.
  fs::create_directories(target.parent_path());
  const we::CurlDownloadRequest request{setup().url(), tvq::platform::path_to_utf8(target), 4ull << 30,
                                        we::DownloadProxy::direct(), false};
  // Built once, outside the loop, so only the child's run is timed.
  const auto command = we::curl_download_command(request, we::ProgressOption::NoProgressMeter, false);
  for (auto _ : state) {
    fs::remove(target);
    run_plain(command.program, command.args);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bench_bytes()));
}

void BM_Sha256File(benchmark::State& state) {
  // Keeps the compiler from dropping a result that nobody uses.
  for (auto _ : state) benchmark::DoNotOptimize(we::sha256_file(setup().sandbox.root() / "hash.bin"));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bench_bytes()));
}

void BM_OpensslDgst(benchmark::State& state) {
  const std::string file = tvq::platform::path_to_utf8(setup().sandbox.root() / "hash.bin");
  // The time includes starting the process, which weighs more the smaller the payload is.
  for (auto _ : state) run_plain("openssl", {"dgst", "-sha256", file});
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bench_bytes()));
}

// Wall-clock time, because much of the work happens in child processes that this thread's CPU time
// does not show. The fixed three rounds keep the run short with a payload this large.
BENCHMARK(BM_DownloadToFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_PlainCurl)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Sha256File)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_OpensslDgst)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

// Its own main: the test support library's main runs GoogleTest instead.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Initialize takes out the flags it knows; anything left over is a typing error and ends the run
  // with 1.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
