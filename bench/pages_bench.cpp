// The main window on a busy year of usage (365 days × 150 apps × 40 hosts, 5
// networks): a whole frame of each usage room at 1000 × 680 (build, layout
// and paint), with and without filters; the rebuild of the filtered log after
// the log changed; a frame of the cards the rooms build from the shared
// helpers.
#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>

#include "usage/net.h"
#include "networks/networks.h"
#include "kit/ui.h"
#include "pages/rooms/rooms.h"
#include "pages/window/window.h"
#include "main_screen.h"
#include "ui_fixture.h"
#include "usage_year.h"

using namespace usage_year;

namespace {

struct Screen : MainScreen {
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
    view->room = room;
  }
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

// Four tiles, a 30-day bar chart, the year's calendar and the top apps and
// networks of 30 days beside each other, 756 px wide as in a 1000 px window.
void BM_Cards(benchmark::State& state) {
  Screen s(window::Room::Overview);
  window::MainWindow& v = *s.view;
  auto render = [&v](fw::Window& win, fw::App& app) {
    theme::Theme th = theme::Theme::of(win);
    window::Logged log = v.log();
    charts::Bars bars;
    bars.fmt = charts::bytes;
    std::vector<store::Pair> pairs;
    std::vector<const store::Day*> days;
    for (const auto& [key, day] : log->last(30)) {
      bars.labels.push_back(key.substr(8));
      bars.titles.push_back(store::long_label(key));
      pairs.push_back(day ? day->total : store::Pair{});
      if (day) days.push_back(day);
    }
    bars.series = v.dl_series(pairs, th);
    std::vector<fw::Element> tiles;
    for (const char* label : {"Today", "Last 7 days", "This month", "On pace for"})
      tiles.push_back(ui::stat(label, "1.2 GB", "+12% vs yesterday", th));
    auto apps = ui::titled("Top apps", std::nullopt, th)
                    .child(fw::div().flex_col().children(rooms::app_rows("ov-app", store::apps(days), 6, "", th, {})));
    auto nets = ui::titled("Networks", std::nullopt, th).child(fw::div().flex_col().children(
        rooms::network_rows(store::Log::networks(days), app.global<Networks>(), th)));
    return fw::div().size_full().flex_col().gap(12).children(
        window::MainWindow::tiles(std::move(tiles), 1000), v.bars_card("Last 30 days", "ov-bars", std::move(bars), th, 180),
        v.calendar_card(std::nullopt, th, 1000), rooms::pair_cols(2, std::move(apps), std::move(nets)));
  };
  fw::Window sheet(fixture().app.app, {756, 900}, [&](fw::Window&, fw::App&) { return std::make_shared<fw::FnView>(render); });
  QImage image(756, 900, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    sheet.refresh();
    QPainter p(&image);
    sheet.draw(p);
  }
}
BENCHMARK(BM_Cards)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
