// Parse and print of a 2 MiB config-shaped text, next to toml++ parsing the
// same text in the same run (the figure to beat: half of toml++'s rate).

#include <benchmark/benchmark.h>

#include <string>

#include <toml++/toml.h>

#include "toml/document.h"

namespace {

const std::string& config_text() {
  // Built on the first call and then shared, so both benchmarks parse identical bytes.
  static const std::string text = [] {
    std::string out = "# Codex configuration\nmodel = \"gpt-5-codex\"\nmodel_provider = \"zorv\"\n\n";
    // The size is checked before a block is added, and a block with a four-digit index takes about
    // 332 bytes. Stopping 400 bytes early keeps the text just under 2 MiB.
    for (int i = 0; out.size() < 2 * 1024 * 1024 - 400; ++i) {
      const std::string n = std::to_string(i);
      out += "# server " + n + "\n[mcp_servers.server_" + n + "]\n";
      out += "command = \"npx\"\nargs = [\"-y\", \"@acme/server-" + n + "@latest\", \"--port\", \"" + n + "\"]\n";
      out += "enabled = true\nstartup_timeout_sec = 20\n";
      out += "env = { API_KEY = \"sk-" + n + "\", LOG_LEVEL = 'info' }\n\n";
      out += "[model_providers.p" + n + "]\nname = \"Provider " + n + "\"\nbase_url = \"https://p" + n +
             ".example.com/v1\"  # endpoint\nwire_api = \"responses\"\n\n";
    }
    return out;
  }();
  return text;
}

void BM_ParseAndPrint(benchmark::State& state) {
  // Fetched before the loop, so generating the text is not timed.
  const std::string& text = config_text();
  for (auto _ : state) {
    auto doc = tvq::toml::Document::parse(text);
    if (!doc) state.SkipWithError(doc.error().message.c_str());
    std::string printed = doc->text();
    benchmark::DoNotOptimize(printed);
  }
  // Input bytes only, counted alike in both benchmarks, so their rates can be compared directly.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseAndPrint)->Unit(benchmark::kMillisecond);

void BM_TomlppParse(benchmark::State& state) {
  const std::string& text = config_text();
  for (auto _ : state) {
    // The table is destroyed inside the loop, so its teardown is part of the measured time, as it
    // is for the document above.
    auto table = toml::parse(text);
    benchmark::DoNotOptimize(table);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_TomlppParse)->Unit(benchmark::kMillisecond);

}  // namespace
