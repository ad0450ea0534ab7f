// The chart canvas on a window: hover reports (also when the shapes move under
// a resting pointer or the pointer leaves), clicks, the intro per data key,
// the tooltip, and PNGs of the three charts in both palettes.
#include <gtest/gtest.h>

#include <QPainter>
#include <cmath>

#include "kit/charts.h"
#include "framework/harness.h"
#include "kit_app.h"

using namespace fw;
using fw::harness::TestApp;
using fw::harness::TestWindow;

namespace {

struct Canvas : KitApp {
  charts::StateCell state = std::make_shared<charts::ChartState>();
  void settle(TestWindow& w) {
    w.frame();
    t.loop.advance_seconds(1);
    w.frame();
  }
};

std::vector<charts::Slice> three(const theme::Theme& th) {
  return {{"Browser", 60, th.accent}, {"Mail", 25, th.green}, {"Other", 15, th.fg}};
}

charts::Bars week(const theme::Theme& th, std::function<void(size_t)> click = {}) {
  charts::Bars b;
  b.labels = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  b.titles = {"Monday 7 December"};
  b.series = {{"Download", th.accent, {3.2e9, 1.1e9, 2.4e9, 0, 5.1e9, 7.3e8, 2.2e9}},
              {"Upload", th.green, {4e8, 2e8, 9e8, 0, 1.2e9, 1e8}}};
  b.fmt = charts::bytes;
  b.on_click = std::move(click);
  b.selected = std::nullopt;
  return b;
}

charts::Heatmap year(const theme::Theme& th, std::function<void(size_t)> click = {}) {
  charts::Heatmap m;
  m.colour = th.accent;
  const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (size_t c = 0; c < 53; ++c) {
    std::vector<std::optional<charts::Cell>> col;
    for (size_t r = 0; r < 7; ++r) {
      size_t day = c * 7 + r;
      if (day < 3 || day >= 3 + 365) {
        col.emplace_back();
        continue;
      }
      double v = std::fmod(static_cast<double>(day * 7919 % 101), 101) * (1 + std::sin(static_cast<double>(day) / 20));
      col.emplace_back(charts::Cell{"Day " + std::to_string(day - 2), charts::bytes(v * 1e7), v});
    }
    m.cells.push_back(std::move(col));
    m.col_labels.push_back(c % 9 == 0 && c / 9 * 2 < 12 ? std::optional<std::string>(months[c / 9 * 2]) : std::nullopt);
  }
  m.row_labels = {{0, "Mon"}, {2, "Wed"}, {4, "Fri"}};
  m.selected = {{20, 3}};
  m.on_click = std::move(click);
  return m;
}

// Press at `from`, move and release at `to`.
void drag(TestWindow& w, Point from, Point to) {
  w->mouse_move(from);
  w->mouse_down(from);
  w->mouse_move(to);
  w->mouse_up(to);
}

int differing(const QImage& a, const QImage& b, QRect r) {
  int n = 0;
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x) n += a.pixel(x, y) != b.pixel(x, y);
  return n;
}

}  // namespace

TEST_F(Canvas, HoverIsReportedOncePerChangeAlsoWhenShapesMoveUnderAStillPointer) {
  std::vector<std::optional<size_t>> told;
  float pad = 0;
  TestWindow w(t.app, {220, 220}, [&](Window& win, App&) {
    theme::Theme th = theme::Theme::of(win);
    return div().size_full().pl(pad).child(div().w(200).h(200).child(
        charts::donut(state, 1, three(th), th, [&](std::optional<size_t> k) { told.push_back(k); })));
  });
  settle(w);
  w->mouse_move({100 + 80, 100});  // three o'clock: slice 0
  w.frame();
  w->mouse_move({100 + 82, 104});
  w.frame();
  ASSERT_EQ(told, (std::vector<std::optional<size_t>>{0}));
  w->mouse_move({100, 100});  // the hole
  w.frame();
  EXPECT_EQ(told.back(), std::nullopt);
  w->mouse_move({100 - 80, 100 + 5});  // nine o'clock: slice 1 (216° to 306°)
  w.frame();
  EXPECT_EQ(told.back(), 1u);
  size_t before = told.size();
  // The chart moves right under the resting pointer: now over the hole.
  pad = 80;
  w->refresh();
  w.frame();
  ASSERT_EQ(told.size(), before + 1);
  EXPECT_EQ(told.back(), std::nullopt);
  pad = 0;
  w->refresh();
  w.frame();
  EXPECT_EQ(told.back(), 1u);
  // The pointer leaves the window: no move event, the next paint reports it.
  w->mouse_leave();
  w->refresh();
  w.frame();
  EXPECT_EQ(told.back(), std::nullopt);
  EXPECT_FALSE(state->hovered);
  EXPECT_EQ(told.size(), before + 3);
}

