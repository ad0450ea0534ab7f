// Block lists: reading a large hosts-format list and joining its names; the
// rules table push with a changed and an unchanged table.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>

#include "framework/app.h"
#include "framework/executor.h"
#include "firewall/rules.h"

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

// 2,000 rules over 500 apps: app-wide and host rules under every condition,
// a fifth of them bound to the "office" network; today's log has every app.
void fill(fw::App& app) {
  Firewall& fw = app.global<Firewall>();
  fw.ask_known = std::set<std::string>{"Purlow"};
  auto& day = app.global<store::Log>().days[store::now().first];
  for (int i = 0; i < 2000; ++i) {
    std::string name = "App " + std::to_string(i % 500);
    std::optional<std::string> host;
    if (i % 3 != 0) host = "host" + std::to_string(i) + ".example.com";
    When when;
    switch (i % 5) {
      case 1: when.v = When::Network{"office"}; break;
      case 2: when.v = When::Metered{}; break;
      case 3: when.v = When::OverToday{uint64_t(i) * 1000}; break;
      case 4: when.v = When::PlanOver{50}; break;
    }
    fw.rules.push_back(Rule{name, host, i % 2 == 0, when, std::nullopt});
    day.apps[name] = store::Pair{uint64_t(i) * 700, 0};
    if (host) day.hosts[name][*host] = store::Pair{uint64_t(i) * 400, 0};
  }
  fw.ask_known->insert(fw.rules.front().app);
}

struct PushBench {
  PushBench() { fill(app); }
  fw::ManualLoop loop;
  fw::Background bg{1};
  fw::App app{loop, bg};
};

// The network changes before every push, so every table differs from the last.
void BM_PushChangedTable(benchmark::State& state) {
  PushBench b;
  bool office = false;
  for (auto _ : state) {
    office = !office;
    b.app.global<Current>().key = office ? std::optional<std::string>("office") : std::nullopt;
    rules::push(b.app);
  }
  state.counters["table_kB"] = static_cast<double>(b.app.global<Firewall>().last_pushed.size()) / 1e3;
}
BENCHMARK(BM_PushChangedTable)->Unit(benchmark::kMicrosecond);

void BM_PushSameTable(benchmark::State& state) {
  PushBench b;
  rules::push(b.app);
  for (auto _ : state) rules::push(b.app);
}
BENCHMARK(BM_PushSameTable)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
