// Block lists: reading a large hosts-format list and joining its names.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>

#include "rules.h"

namespace {

// 1,000,000 hosts lines of 30 bytes in scattered order, one name in 50 repeated.
std::string hosts_list() {
  std::string text;
  text.reserve(30'000'000);
  char line[64];
  uint32_t x = 12345;
  for (uint32_t i = 0; i < 1'000'000; ++i) {
    x = x * 1664525u + 1013904223u;
    uint32_t id = i % 50 == 49 ? i - 1 : (x >> 8) % 10'000'000;
    std::snprintf(line, sizeof line, "0.0.0.0 %07u.ads%02u.example\n", id, i % 100);
    text += line;
  }
  return text;
}

void BM_ParseAndJoinMillionNames(benchmark::State& state) {
  const std::string text = hosts_list();
  size_t bytes = 0;
  for (auto _ : state) {
    std::string joined = rules::blocklist_text(rules::parse_list(text));
    bytes = joined.size();
    benchmark::DoNotOptimize(joined.data());
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["text_MB"] = static_cast<double>(text.size()) / 1e6;
  state.counters["json_MB"] = static_cast<double>(bytes) / 1e6;
  state.counters["peak_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_ParseAndJoinMillionNames)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
