// The Apps room over a busy year (365 days, 150 apps, 40 hosts per app per
// day, 5 networks) in a 1000 × 680 main window: a whole frame of the busiest
// app's page (built, laid out and painted), and a frame after the pointer
// moved to another day of the year-long activity calendar. The other rooms'
// whole frames are in pages_bench.
#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>

#include "framework/harness.h"
#include "networks/networks.h"
#include "pages/rooms.h"
#include "pages/window.h"
#include "ui_fixture.h"
#include "usage/known.h"
#include "usage_year.h"

using namespace fw;
using window::Room;

namespace {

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
  void draw() {
    QPainter p(&image);
    window->draw(p);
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
// of its cells: each frame shows another day's tooltip.
void BM_CalendarHoverFrame(benchmark::State& state) {
  Rooms& r = rooms_fixture();
  r.show(Room::Daily);
  Bounds cal = r.window->find("calendar")->bounds;
  Point a{cal.left() + cal.size.width * 0.5f, cal.top() + cal.size.height * 0.5f};
  Point b{a.x + 14, a.y};
  bool flip = false;
  for (auto _ : state) {
    r.window->mouse_move(flip ? a : b);
    flip = !flip;
    r.draw();
  }
}
BENCHMARK(BM_CalendarHoverFrame)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
