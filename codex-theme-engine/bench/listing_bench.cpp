// Listing a skin store only measures assets: a store whose skins carry
// 24 MiB of assets each must list at no less than 0.8x the speed of the same
// store with one-byte assets. Both stores are listed in the same run; compare
// the two timings (the files are sparse, so the big store costs no disk).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "codex-theme-engine/src/theme_store.h"

namespace fs = std::filesystem;

namespace {

constexpr int skins = 40;
constexpr int assets_per_skin = 17;

void sized(const fs::path& path, std::uint64_t bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).close();
  fs::resize_file(path, bytes);
}

// 17 assets and an intro video: 25,165,824 bytes in all, the whole budget.
fs::path make_store(const std::string& name, bool full_size) {
  const fs::path store = fs::temp_directory_path() / ("tvq-bench-" + name + "-" + std::to_string(std::random_device{}()));
  for (int s = 0; s < skins; ++s) {
    const fs::path dir = store / ("skin-" + std::to_string(s));
    std::string assets;
    for (int a = 0; a < assets_per_skin; ++a) {
      const std::string file = "assets/a" + std::to_string(a) + ".png";
      sized(dir / file, full_size ? 1'400'000 : 1);
      // Appended piece by piece: GCC 12 at -O3 takes a chain of + for an overlapping copy.
      if (a > 0) assets += ',';
      assets.append("\"a").append(std::to_string(a)).append("\":\"").append(file).append("\"");
    }
    sized(dir / "intro.mp4", full_size ? 25'165'824 - 17 * 1'400'000 : 1);
    std::ofstream(dir / "theme.css") << "body{}";
    std::ofstream(dir / "theme.json") << "{\"schemaVersion\":2,\"id\":\"skin-" << s << "\",\"assets\":{" << assets
                                      << "},\"motionAssets\":{\"intro-video\":\"intro.mp4\"}}";
  }
  return store;
}

void list_store(benchmark::State& state, bool full_size) {
  const fs::path store = make_store(full_size ? "full" : "tiny", full_size);
  for (auto _ : state) {
    auto listed = tvq::theme::list_theme_dirs(store);
    if (listed.size() != skins) state.SkipWithError("a skin did not load");
    benchmark::DoNotOptimize(listed);
  }
  fs::remove_all(store);
}

void BM_ListStoreWithOneByteAssets(benchmark::State& state) { list_store(state, false); }
void BM_ListStoreWith24MiBAssets(benchmark::State& state) { list_store(state, true); }

}  // namespace

BENCHMARK(BM_ListStoreWithOneByteAssets)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListStoreWith24MiBAssets)->Unit(benchmark::kMillisecond);
