// Cost of serving one request from the embedded front end: every request
// decodes the stored bytes anew.

#include <benchmark/benchmark.h>

#include <algorithm>

#include "src/app/shell/assets.h"

namespace {

// The asset set is fetched before the loop, so its first-use cost stays out of the timing.
void BM_ServeIndexHtml(benchmark::State& state) {
  const auto& set = tvq::assets::embedded_assets();
  for (auto _ : state) {
    auto response = tvq::assets::serve_asset(set, "/index.html");
    benchmark::DoNotOptimize(response.body.data());
  }
}
BENCHMARK(BM_ServeIndexHtml);

void BM_ServeLargestAsset(benchmark::State& state) {
  const auto& set = tvq::assets::embedded_assets();
  // Compares decoded sizes, and the first of equals wins. The result is dereferenced at once, so
  // the set must hold at least one file.
  const auto largest = std::max_element(
      set.files.begin(), set.files.end(),
      [](const auto& a, const auto& b) { return a.plain_size < b.plain_size; });
  const std::string path(largest->path);
  state.SetLabel(path);
  for (auto _ : state) {
    auto response = tvq::assets::serve_asset(set, path);
    benchmark::DoNotOptimize(response.body.data());
  }
  // Counts decoded bytes, so the rate shows how fast content is produced, not how fast stored
  // bytes are read.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(largest->plain_size));
}
BENCHMARK(BM_ServeLargestAsset);

}  // namespace
