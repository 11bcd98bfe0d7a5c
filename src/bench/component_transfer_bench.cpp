// The routing component's download and unpack, each next to the tool it is
// measured against in the same run: download_component from a loopback
// HTTPS server beside Debian's curl fetching the same file from the same
// server (target: at least 0.95 times curl's rate), and unpack_component of
// a large zip beside `unzip -q` unpacking it (target: at least 0.8 times
// unzip's rate). Compare the bytes_per_second of each pair.
// TVQ_BENCH_MIB changes the file's size (default 256).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "src/app/routing/component_archive.h"
#include "src/app/routing/component_download.h"
#include "platform/process_run.h"
#include "testing/net/loopback_https_server.h"
#include "testing/net/served_files.h"
#include "testing/net/test_ca.h"
#include "testing/sandbox.h"
#include "testing/zip_writer.h"

namespace component_transfer_bench {

namespace fs = std::filesystem;
namespace routing = tvq::app::routing;

// Unset means 256, which gives 268435456 bytes. Text that is not a number reads as 0 and is raised
// to 8, and 1000 is lowered to 500. The cast comes before the shift, so the arithmetic is 64-bit.
std::uint64_t bench_bytes() {
  const char* mib = std::getenv("TVQ_BENCH_MIB");
  return static_cast<std::uint64_t>(std::clamp(mib != nullptr ? std::atoi(mib) : 256, 8, 500)) << 20;
}

// Compressible and incompressible stretches, as in a package of scripts and
// executables.
std::string mixed_content(std::uint64_t seed, std::size_t size) {
  // The same seed and size give the same bytes, so runs stay comparable.
  std::mt19937_64 random(seed);
  std::string out(size, '\0');
  for (std::size_t at = 0; at < size; at += 8) {
    // 4096-byte blocks alternate: offsets 0 to 4095 repeat one fixed word, 4096 to 8191 are
    // random, and so on. Content of up to 4096 bytes is therefore entirely repetitive.
    const std::uint64_t value = (at / 4096) % 2 == 0 ? 0x2020656c75646f6dull : random();
    // The second condition cuts the last word short when the size is not a multiple of 8.
    for (std::size_t b = 0; b < 8 && at + b < size; ++b) out[at + b] = static_cast<char>(value >> (8 * b));
  }
  return out;
}

// Member order matters: ca_file is built from the sandbox, and the server, declared after the
// files its handler serves, is destroyed before them.
struct Mirror {
  tvq::testing::Sandbox sandbox;
  tvq::testing::TestCa ca = tvq::testing::make_test_ca();
  tvq::testing::ServedFiles files;
  std::unique_ptr<tvq::testing::LoopbackHttpsServer> server;
  fs::path ca_file = sandbox.root() / "ca.pem";
  std::uint64_t size = bench_bytes();

