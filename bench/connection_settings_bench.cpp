// A whole frame (build, layout and paint) at 1000 × 680 of the Connection
// page over a year of hourly ping counts with the kept outages, tests, the
// hour of recent pings and the router's rates; and of each Settings pane over
// a busy year of usage and 40 known networks.
#include <benchmark/benchmark.h>

#include "networks/monitor.h"
#include "networks/networks.h"
#include "networks/plan.h"
#include "networks/router.h"
#include "pages/settings/page.h"
#include "pages/window/window.h"
#include "main_screen.h"
#include "ui_fixture.h"
#include "usage/settings.h"
#include "usage_year.h"

using namespace usage_year;

namespace {

monitor::Monitor make_monitor() {
  monitor::Monitor m;
  int64_t today = store::parse(store::now().first).value_or(0);
  int64_t now = today * 86400 + 43200;
  for (int64_t d = 0; d < DAYS; ++d)
    for (uint32_t h = 0; h < 24; ++h)
      m.days[store::key_of(today - d)][h] = monitor::Hour{700, static_cast<uint32_t>((d + h) % 11), 700 * 21.5};
  for (size_t i = 0; i < monitor::OUTAGES; ++i) {
    int64_t start = now - 86400 * 7 + static_cast<int64_t>(i) * 9000;
    m.outages.emplace_back(start, start + 40);
  }
  for (size_t i = 0; i < monitor::TESTS; ++i)
    m.tests.push_back({now - 3600 * static_cast<int64_t>(monitor::TESTS - i), 4e6 + 1e4 * i, 9e5});
  for (size_t i = 0; i < monitor::RECENT; ++i)
    m.recent.push_back(i % 53 == 0 ? std::nullopt : std::optional(12.0f + static_cast<float>(i % 19)));
  return m;
}

// The main window on those values, the Firewall room included.
struct Screen : MainScreen {
  Screen() : MainScreen(true) {
    fw::App& app = fixture().app.app;
    static bool filled = [&] {
      app.set_global(make_year());
      app.set_global(make_monitor());
      Networks known;
      for (int i = 0; i < 40; ++i) known.map[network_key(i)] = Network{fmt::format("Network {}", i), "Wi-Fi", i % 3 == 0};
      app.set_global(std::move(known));
      app.set_global(Current{network_key(0)});
      router::Router r;
      r.device = "Gateway";
      for (size_t i = 0; i < router::RATES; ++i) r.rates.push_back({30000.0 * (i % 9), 4000.0 * (i % 5)});
      app.set_global(std::move(r));
      Plan plan;
      plan.cap_gb = 100;
      app.set_global(plan);
      Prefs prefs;
      prefs.router = true;
      prefs.alert_speed = 1250000;
      app.set_global(prefs);
      return true;
    }();
    (void)filled;
  }
};

void BM_ConnectionFrame(benchmark::State& state) {
  Screen s;
  s.view->room = window::Room::Connection;
  s.frame();
  for (auto _ : state) s.frame();
}
BENCHMARK(BM_ConnectionFrame)->Unit(benchmark::kMillisecond);

void BM_SettingsFrame(benchmark::State& state) {
  Screen s;
  s.view->room = window::Room::Settings;
  s.view->pane = static_cast<settings::Pane>(state.range(0));
  s.frame();
  for (auto _ : state) s.frame();
  state.SetLabel(settings::label(s.view->pane));
}
BENCHMARK(BM_SettingsFrame)->ArgName("pane")->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
