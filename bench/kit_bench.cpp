// The kit's hot paths: a year of daily bars and a 53 × 7 heat map laid out and
// painted (every intro frame does both), the layout alone, and typing into a
// 10,000-character field with the field's frame drawn after each key.
#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>
#include <cmath>

#include "kit/charts.h"
#include "framework/harness.h"
#include "kit/ui.h"
#include "ui_fixture.h"

using namespace fw;

namespace {

const theme::Theme T = theme::Theme::from(theme::DARK);

charts::Bars year_bars() {
  charts::Bars b;
  b.series = {{"Download", T.accent, {}}, {"Upload", T.green, {}}};
  for (int d = 0; d < 366; ++d) {
    b.labels.push_back(std::to_string(d % 31 + 1));
    b.series[0].values.push_back(1e9 * (1.2 + std::sin(d / 9.0)));
    b.series[1].values.push_back(2e8 * (1.1 + std::cos(d / 5.0)));
  }
  b.fmt = charts::bytes;
  return b;
}

charts::Heatmap calendar() {
  charts::Heatmap m;
  m.colour = T.accent;
  for (size_t c = 0; c < 53; ++c) {
    std::vector<std::optional<charts::Cell>> col;
    for (size_t r = 0; r < 7; ++r)
      col.emplace_back(charts::Cell{"Day", "1.2 GB", static_cast<double>((c * 7 + r) * 7919 % 101)});
    m.cells.push_back(std::move(col));
    m.col_labels.push_back(c % 4 == 0 ? std::optional<std::string>("Mon") : std::nullopt);
  }
  m.row_labels = {{0, "Mon"}, {2, "Wed"}, {4, "Fri"}};
  return m;
}

// Draws frames of a window holding only `make()`'s chart, refreshed each time
// so that every frame lays the chart out again and paints it.
void frames(benchmark::State& state, Size size, std::function<Element(charts::StateCell)> make) {
  auto cell = std::make_shared<charts::ChartState>();
  harness::TestWindow w(fixture().app.app, size, [&](Window&, App&) { return div().size_full().child(make(cell)); });
  QImage img(static_cast<int>(size.width), static_cast<int>(size.height), QImage::Format_ARGB32_Premultiplied);
  w->mouse_move({size.width / 2, size.height / 2});  // a hovered shape and its tooltip
  for (auto _ : state) {
    w->refresh();
    QPainter p(&img);
    w->draw(p);
    p.end();
  }
}

void BM_BarsYearFrame(benchmark::State& state) {
  charts::Bars b = year_bars();
  frames(state, {1100, 240}, [&](charts::StateCell s) { return charts::bars(s, 1, b, T); });
}
BENCHMARK(BM_BarsYearFrame)->Unit(benchmark::kMicrosecond);

void BM_HeatmapYearFrame(benchmark::State& state) {
  charts::Heatmap m = calendar();
  frames(state, {600, 140}, [&](charts::StateCell s) { return charts::heatmap(s, 1, m, T); });
}
BENCHMARK(BM_HeatmapYearFrame)->Unit(benchmark::kMicrosecond);

void BM_BarsYearLayout(benchmark::State& state) {
  charts::Bars b = year_bars();
  auto measure = [](const std::string& s) { return 6.f * static_cast<float>(s.size()); };
  for (auto _ : state) benchmark::DoNotOptimize(charts::bars_layout(b, {{0, 0}, {1100, 240}}, 0.5f, T, measure));
}
BENCHMARK(BM_BarsYearLayout)->Unit(benchmark::kMicrosecond);

void BM_HeatmapYearLayout(benchmark::State& state) {
  charts::Heatmap m = calendar();
  for (auto _ : state) benchmark::DoNotOptimize(charts::heatmap_layout(m, {{0, 0}, {600, 140}}, 0.5f, T));
}
BENCHMARK(BM_HeatmapYearLayout)->Unit(benchmark::kMicrosecond);

// One key per iteration into 10,000 characters, alternating a typed character
// and a backspace so the length stays put, each followed by the field's frame;
// the caret starts at byte `caret`.
void type_into(benchmark::State& state, std::string text, size_t caret) {
  auto view = std::make_shared<field::FieldView>();
  view->model.set_text(std::move(text));
  harness::TestWindow w(fixture().app.app, {300, 40}, [&](Window& win, App& app) {
    return div().size_full().child(ui::field(view, win, app, theme::Theme::of(win)).id("box"));
  });
  w.click("box");
  view->model.select({caret, caret});
  QImage img(300, 40, QImage::Format_ARGB32_Premultiplied);
  bool type = true;
  for (auto _ : state) {
    if (type)
      w->text_input("a");
    else
      w->key_down("backspace");
    type = !type;
    QPainter p(&img);
    w->draw(p);
    p.end();
  }
}

void BM_TypeInto10kFieldFrame(benchmark::State& state) { type_into(state, std::string(10000, 'x'), 10000); }
BENCHMARK(BM_TypeInto10kFieldFrame)->Unit(benchmark::kMicrosecond);

// The same into 10,000 characters of words, the caret in the middle.
void BM_TypeIntoMiddleOf10kWordsFrame(benchmark::State& state) {
  std::string words;
  for (int i = 0; words.size() < 10000; ++i) words += "word" + std::to_string(i % 97) + " ";
  words.resize(10000);
  type_into(state, words, 5000);
}
BENCHMARK(BM_TypeIntoMiddleOf10kWordsFrame)->Unit(benchmark::kMicrosecond);

// The caret moving left and right in the same 10,000 characters: the shaped
// line is reused while the text stays the same.
void BM_MoveIn10kFieldFrame(benchmark::State& state) {
  auto view = std::make_shared<field::FieldView>();
  view->model.set_text(std::string(10000, 'x'));
  harness::TestWindow w(fixture().app.app, {300, 40}, [&](Window& win, App& app) {
    return div().size_full().child(ui::field(view, win, app, theme::Theme::of(win)).id("box"));
  });
  w.click("box");
  QImage img(300, 40, QImage::Format_ARGB32_Premultiplied);
  bool left = true;
  for (auto _ : state) {
    w->key_down(left ? "left" : "right");
    left = !left;
    QPainter p(&img);
    w->draw(p);
    p.end();
  }
}
BENCHMARK(BM_MoveIn10kFieldFrame)->Unit(benchmark::kMicrosecond);

}  // namespace


namespace {
void BM_Shape10k(benchmark::State& state) {
  fixture();
  std::string s(10000, 'x');
  for (auto _ : state) benchmark::DoNotOptimize(shape_line(s, 12, {{s.size(), Font{}, std::nullopt, false}}));
}
BENCHMARK(BM_Shape10k)->Unit(benchmark::kMicrosecond);
}  // namespace
BENCHMARK_MAIN();
