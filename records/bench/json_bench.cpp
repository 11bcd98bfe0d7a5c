#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "records/json_text_reader.h"
#include "records/json_writer.h"
#include "records/provenance_records.h"

namespace {

using tvq::records::JsonStyle;
using tvq::records::JsonWriter;

// A record array shaped like the provenance file: four fields per record.
void write_records(std::string& out, JsonStyle style, int count) {
  JsonWriter w(out, style);
  w.begin_array();
  for (int i = 0; i < count; ++i) {
    w.begin_object();
    w.member("path", "C:\\Users\\someone\\AppData\\Local\\Programs\\Codex");
    w.member("build", std::uint64_t{0x0001'0002'0003'0000} + static_cast<std::uint64_t>(i));
    w.member("source", "manager-installed-portable");
    w.member("adoptedAtUnix", std::uint64_t{1'760'000'000} + static_cast<std::uint64_t>(i));
    w.end_object();
  }
  w.end_array();
}

void BM_WriteRecordArray(benchmark::State& state) {
  const auto style = static_cast<JsonStyle>(state.range(0));
  std::string out;
  for (auto _ : state) {
    out.clear();
    write_records(out, style, 1000);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
}
BENCHMARK(BM_WriteRecordArray)->Arg(0)->Arg(1);

void BM_ParseRecordArrayToValue(benchmark::State& state) {
  std::string text;
  write_records(text, JsonStyle::pretty, 1000);
  for (auto _ : state) {
    auto value = tvq::records::parse_json_text(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseRecordArrayToValue);

tvq::records::ProvenanceStore thousand_records() {
  tvq::records::ProvenanceStore store;
  for (int i = 0; i < 1000; ++i) {
    store.managed.push_back({"C:\\Users\\someone\\AppData\\Local\\Programs\\Codex-" + std::to_string(i),
                             std::uint64_t{0x0001'0002'0003'0000} + static_cast<std::uint64_t>(i),
                             "manager-installed-portable", std::uint64_t{1'760'000'000} + static_cast<std::uint64_t>(i)});
  }
  return store;
}

// The record writer and the record reader from text: 1,000 records out and back.
void BM_ProvenanceWrite1000(benchmark::State& state) {
  const auto store = thousand_records();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = tvq::records::write_provenance(store);
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_ProvenanceWrite1000);

void BM_ProvenanceRead1000(benchmark::State& state) {
  const std::string text = tvq::records::write_provenance(thousand_records());
  for (auto _ : state) {
    auto store = tvq::records::read_provenance_text(text);
    if (!store || store->managed.size() != 1000) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(store);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ProvenanceRead1000);

void BM_ProvenanceRoundTrip1000(benchmark::State& state) {
  const auto store = thousand_records();
  for (auto _ : state) {
    auto back = tvq::records::read_provenance_text(tvq::records::write_provenance(store));
    benchmark::DoNotOptimize(back);
  }
}
BENCHMARK(BM_ProvenanceRoundTrip1000);

}  // namespace
