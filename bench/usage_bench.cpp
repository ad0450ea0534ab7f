// The usage log at the size of a busy year: 365 days, 150 apps, 40 hosts per
// app per day, 5 networks.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>

#include "usage/rooms.h"
#include "usage/store.h"
#include "usage/store_log.h"
#include "usage_unsorted.h"
#include "usage_year.h"

using namespace usage_year;

namespace {

std::string temp_folder() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "purlow-bench-XXXXXX").string();
  return ::mkdtemp(tmpl.data());
}

// The year in memory and as month files: as the app writes them, and with no
// map's keys in sorted order (a file from another tool).
struct Year {
  std::string folder = temp_folder(), unsorted = temp_folder();
  store::Log log;
  Year() {
    log = make_year();
    for (const auto& [key, day] : log.days) log.dirty.insert(key.substr(0, 7));
    log.save_in(folder);
    std::filesystem::copy(folder, unsorted, std::filesystem::copy_options::recursive);
    unsort_months(unsorted);
  }
  ~Year() {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    std::filesystem::remove_all(unsorted, ec);
  }
};

Year& year() {
  static Year y;
  return y;
}

// Bytes allocated and not yet freed, in every arena and in mapped blocks.
double heap_mb() {
  struct mallinfo2 m = mallinfo2();
  return static_cast<double>(m.uordblks + m.hblkhd) / 1e6;
}

// The app's own files (0) and files with unsorted keys (1).
void BM_LogLoad(benchmark::State& state) {
  Year& y = year();
  const std::string& folder = state.range(0) ? y.unsorted : y.folder;
  std::optional<store::Log> log;
  for (auto _ : state) {
    // Freeing the previous year is not part of loading. Its memory goes back
    // to the system, so each load starts, as at the app's start, from a heap
    // with no spare pages to fill.
    state.PauseTiming();
    log.reset();
    malloc_trim(0);
    state.ResumeTiming();
    log = store::Log::load_in(folder);
    benchmark::DoNotOptimize(log->days.size());
  }
}
BENCHMARK(BM_LogLoad)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

// The heap the loaded year holds.
void BM_LogHeld(benchmark::State& state) {
  Year& y = year();
  for (auto _ : state) {
    double before = heap_mb();
    store::Log log = store::Log::load_in(y.folder);
    state.counters["held_MB"] = heap_mb() - before;
    benchmark::DoNotOptimize(log.days.size());
  }
}
BENCHMARK(BM_LogHeld)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_LogSaveMonth(benchmark::State& state) {
  Year& y = year();
  std::string month = y.log.days.rbegin()->first.substr(0, 7);
  for (auto _ : state) {
    y.log.dirty.insert(month);
    y.log.save_in(y.folder);
  }
}
BENCHMARK(BM_LogSaveMonth)->Unit(benchmark::kMillisecond);

// Each query over "All time", with the day set built from the whole log.
template <class F>
void all_time(benchmark::State& state, F query) {
  const store::Log& log = year().log;
  for (auto _ : state) {
    auto days = store::day_set(log.days);
    auto result = query(log, days);
    benchmark::DoNotOptimize(result);
  }
}

void BM_Apps(benchmark::State& s) {
  all_time(s, [](const store::Log&, const auto& days) { return store::apps(days); });
}
void BM_Hosts(benchmark::State& s) {
  all_time(s, [](const store::Log&, const auto& days) { return store::hosts(days, app_name(42)); });
}
void BM_Guessed(benchmark::State& s) {
  all_time(s, [](const store::Log&, const auto& days) { return store::guessed(days, app_name(42)); });
}
void BM_Networks(benchmark::State& s) {
  all_time(s, [](const store::Log&, const auto& days) { return store::Log::networks(days); });
}
void BM_Last(benchmark::State& s) {
  all_time(s, [](const store::Log& log, const auto&) { return log.last(31).size(); });
}
void BM_DaysIn(benchmark::State& s) {
  all_time(s, [](const store::Log& log, const auto&) { return std::ranges::distance(log.days_in(store::month(0))); });
}
void BM_Only(benchmark::State& s) {
  all_time(s, [](const store::Log& log, const auto&) { return log.only(network_key(2)).size(); });
}
void BM_OneWay(benchmark::State& s) {
  all_time(s, [](const store::Log& log, const auto&) { return log.one_way(true).size(); });
}
void BM_Peak(benchmark::State& s) {
  all_time(s, [](const store::Log& log, const auto&) { return rooms::peak(log.days); });
}
// The main window's filtered copy of the year, with the heap it holds: one
// network (0), one network's downloads (1), every network's downloads (2).
void BM_Filtered(benchmark::State& state) {
  const store::Log& log = year().log;
  bool one_network = state.range(0) < 2, one_way = state.range(0) > 0;
  for (auto _ : state) {
    state.PauseTiming();
    double before = heap_mb();
    state.ResumeTiming();
    store::Log filtered;
    if (one_network) filtered.days = log.only(network_key(1));
    if (one_way) filtered.days = (one_network ? filtered : log).one_way(true);
    state.PauseTiming();
    state.counters["held_MB"] = heap_mb() - before;
    state.ResumeTiming();
    benchmark::DoNotOptimize(filtered.days.size());
  }
}
BENCHMARK(BM_Filtered)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_Apps)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Hosts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Guessed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Networks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Last)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DaysIn)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Only)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneWay)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Peak)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