TEST_F(Canvas, ClickNeedsPressAndReleaseOnTheSameShape) {
  std::vector<size_t> clicked;
  TestWindow w(t.app, {400, 220}, [&](Window& win, App&) {
    theme::Theme th = theme::Theme::of(win);
    return div().size_full().child(charts::bars(state, 1, week(th, [&](size_t i) { clicked.push_back(i); }), th));
  });
  settle(w);
  // Column centres from the laid-out shapes: plot from left L + 10 to 396.
  auto x_of = [&](size_t i) {
    for (float x = 0; x < 400; x += 1) {
      w->mouse_move({x, 100});
      if (state->hovered) {
        // The first hovered x is the left edge of column 0; slots are equal.
        float left = x, K = (396 - left) / 7;
        return left + (static_cast<float>(i) + 0.5f) * K;
      }
    }
    return -1.f;
  };
  float x1 = x_of(1), x2 = x_of(2);
  ASSERT_GT(x1, 0);
  drag(w, {x1, 100}, {x2, 100});
  EXPECT_TRUE(clicked.empty());
  drag(w, {x2, 100}, {x2, 100});
  EXPECT_EQ(clicked, (std::vector<size_t>{2}));
  // Released outside the chart: `pressed` is consumed, nothing is clicked.
  w->mouse_down({x2, 100});
  EXPECT_TRUE(state->pressed);
  w->mouse_move({x2, 215});
  w->mouse_up({x2, 215});
  EXPECT_FALSE(state->pressed);
  EXPECT_EQ(clicked.size(), 1u);
}

TEST_F(Canvas, HeatmapCellClickGivesItsKey) {
  std::vector<size_t> clicked;
  TestWindow w(t.app, {600, 140}, [&](Window& win, App&) {
    theme::Theme th = theme::Theme::of(win);
    return div().size_full().child(charts::heatmap(state, 1, year(th, [&](size_t k) { clicked.push_back(k); }), th));
  });
  settle(w);
  drag(w, {30 + 3 * 10 + 3, 18 + 5 * 10 + 3}, {30 + 3 * 10 + 3, 18 + 5 * 10 + 3});  // column 3, row 5
  EXPECT_EQ(clicked, (std::vector<size_t>{26}));
  drag(w, {31, 19}, {31, 19});  // column 0, row 0: before the first day
  EXPECT_EQ(clicked.size(), 1u);
}

TEST_F(Canvas, IntroRunsOncePerDataKeyAndTheKeyChangeForgetsHover) {
  uint64_t key = 1;
  TestWindow w(t.app, {200, 200}, [&](Window& win, App&) {
    theme::Theme th = theme::Theme::of(win);
    return div().size_full().child(charts::donut(state, key, three(th), th, {}));
  });
  w.frame();
  auto started = state->started;
  EXPECT_EQ(state->key, 1u);
  t.loop.advance_seconds(1);
  w.frame();
  w->mouse_move({180, 100});
  w.frame();
  EXPECT_TRUE(state->hovered);
  w->refresh();  // the model changed, the key did not
  w.frame();
  EXPECT_EQ(state->started, started);
  EXPECT_TRUE(state->hovered);
  key = 2;
  w->refresh();
  w.frame();
  EXPECT_GT(state->started, started);
}

TEST_F(Canvas, TooltipShowsOnlyWhileAColumnIsHovered) {
  TestWindow w(t.app, {400, 220}, [&](Window& win, App&) {
    theme::Theme th = theme::Theme::of(win);
    return div().size_full().child(charts::bars(state, 1, week(th), th));
  });
  settle(w);
  QImage plain = w.frame();
  w->mouse_move({390, 300});  // outside the canvas
  QImage outside = w.frame();
  EXPECT_EQ(differing(plain, outside, QRect(0, 0, 400, 220)), 0);
  w->mouse_move({100, 100});
  QImage hovered = w.frame();
  EXPECT_GT(differing(plain, hovered, QRect(0, 0, 400, 220)), 500);
  ASSERT_TRUE(state->hovered);
}

TEST_F(Canvas, HeatmapCellsKeepTheirGapsAndTheFrameItsMargin) {
  // 53 weeks in 600 × 140: 7-px cells at a 10-px pitch. Every gap between
  // cells stays 3 px of background, and the selected cell's frame sits 2 px
  // outside it on all four sides with a 1-px gap.
  theme::Theme th = theme::Theme::from(theme::LIGHT);
  TestWindow w(t.app, {620, 160}, [&](Window&, App&) {
    return div().size_full().bg(th.bg).p(10).child(div().id("heat").h(140).w(600).child(charts::heatmap(state, 1, year(th), th)));
  });
  settle(w);
  QImage img = w.frame();
  Bounds b = w.bounds("heat");
  int ox = static_cast<int>(std::lround(b.left() + 30)), oy = static_cast<int>(std::lround(b.top() + 18));
  QRgb bg = th.bg.argb(), fg = th.fg.argb() | 0xFF000000u;
  auto px = [&](int x, int y) { return img.pixel(x, y) | 0xFF000000u; };
  int cx = ox + 200, cy = oy + 30;  // the selected cell (20, 3)
  // Gap pixels off the selection frame (checked below) that are not background.
  auto framed = [&](int x, int y) { return x >= cx - 2 && x <= cx + 8 && y >= cy - 2 && y <= cy + 8; };
  int stray = 0;
  for (int y = oy; y < oy + 7 * 10 - 3; ++y)
    for (int x = ox; x < ox + 53 * 10 - 3; ++x)
      stray += ((x - ox) % 10 >= 7 || (y - oy) % 10 >= 7) && !framed(x, y) && px(x, y) != bg;
  for (int x = cx - 2; x <= cx + 8; ++x) {
    EXPECT_EQ(px(x, cy - 2), fg) << x;
    EXPECT_EQ(px(x, cy + 8), fg) << x;
  }
  for (int y = cy - 2; y <= cy + 8; ++y) {
    EXPECT_EQ(px(cx - 2, y), fg) << y;
    EXPECT_EQ(px(cx + 8, y), fg) << y;
  }
  for (int i = -1; i <= 7; ++i)
    for (auto [x, y] : {std::pair{cx + i, cy - 1}, std::pair{cx + i, cy + 7}, std::pair{cx - 1, cy + i}, std::pair{cx + 7, cy + i}})
      EXPECT_EQ(px(x, y), bg) << x << "," << y;
  EXPECT_EQ(stray, 0);
}

