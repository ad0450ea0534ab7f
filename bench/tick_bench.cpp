// The work of one counter tick: reading the interface table (the real one of
// this machine), the speed history, the sustained-speed check and today's
// totals in the log.
#include <benchmark/benchmark.h>

#include "networks/monitor.h"
#include "live/net_tick.h"
#include "networks/networks.h"
#include "networks/plan.h"
#include "usage/settings.h"
#include "usage/store_log.h"
#include "live/watch.h"

namespace {

void BM_Tick(benchmark::State& state) {
  fw::ManualLoop loop;
  fw::Background bg(1);
  fw::App app(loop, bg);
  app.set_global(Prefs{});
  app.set_global(net::Usage{{}, {0, 0}, true});
  app.set_global(store::Log{});
  app.set_global(Known{});
  app.set_global(Plan{});
  app.set_global(Current{"aa:bb:cc:dd:ee:ff"});
  app.set_global(monitor::Monitor{});
  // No boot time: the 60th tick's save writes only what needs no mark; the
  // benchmark steps 59 of every 60 ticks, the ones without a save.
  net::tick_totals(app, std::nullopt);
  int n = 0;
  for (auto _ : state) {
    if (++n % 60 == 0) {
      state.PauseTiming();
      loop.advance_seconds(1);
      state.ResumeTiming();
      continue;
    }
    loop.advance_seconds(1);
  }
}
BENCHMARK(BM_Tick)->Unit(benchmark::kMicrosecond);

// The interface read alone, for comparison.
void BM_Totals(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(net::totals(std::nullopt));
}
BENCHMARK(BM_Totals)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
