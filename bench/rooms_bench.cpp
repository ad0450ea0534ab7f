// The Apps room over a busy year (365 days, 150 apps, 40 hosts per app per
// day, 5 networks) in a 1000 × 680 main window: a whole frame of the busiest
// app's page (built, laid out and painted), and a frame after the pointer
// moved to another day of the year-long activity calendar. The other rooms'
// whole frames are in pages_bench.
#include <benchmark/benchmark.h>

#include <QImage>
#include <algorithm>
#include <optional>
#include <QPainter>

#include "framework/harness.h"
#include "networks/networks.h"
#include "pages/rooms/rooms.h"
#include "pages/window/window.h"
#include "ui_fixture.h"
#include "usage/known.h"
#include "usage_year.h"

using namespace fw;
using window::Room;

namespace {

// What a host on screen would repaint: the areas the window asked for, or
// all of it once a whole frame was asked for.
struct AreaHost final : harness::NullHost {
  std::optional<Bounds> area;
  bool whole = false;
  void schedule_frame() override { whole = true; }
  void schedule_area(Bounds a) override {
    if (area) {
      float l = std::min(area->left(), a.left()), t = std::min(area->top(), a.top());
      a = {{l, t}, {std::max(area->right(), a.right()) - l, std::max(area->bottom(), a.bottom()) - t}};
    }
    area = a;
  }
  // The part to paint now: none for the whole window.
  std::optional<Bounds> take() {
    std::optional<Bounds> a = whole ? std::nullopt : area;
    area.reset();
    whole = false;
    return a;
  }
};

struct Rooms {
  Rooms() {
    App& app = fixture().app.app;
    app.set_global(usage_year::make_year());
    Networks known;
    for (int i = 0; i < usage_year::NETWORKS; ++i)
      known.map[usage_year::network_key(i)] = Network{"Network " + std::to_string(i + 1), "Wi-Fi", false};
    app.set_global(std::move(known));
    app.set_global(Current{usage_year::network_key(0)});
    app.set_global(Known(app.global<store::Log>()));
    window = std::make_unique<Window>(app, Size{1000, 680}, [this](Window& w, App& a) {
      view = std::make_shared<window::MainWindow>(w, a, false);
      return view;
    });
  }
  ~Rooms() {
    view.reset();
    window.reset();
  }
  // Shows `room` as a fresh window would, with `app`'s page when given.
  void show(Room room, std::optional<std::string> app = std::nullopt) {
    view->room = room;
    view->page_app = std::move(app);
    ++view->generation;
    window->refresh();
    draw();
  }
  // The app with the most bytes in the Apps room's range.
  std::string busiest() const {
    const store::Log& log = fixture().app.app.global<store::Log>();
    return store::apps(rooms::range_days(view->range, log).first).front().first;
  }
  void draw(std::optional<Bounds> area = std::nullopt) {
    QPainter p(&image);
    window->draw(p, area);
  }

  std::unique_ptr<Window> window;
  std::shared_ptr<window::MainWindow> view;
  QImage image{1000, 680, QImage::Format_ARGB32_Premultiplied};
};

Rooms& rooms_fixture() {
  static Rooms r;
  return r;
}

// A whole frame of the busiest app's page: built again, laid out and painted.
void BM_BusiestAppPageFrame(benchmark::State& state) {
  Rooms& r = rooms_fixture();
  r.show(Room::Apps, r.busiest());
  for (auto _ : state) {
    r.window->refresh();
    r.draw();
  }
}
BENCHMARK(BM_BusiestAppPageFrame)->Unit(benchmark::kMillisecond);

// The Daily room's calendar of a year of days, the pointer moving between two
// of its cells: each frame shows another day's tooltip, painting the part of
// the window a host on screen would repaint.
void BM_CalendarHoverFrame(benchmark::State& state) {
  Rooms& r = rooms_fixture();
  AreaHost host;
  r.window->set_host(&host);
  r.show(Room::Daily);
  Bounds cal = r.window->find("calendar")->bounds;
  Point a{cal.left() + cal.size.width * 0.5f, cal.top() + cal.size.height * 0.5f};
  Point b{a.x + 14, a.y};
  bool flip = false;
  int64_t parts = 0;
  for (auto _ : state) {
    r.window->mouse_move(flip ? a : b);
    flip = !flip;
    std::optional<Bounds> area = host.take();
    parts += area.has_value();
    r.draw(area);
  }
  // The share of frames that painted the chart's area only (1: every one).
  state.counters["partial"] = static_cast<double>(parts) / static_cast<double>(state.iterations());
  r.window->set_host(nullptr);
}
BENCHMARK(BM_CalendarHoverFrame)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
