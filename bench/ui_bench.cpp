// A window of 2,000 elements: building, laying out and painting a frame
// offscreen, and layout alone.
#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>

#include "framework/harness.h"
#include "kit/theme.h"
#include "ui_fixture.h"

using namespace fw;

namespace {

// 250 cards of 8 elements each: a card, its title, a row with an icon, a
// name and an amount, and a bar track holding its fill.
Element tree(const theme::Theme& t) {
  auto grid = div().id("grid").grid(10).gap(8).p(8).size_full();
  for (int i = 0; i < 250; ++i) {
    grid.child(div().id("card", i).flex_col().gap(4).p(6).rounded(8).border(1).border_color(t.border).bg(t.card)
                   .hover([&](Style& s) { s.background = t.hover; })
                   .children(div().text_size(11).text_color(t.muted).truncate().child("App " + std::to_string(i % 40)),
                             div().flex().items_center().gap(4).children(
                                 theme::icon("apps", t.accent, 12),
                                 div().flex_1().min_w(0).truncate().text_size(12).child("network"),
                                 div().text_size(12).child(std::to_string(i * 37 % 1000) + " kB")),
                             div().h(4).bg(t.track).child(div().h_full().w(pct(static_cast<float>(i % 100))).bg(t.accent))));
  }
  return grid;
}

// A 1600 × 1000 window showing the tree, painted offscreen.
struct Screen {
  Screen()
      : window(fixture().app.app, {1600, 1000},
               [this](Window&, App&) { return std::make_shared<FnView>([this](Window&, App&) { return tree(t); }); }) {}
  void draw() {
    QPainter p(&image);
    window.draw(p);
  }
  theme::Theme t = theme::Theme::from(theme::DARK);
  Window window;
  QImage image{1600, 1000, QImage::Format_ARGB32_Premultiplied};
};

void BM_BuildLayoutPaint2000(benchmark::State& state) {
  Screen s;
  for (auto _ : state) {
    s.window.refresh();
    s.draw();
  }
}
BENCHMARK(BM_BuildLayoutPaint2000)->Unit(benchmark::kMillisecond);

// A frame of the same tree without building it again: painting only.
void BM_Paint2000(benchmark::State& state) {
  Screen s;
  for (auto _ : state) s.draw();
}
BENCHMARK(BM_Paint2000)->Unit(benchmark::kMillisecond);

void BM_Layout2000(benchmark::State& state) {
  fixture();
  theme::Theme t = theme::Theme::from(theme::DARK);
  TextCache text;
  float offset = 0;
  LayoutContext cx{text, [&](const ElementId&) -> float& { return offset; }};
  ResolvedText base;
  for (auto _ : state) {
    state.PauseTiming();
    Element root = tree(t);
    state.ResumeTiming();
    layout_tree(root.node(), {1600, 1000}, base, cx);
    benchmark::DoNotOptimize(root.node().bounds);
    state.PauseTiming();
    text.end_frame();
    root = Element();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Layout2000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
