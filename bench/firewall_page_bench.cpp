// The Firewall page at 1000 × 680 with 500 apps of 40 hosts each in the last
// 30 days (every app every day, four of its hosts a day in turn) and 2,000
// rules over those apps and hosts: a whole frame (build, layout, paint) of
// each tab, of the Apps tab with an app open and inspected, and one click on
// a host's switch: the rule edit with its save, the push and the redraw.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdlib.h>

#include <QImage>
#include <QPainter>
#include <filesystem>

#include "firewall/filter.h"
#include "firewall/rules.h"
#include "pages/window/window.h"
#include "platform/clock.h"
#include "ui_fixture.h"
#include "usage/store.h"

namespace {

constexpr int APPS = 500, HOSTS = 40, DAYS = 30, RULES = 2000;

std::string app_name(int a) { return fmt::format("App {:03}", a); }
std::string host_name(int a, int j) { return fmt::format("s{}.example", (a * HOSTS + j) % 4000); }

// Rule edits save "firewall.json": HOME is a folder of the benchmark's own,
// removed at exit.
struct Home {
  Home() {
    std::string dir = std::filesystem::temp_directory_path() / "purlow-firewall-bench-XXXXXX";
    path = mkdtemp(dir.data());
    setenv("HOME", path.c_str(), 1);
    std::filesystem::create_directories(store::file(""));
  }
  ~Home() { std::filesystem::remove_all(path); }
  std::string path;
};

void fill(fw::App& app) {
  static Home home;
  store::Log log;
  for (int d = 0; d < DAYS; ++d) {
    store::Day& day = log.days[store::date(d)];
    for (int a = 0; a < APPS; ++a) {
      std::string name = app_name(a);
      uint64_t bytes = 1'000'000ull * static_cast<uint64_t>(APPS - a) + static_cast<uint64_t>(d);
      day.apps[name] = {bytes, bytes / 4};
      for (int k = 0; k < 4; ++k) day.hosts[name][host_name(a, (d * 4 + k) % HOSTS)] = {bytes / 8, bytes / 32};
      if (a % 10 == 0) day.blocked[name] = 2;
    }
  }
  app.set_global(std::move(log));
  Firewall fw;
  for (int i = 0; i < RULES; ++i) {
    int a = i % APPS;
    std::optional<std::string> host;
    if (i >= APPS) host = host_name(a, i / APPS + 1);
    When when;
    if (i % 7 == 3) when.v = When::Metered{};
    fw.rules.push_back(Rule{app_name(a), host, i % 3 == 0, when, std::nullopt});
  }
  app.set_global(std::move(fw));
  app.update_global<filter::Filter>([](filter::Filter& f, fw::App&) {
    f.state = filter::FilterState::On;
    f.asks = {{0, "New One", "n.example"}, {0, "New Two", "m.example"}};
  });
}

struct Screen {
  explicit Screen(firewall::Tab tab) {
    fw::App& app = fixture().app.app;
    static bool filled = (fill(app), true);
    (void)filled;
    window = std::make_unique<fw::Window>(app, fw::Size{1000, 680}, [this](fw::Window& w, fw::App& a) {
      view = std::make_shared<window::MainWindow>(w, a, true);
      return view;
    });
    view->room = window::Room::Firewall;
    view->tab = tab;
  }
  void frame() {
    window->refresh();
    QPainter p(&image);
    window->draw(p);
  }
  filter::ScopedSend sent{[](bool, std::string_view) {}};
  std::unique_ptr<fw::Window> window;
  std::shared_ptr<window::MainWindow> view;
  QImage image{1000, 680, QImage::Format_ARGB32_Premultiplied};
};

void BM_TabFrame(benchmark::State& state) {
  Screen s(static_cast<firewall::Tab>(state.range(0)));
  s.frame();
  for (auto _ : state) s.frame();
}
BENCHMARK(BM_TabFrame)->ArgName("tab")->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// The busiest app open to its hosts and shown in the inspector.
void BM_AppsFrameOpenAndInspected(benchmark::State& state) {
  Screen s(firewall::Tab::Apps);
  s.view->tree_expanded.insert(app_name(0));
  s.view->inspected = app_name(0);
  s.frame();
  for (auto _ : state) s.frame();
}
BENCHMARK(BM_AppsFrameOpenAndInspected)->Unit(benchmark::kMillisecond);

// One click on the block side of the first host of the busiest app: the
// rule edit and save, the table push, and the frame the change asks for.
void BM_ToggleHostSwitch(benchmark::State& state) {
  Screen s(firewall::Tab::Apps);
  s.view->tree_expanded.insert(app_name(0));
  s.frame();
  fw::Bounds b = s.window->find({"fw-host-v", 0})->bounds;
  fw::Point at{b.origin.x + b.size.width / 2, b.origin.y + b.size.height / 2};
  for (auto _ : state) {
    s.window->mouse_down(at);
    s.window->mouse_up(at);
    s.frame();
  }
  state.counters["rules"] = static_cast<double>(fixture().app.app.global<Firewall>().rules.size());
}
BENCHMARK(BM_ToggleHostSwitch)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
