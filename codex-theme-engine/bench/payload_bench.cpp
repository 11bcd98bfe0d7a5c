// Building the payload of a skin at the full asset budget (25,165,824 bytes:
// 17 images and an intro video) must reach at least 0.7x the throughput of
// `base64 -w0` piped into `openssl dgst -sha1` over the same asset bytes.
// Both run in the same process and report bytes per second over the same
// byte count; compare BM_BuildThemePayload with BM_Base64ThenSha1Tools. Run
// it from a build without sanitizers. On a busy machine compare processor
// time instead: the build's CPU column against the tools' `child_cpu_ms`
// (the two tools run as processes of their own, so they get more of a
// crowded machine than one thread does).
//
// The tools stream through small buffers; the build must write a script of
// 33 MiB into fresh pages. On a virtual machine where a first touch of a
// small page is dear that decided the figure (0.49x under load on the 8-core
// build machine) until the script's buffer asked for huge pages: 94 ms
// against the tools' 166 ms (1.8x) on the same machine under load.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <sys/resource.h>

#include "codex-theme-engine/src/payload.h"
#include "platform/path_text.h"
#include "platform/process.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr int image_count = 17;
constexpr std::uint64_t image_bytes = 1'400'000;
constexpr std::uint64_t budget_bytes = 25'165'824;
constexpr std::uint64_t video_bytes = budget_bytes - image_count * image_bytes;

void write_random(const fs::path& path, std::uint64_t bytes, std::mt19937_64& random, std::ofstream& all) {
  fs::create_directories(path.parent_path());
  std::string content(bytes, '\0');
  for (char& c : content) c = static_cast<char>(random());
  std::ofstream(path, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
  all.write(content.data(), static_cast<std::streamsize>(content.size()));
}

// One skin folder for the whole run, and the same bytes in one file for the
// tools.
struct Setup {
  Setup() {
    std::mt19937_64 random(7);
    root = fs::temp_directory_path() / ("tvq-payload-bench-" + std::to_string(std::random_device{}()));
    fs::create_directories(root / "skin");
    std::ofstream all(root / "assets.bin", std::ios::binary);
    std::string assets;
    for (int i = 0; i < image_count; ++i) {
      const std::string file = "assets/a" + std::to_string(i) + ".png";
      write_random(root / "skin" / file, image_bytes, random, all);
      // Appended piece by piece: GCC 12 at -O3 takes a chain of + for an overlapping copy.
      if (i > 0) assets += ',';
      assets.append("\"a").append(std::to_string(i)).append("\":\"").append(file).append("\"");
    }
    write_random(root / "skin" / "intro.mp4", video_bytes, random, all);
    std::ofstream(root / "skin" / "theme.json")
        << R"({"schemaVersion":2,"id":"budget","chrome":"chrome.html","assets":{)" << assets
        << R"(},"motionAssets":{"intro-video":"intro.mp4"}})";
    std::ofstream(root / "skin" / "theme.css") << ".x { background: var(--cvy-asset-a0); }\n";
    std::ofstream(root / "skin" / "chrome.html") << "<div data-cvy-layer=\"overlay\"></div>\n";
  }
  ~Setup() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  fs::path root;
};

Setup& setup() {
  static Setup instance;
  return instance;
}

void BM_BuildThemePayload(benchmark::State& state) {
  const fs::path skin = setup().root / "skin";
  for (auto _ : state) {
    auto payload = tvq::theme::build_payload_for_theme_dir(skin);
    if (!payload) {
      state.SkipWithError(payload.error().display().c_str());
      break;
    }
    benchmark::DoNotOptimize(payload->stamp);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * budget_bytes));
}

// User and system time of every child waited for so far.
double children_cpu_ms() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  const auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

void BM_Base64ThenSha1Tools(benchmark::State& state) {
  tvq::platform::ProcessCommand command;
  command.program = "sh";
  // The file is a positional argument, never part of the script text.
  command.args = {"-c", "base64 -w0 -- \"$1\" | openssl dgst -sha1", "sh",
                  tvq::platform::path_to_utf8(setup().root / "assets.bin")};
  command.output = tvq::platform::ProcessCommand::Output::discard;
  const double before = children_cpu_ms();
  for (auto _ : state) {
    auto child = tvq::platform::Child::start(command);
    if (!child) {
      state.SkipWithError("cannot start sh");
      break;
    }
    while (!child->try_wait().value_or(std::nullopt)) child->pump_output(1ms);
    child->reap();
  }
  state.counters["child_cpu_ms"] =
      benchmark::Counter((children_cpu_ms() - before) / static_cast<double>(state.iterations()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * budget_bytes));
}

BENCHMARK(BM_BuildThemePayload)->Unit(benchmark::kMillisecond)->UseRealTime()->MinWarmUpTime(1.0)->MinTime(5.0);
BENCHMARK(BM_Base64ThenSha1Tools)->Unit(benchmark::kMillisecond)->UseRealTime()->MinWarmUpTime(1.0)->MinTime(5.0);

}  // namespace