// Moving between shapes changes only what the canvas paints: the window asks
// its host to paint the chart's part again; the view is not rendered again.
TEST_F(Canvas, AHoverPaintsTheChartAgainWithoutRenderingTheView) {
  struct Areas final : harness::NullHost {
    std::vector<Bounds> areas;
    int wholes = 0;
    void schedule_frame() override { ++wholes; }
    void schedule_area(Bounds a) override { areas.push_back(a); }
  } host;
  int renders = 0;
  TestWindow w(t.app, {400, 220}, [&](Window& win, App&) {
    ++renders;
    theme::Theme th = theme::Theme::of(win);
    return div().size_full().p(10).child(charts::bars(state, 1, week(th), th));
  });
  settle(w);
  w->set_host(&host);
  QImage plain = w.frame();
  int before = renders;
  w->mouse_move({100, 100});
  ASSERT_TRUE(state->hovered);
  ASSERT_EQ(host.areas.size(), 1u);
  EXPECT_EQ(host.areas[0], (Bounds{{10, 10}, {380, 200}}));
  EXPECT_EQ(host.wholes, 0);
  QImage hovered = w.frame();
  EXPECT_GT(differing(plain, hovered, QRect(0, 0, 400, 220)), 500);
  EXPECT_EQ(renders, before);
  w->set_host(nullptr);
}

TEST_F(Canvas, RendersEachChartInBothPalettes) {
  PaletteSheet out(620, 1000);
  int x = 0;
  for (Appearance a : {Appearance::Dark, Appearance::Light}) {
    auto bars_state = std::make_shared<charts::ChartState>(), donut_state = std::make_shared<charts::ChartState>(),
         heat_state = std::make_shared<charts::ChartState>(), day_state = std::make_shared<charts::ChartState>();
    std::optional<size_t> hovered;
    TestWindow w(t.app, {620, 1000}, [&](Window& win, App&) {
      theme::Theme th = theme::Theme::of(win);
      charts::Bars day = week(th);
      day.labels.clear();
      day.series[0].values.clear();
      day.series[1].values.clear();
      for (int h = 0; h < 24; ++h) {
        day.labels.push_back(std::to_string(h));
        day.series[0].values.push_back(h < 7 ? 0 : 2e7 * (1 + std::sin(h / 3.0)));
        day.series[1].values.push_back(h < 7 ? 0 : 4e6 * (1 + std::cos(h / 2.0)));
      }
      day.selected = 14;
      return div().size_full().bg(th.bg).text_color(th.fg).p(10).flex_col().gap(10).children(
          div().id("bars").h(220).child(charts::bars(bars_state, 1, week(th), th)),
          div().id("day").h(200).child(charts::bars(day_state, 1, std::move(day), th)),
          div().flex().gap(10).children(
              div().id("donut").w(200).h(200).child(charts::donut(donut_state, 1, three(th), th,
                                                                  [&](std::optional<size_t> k) { hovered = k; })),
              div().id("donut-empty").w(120).h(120).child(charts::donut(std::make_shared<charts::ChartState>(), 1, {}, th, {}))),
          div().id("heat").h(140).w(600).child(charts::heatmap(heat_state, 1, year(th), th)));
    });
    w->set_appearance(a);
    settle(w);
    Bounds bars = w.bounds("bars");
    // Hover the last column: its tooltip opens to the left.
    w->mouse_move({bars.right() - 20, bars.top() + 120});
    w.frame();
    EXPECT_TRUE(bars_state->hovered);
    QImage img = w.frame();
    Bounds donut = w.bounds("donut");
    w->mouse_move({donut.left() + 100 + 80, donut.top() + 100});
    w.frame();
    EXPECT_EQ(hovered, 0u);
    QImage grown = w.frame();
    // The hovered slice grows outward by 5 px.
    EXPECT_GT(differing(img, grown, QRect(static_cast<int>(donut.left()), static_cast<int>(donut.top()), 200, 200)), 20);
    w->mouse_move({bars.right() - 20, bars.top() + 120});
    w.frame();
    out.add(x++, w);
  }
  out.save("kit_charts");
}
