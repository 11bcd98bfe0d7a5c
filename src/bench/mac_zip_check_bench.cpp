// Validating a macOS package's zip archive of realistic shape (4,096
// entries in nested folders, about 1 GiB unpacked, text and binary-like
// content, deflated), next to Debian's `unzip -tq` testing the same file in
// the same run. Target: validation at least 0.8 times unzip's rate, with
// peak memory flat whatever the archive's size (the counter shows how far
// the process's peak grew while validating). TVQ_BENCH_MIB changes the
// unpacked size (default 1024).

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "common/zip_reader.h"
#include "src/app/macos/mac_zip_check.h"
#include "platform/process_run.h"
#include "testing/sandbox.h"
#include "testing/zip_writer.h"

namespace mac_zip_check_bench {

namespace fs = std::filesystem;

constexpr std::uint64_t bench_entries = 4096;

std::uint64_t bench_unpacked_bytes() {
  const char* mib = std::getenv("TVQ_BENCH_MIB");
  return static_cast<std::uint64_t>(std::clamp(mib != nullptr ? std::atoi(mib) : 1024, 16, 4000)) << 20;
}

// Half the files text-like (plists, scripts), half binary-like (executables,
// images): random bytes in runs with repeated stretches between.
std::string entry_content(std::uint64_t index, std::size_t size) {
  std::mt19937_64 random(index);
  std::string out(size, '\0');
  if (index % 2 == 0) {
    static constexpr std::string_view words[] = {"<key>", "</key>", "<string>", "Codex", "Framework", "\n\t",
                                                 "CFBundle", "Version", "resources/", "0.1.2"};
    std::size_t at = 0;
    while (at < size) {
      const auto word = words[random() % std::size(words)];
      const std::size_t take = std::min(word.size(), size - at);
      out.replace(at, take, word.substr(0, take));
      at += take;
    }
  } else {
    for (std::size_t at = 0; at < size; at += 8) {
      const std::uint64_t value = (at / 4096) % 3 == 0 ? 0x9090909090909090ull : random();
      for (std::size_t b = 0; b < 8 && at + b < size; ++b) out[at + b] = static_cast<char>(value >> (8 * b));
    }
  }
  return out;
}

struct BenchArchive {
  tvq::testing::Sandbox sandbox;
  fs::path path = sandbox.root() / "Codex.zip";
  std::uint64_t unpacked = 0;

  BenchArchive() {
    const std::uint64_t average = bench_unpacked_bytes() / bench_entries;
    tvq::testing::write_zip_streamed(path, bench_entries, [&](std::uint64_t i) {
      // Sizes from a few bytes to twice the average, so a few large files
      // carry much of the bytes as in a real bundle.
      const std::size_t size = static_cast<std::size_t>((i * 2654435761u) % (2 * average) + 16);
      unpacked += size;
      return tvq::testing::ZipWriterEntry{
          .name = "Codex.app/Contents/Resources/d" + std::to_string(i % 64) + "/f" + std::to_string(i),
          .data = entry_content(i, size),
          .deflate = true,
          .deflate_level = 6};
    });
  }
};

BenchArchive& bench_archive() {
  static BenchArchive archive;
  return archive;
}

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void BM_ValidatePackageZip(benchmark::State& state) {
  auto& archive = bench_archive();
  const long peak_before = peak_rss_kib();
  for (auto _ : state) {
    auto zip = tvq::common::zip::ZipArchive::open(archive.path);
    if (!zip) {
      state.SkipWithError(zip.error().message.c_str());
      return;
    }
    auto total = tvq::app::validate_package_zip(*zip);
    if (!total || *total != archive.unpacked) {
      state.SkipWithError(total ? "wrong total" : total.error().text.c_str());
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * archive.unpacked));
  state.counters["peak_growth_kib"] = static_cast<double>(peak_rss_kib() - peak_before);
}
BENCHMARK(BM_ValidatePackageZip)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_UnzipTest(benchmark::State& state) {
  auto& archive = bench_archive();
  tvq::platform::ProcessCommand command;
  command.program = "unzip";
  command.args = {"-tq", archive.path.string()};
  for (auto _ : state) {
    auto output = tvq::platform::run_with_deadline(command, {.stall = std::nullopt, .total = std::chrono::minutes(10)});
    if (!output || output->exit_code != 0) {
      state.SkipWithError("unzip -tq failed (is Debian's unzip installed?)");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * archive.unpacked));
}
BENCHMARK(BM_UnzipTest)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace mac_zip_check_bench

// The binary's own main: the test support library (linked for its sandbox
// and zip writer) carries a main that runs GoogleTest instead.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
