// Throughput of the strict JSON reader and the writer on a usage-shaped
// document: a map of names to (download, upload) pairs.
#include <benchmark/benchmark.h>

#include <map>
#include <string>

#include "framework/json.h"

namespace {

// Builds the document with the writer, so both benchmarks use the same text: entry i has the key
// "host-i.example.com" and the pair [i*1234567, i*89]; for i = 2 that is "host-2.example.com":
// [2469134, 178].
std::string document(size_t entries) {
  json::Writer w;
  w.begin_object();
  for (size_t i = 0; i < entries; ++i) {
    w.key("host-" + std::to_string(i) + ".example.com");
    w.begin_array();
    w.value(uint64_t{i * 1234567});
    w.value(uint64_t{i * 89});
    w.end_array();
  }
  w.end_object();
  return std::move(*w.take());
}

void BM_ReadPairs(benchmark::State& state) {
  std::string text = document(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    std::map<std::string, std::pair<uint64_t, uint64_t>> out;
    json::Reader r(text);
    bool ok = r.map([&](std::string_view k) {
      std::pair<uint64_t, uint64_t> p;
      // The callback gives false when the pair fails to read or when the key repeats, because
      // emplace then returns false.
      return r.read_pair(p.first, p.second) && out.emplace(std::string(k), p).second;
    }) && r.finish();
    benchmark::DoNotOptimize(ok);
  }
  // Counts bytes of JSON text read, so the reported rate is input throughput.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadPairs)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_WritePairs(benchmark::State& state) {
  // Each iteration writes the whole document again.
  for (auto _ : state) benchmark::DoNotOptimize(document(static_cast<size_t>(state.range(0))));
}
BENCHMARK(BM_WritePairs)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
