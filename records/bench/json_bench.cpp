/*
 * Times the project's JSON writer and reader and compares them with nlohmann::json on the same
 * 1,000 records. Helpers build the data as streamed text, as a `ProvenanceStore` or as an nlohmann
 * value, and the benchmarks prepare their input before the timed loop. `main` runs them through
 * `RatioReporter`, which collects CPU times while the table is printed. The ratios can be printed
 * only after that, because each one needs the results of two benchmarks.
 */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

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
    // Both numbers are built as 64-bit values, since this base doesn't fit in 32 bits. For i up to
    // 999 (0x3E7) only the low 16 bits change.
    w.member("build", std::uint64_t{0x0001'0002'0003'0000} + static_cast<std::uint64_t>(i));
    w.member("source", "manager-installed-portable");
    w.member("adoptedAtUnix", std::uint64_t{1'760'000'000} + static_cast<std::uint64_t>(i));
    w.end_object();
  }
  w.end_array();
}

void BM_WriteRecordArray(benchmark::State& state) {
  // The benchmark argument becomes the style by a plain cast, so the arguments registered below
  // have to match the values of `JsonStyle`.
  const auto style = static_cast<JsonStyle>(state.range(0));
  std::string out;
  for (auto _ : state) {
    // Clearing keeps the string's capacity, so after the first pass the loop measures writing and
    // not the growth of the buffer.
    out.clear();
    write_records(out, style, 1000);
    benchmark::DoNotOptimize(out.data());
  }
  // Each pass writes the same text, so the last size times the number of passes is the total.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
}
BENCHMARK(BM_WriteRecordArray)->Arg(0)->Arg(1);

void BM_ParseRecordArrayToValue(benchmark::State& state) {
  std::string text;
  write_records(text, JsonStyle::pretty, 1000);
  for (auto _ : state) {
    // Parses to a generic JSON value, without the step into typed records that
    // `BM_ProvenanceRead1000` includes.
    auto value = tvq::records::parse_json_text(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseRecordArrayToValue);

tvq::records::ProvenanceStore thousand_records() {
  tvq::records::ProvenanceStore store;
  for (int i = 0; i < 1000; ++i) {
    // The braces fill the record by position: path, build, source, time. The index makes each path
    // different, from "Codex-0" to "Codex-999".
    store.managed.push_back({"C:\\Users\\someone\\AppData\\Local\\Programs\\Codex-" + std::to_string(i),
                             std::uint64_t{0x0001'0002'0003'0000} + static_cast<std::uint64_t>(i),
                             "manager-installed-portable", std::uint64_t{1'760'000'000} + static_cast<std::uint64_t>(i)});
  }
  return store;
}

// The record writer and the record reader from text: 1,000 records out and back.
void BM_ProvenanceWrite1000(benchmark::State& state) {
  const auto store = thousand_records();
  // Kept outside the loop because each pass destroys its text, and the size is needed afterwards
  // for the byte count.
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
    // The missing result is tested first, since `store->managed` needs a value. A failed read or a
    // wrong record count is reported as an error of this benchmark.
    if (!store || store->managed.size() != 1000) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(store);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ProvenanceRead1000);

void BM_ProvenanceRoundTrip1000(benchmark::State& state) {
  const auto store = thousand_records();
  for (auto _ : state) {
    // The temporary text lives until the whole expression is done, so it outlasts the read. Both
    // directions are timed together and no byte rate is set.
    auto back = tvq::records::read_provenance_text(tvq::records::write_provenance(store));
    benchmark::DoNotOptimize(back);
  }
}
BENCHMARK(BM_ProvenanceRoundTrip1000);

// The same 1,000 records through nlohmann::json, the reference: its pretty
// dump of an already built value, and its parse of the file's text.
nlohmann::json thousand_records_value() {
  // Starts as an explicit array; a default nlohmann value would be null.
  nlohmann::json managed = nlohmann::json::array();
  // The loop binds to a member of a temporary store, which keeps the whole store alive until the
  // loop ends.
  for (const auto& record : thousand_records().managed) {
    // nlohmann makes an object of a braced list when each item is a pair that starts with a
    // string. These four pairs therefore become one record with four keys.
    managed.push_back({{"path", record.path},
                       {"build", record.build},
                       {"source", record.source},
                       {"adoptedAtUnix", record.adopted_at_unix}});
  }
  return {{"schemaVersion", 1}, {"managed", std::move(managed)}};
}

void BM_NlohmannDump1000(benchmark::State& state) {
  const auto value = thousand_records_value();
  std::size_t bytes = 0;
  for (auto _ : state) {
    // Only the dump is timed, into a new string on each pass, as in `BM_ProvenanceWrite1000`. The
    // value is built before the loop.
    std::string text = value.dump(2);
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_NlohmannDump1000);

void BM_NlohmannParse1000(benchmark::State& state) {
  // Uses the record writer's text, so both parsers read exactly the same bytes.
  const std::string text = tvq::records::write_provenance(thousand_records());
  for (auto _ : state) {
    auto value = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_NlohmannParse1000);

// Prints the usual table, then our writer and reader as ratios of CPU time
// to nlohmann's on the same records (below 1: ours is faster).
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Keeps the time of plain runs only; aggregates such as a mean or median are left out. If a
  // benchmark is repeated, the last repetition replaces the earlier ones. The base class call at
  // the end is what prints the table.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
        // CPU time: on a busy machine the wall clock also counts waiting.
        per_iteration_[run.benchmark_name()] = run.GetAdjustedCPUTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void PrintRatios() const {
    print_ratio("write 1,000 records (record writer / nlohmann dump(2))", "BM_ProvenanceWrite1000",
                "BM_NlohmannDump1000");
    print_ratio("read 1,000 records (record reader / nlohmann parse)", "BM_ProvenanceRead1000",
                "BM_NlohmannParse1000");
  }

 private:
  void print_ratio(const char* what, const std::string& ours, const std::string& theirs) const {
    const auto a = per_iteration_.find(ours);
    const auto b = per_iteration_.find(theirs);
    // A command-line filter can leave out one side of a pair. The ratio is then skipped without a
    // message, and a zero time is never used as divisor.
    if (a == per_iteration_.end() || b == per_iteration_.end() || b->second <= 0) return;
    // The unit cancels out as long as both benchmarks report in the same one: 2 ms against 4 ms
    // prints 0.50.
    std::printf("ratio %s: %.2f\n", what, a->second / b->second);
  }

  // Keyed by the full benchmark name. A benchmark with an argument gets a suffix, as in
  // "BM_WriteRecordArray/0", so adding one to a compared benchmark would make the lookup by plain
  // name miss.
  std::map<std::string, double> per_iteration_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // `Initialize` has already taken out the flags it knows, so whatever is left is an unknown
  // argument and ends the program with 1.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