  Mirror() {
    tvq::testing::write_file(ca_file, ca.certificate_pem);
    files.add("package.zip", mixed_content(1, static_cast<std::size_t>(size)));
    server = std::make_unique<tvq::testing::LoopbackHttpsServer>(files.handler(), ca.server);
  }
  std::string url() const { return server->url("/files/package.zip"); }
};

// Built on the first call and kept, so both download benchmarks fetch the same file from the same
// server, and repeated calls of a benchmark do not pay for the setup again.
Mirror& mirror() {
  static Mirror instance;
  return instance;
}

void BM_DownloadComponent(benchmark::State& state) {
  auto& m = mirror();
  routing::ComponentDownloadOptions options;
  // The server's certificate comes from the test CA, which the system does not know, so the
  // download has to be told about it.
  options.extra_ca_file = m.ca_file;
  const fs::path out = m.sandbox.root() / "ours.download";
  for (auto _ : state) {
    if (auto done = routing::download_component(m.url(), out, m.size, options); !done) {
      state.SkipWithError(done.error().text.c_str());
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * m.size));
}
// Wall time is the measure because curl runs as a child process, whose CPU time the benchmark's
// own clock would not count.
BENCHMARK(BM_DownloadComponent)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CurlDownload(benchmark::State& state) {
  auto& m = mirror();
  tvq::platform::ProcessCommand command;
  command.program = "curl";
  // "--noproxy *" keeps a proxy set in the environment from standing between curl and the loopback
  // server; "-sS" hides progress but still prints errors.
  command.args = {
      "-sS",  "--noproxy", "*", "--cacert", m.ca_file.string(), "-o", (m.sandbox.root() / "curl.download").string(),
      m.url()};
  for (auto _ : state) {
    // Starting the process is part of each timed pass. There is no stall limit, only five minutes
    // for the whole run.
    auto output = tvq::platform::run_with_deadline(command, {.stall = std::nullopt, .total = std::chrono::minutes(5)});
    if (!output || output->exit_code != 0) {
      state.SkipWithError("curl failed (is Debian's curl installed?)");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * m.size));
}
BENCHMARK(BM_CurlDownload)->Unit(benchmark::kMillisecond)->UseRealTime();

// The archive both unpack benchmarks read. The unpacked total is summed while entries are made,
// because their sizes only average out near the requested amount.
struct LargeZip {
  tvq::testing::Sandbox sandbox;
  fs::path path = sandbox.root() / "component.zip";
  std::uint64_t unpacked = 0;

  LargeZip() {
    constexpr std::uint64_t entries = 2048;
    const std::uint64_t average = bench_bytes() / entries;
    tvq::testing::write_zip_streamed(path, entries, [&](std::uint64_t i) {
      // Spreads sizes from 16 bytes to about twice the average without a random source. With 256
      // MiB the average is 131072, so entry 0 gets 16 bytes and entry 1 gets 227761 + 16 = 227777.
      const std::size_t size = static_cast<std::size_t>((i * 2654435761u) % (2 * average) + 16);
      unpacked += size;
      // 2048 entries over 32 folders make 64 files in each; entry 33 becomes "quorix/d1/f33". The
      // index is also the seed, so random stretches differ between entries.
      return tvq::testing::ZipWriterEntry{.name = "quorix/d" + std::to_string(i % 32) + "/f" + std::to_string(i),
                                          .data = mixed_content(i, size),
                                          .deflate = true,
                                          .deflate_level = 6};
    });
  }
};

LargeZip& large_zip() {
  static LargeZip instance;
  return instance;
}

// The target stays the same for every pass, so from the second on the time includes replacing the
// previous tree.
void BM_UnpackComponent(benchmark::State& state) {
  auto& zip = large_zip();
  const fs::path target = zip.sandbox.root() / "ours" / "windows-x64";
  for (auto _ : state) {
    if (auto done = routing::unpack_component(zip.path, target); !done) {
      state.SkipWithError(done.error().text.c_str());
      return;
    }
  }
  // Unpacked bytes, not the archive's size, are counted here and for unzip, so the two rates
  // compare directly.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * zip.unpacked));
}
BENCHMARK(BM_UnpackComponent)->Unit(benchmark::kMillisecond)->UseRealTime();

// unzip into a fresh folder each time, as the unpack replaces its target.
void BM_UnzipQuiet(benchmark::State& state) {
  auto& zip = large_zip();
  const fs::path target = zip.sandbox.root() / "unzip";
  tvq::platform::ProcessCommand command;
  command.program = "unzip";
  // "-o" overwrites without asking, so a file left behind cannot leave unzip waiting at a prompt.
  command.args = {"-q", "-o", zip.path.string(), "-d", target.string()};
  for (auto _ : state) {
    std::error_code ignored;
    // Done inside the timed loop on purpose, so unzip's figure carries the cost of clearing the
    // old tree as well.
    fs::remove_all(target, ignored);
    auto output = tvq::platform::run_with_deadline(command, {.stall = std::nullopt, .total = std::chrono::minutes(10)});
    if (!output || output->exit_code != 0) {
      state.SkipWithError("unzip -q failed (is Debian's unzip installed?)");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * zip.unpacked));
}
BENCHMARK(BM_UnzipQuiet)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace component_transfer_bench
