// The main window on a busy year of usage (365 days × 150 apps × 40 hosts, 5
// networks): a whole frame of each usage room at 1000 × 680 (build, layout
// and paint), with and without filters, and the rebuild of the filtered log
// after the log changed.
#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>

#include "usage/net.h"
#include "networks/networks.h"
#include "pages/window.h"
#include "ui_fixture.h"
#include "usage_year.h"

using namespace usage_year;

namespace {

struct Screen {
  explicit Screen(window::Room room) {
    fw::App& app = fixture().app.app;
    static bool filled = [&] {
      app.set_global(make_year());
      Networks known;
      for (int i = 0; i < NETWORKS; ++i) known.map[network_key(i)] = Network{fmt::format("Network {}", i), "Wi-Fi", false};
      app.set_global(std::move(known));
      app.set_global(Current{network_key(0)});
      net::Usage usage;
      for (int i = 0; i < 120; ++i) usage.rates.push_back({1000.0 * i, 300.0 * i});
      app.set_global(std::move(usage));
      return true;
    }();
    (void)filled;
    window = std::make_unique<fw::Window>(app, fw::Size{1000, 680}, [this](fw::Window& w, fw::App& a) {
      view = std::make_shared<window::MainWindow>(w, a, false);
      return view;
    });
    view->room = room;
  }
  void frame() {
    window->refresh();
    QPainter p(&image);
    window->draw(p);
  }
  std::unique_ptr<fw::Window> window;
  std::shared_ptr<window::MainWindow> view;
  QImage image{1000, 680, QImage::Format_ARGB32_Premultiplied};
};

void room_frame(benchmark::State& state, window::Room room, bool filtered) {
  Screen s(room);
  if (filtered) {
    s.view->net = network_key(1);
    s.view->dir = window::Dir::Download;
  }
  s.frame();
  for (auto _ : state) s.frame();
}

void BM_Frame(benchmark::State& state) {
  room_frame(state, static_cast<window::Room>(state.range(0)), state.range(1) != 0);
}
BENCHMARK(BM_Frame)
    ->ArgNames({"room", "filtered"})
    ->ArgsProduct({{0, 1, 2, 3, 4}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// A change of the log under a filter: the one rebuild of the filtered copy
// and the frame that follows.
void BM_FrameAfterLogChange(benchmark::State& state) {
  Screen s(window::Room::Overview);
  s.view->net = network_key(1);
  s.view->dir = window::Dir::Download;
  fw::App& app = fixture().app.app;
  for (auto _ : state) {
    app.update_global<store::Log>([](store::Log&, fw::App&) {});
    s.frame();
  }
}
BENCHMARK(BM_FrameAfterLogChange)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
