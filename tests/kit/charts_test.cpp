// The charts: the shape lists of bars, donut and heat map (axis steps, slots,
// strips, cells, keys, angles), hit testing and the tooltip box, and the
// canvas on a window (hover reports, clicks, the intro, PNGs in both palettes).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>

#include "kit/charts.h"
#include "framework/bytes.h"
#include "framework/harness.h"

using namespace fw;
using namespace charts;
using fw::harness::TestApp;
using fw::harness::TestWindow;

namespace {

// Colours in the expectations below are compared against this dark theme's fields.
const theme::Theme T = theme::Theme::from(theme::DARK);
const float PI2 = 2 * std::numbers::pi_v<float>;

// Used as the bars' value format, so tick and tip texts print as "%g" gives them, such as "2000".
std::string plain(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}
// Every tick text 20 px wide: the plot starts 30 px right of the chart.
float fixed(const std::string&) { return 20; }

// Labels are "0" … "n−1"; the upload series may hold fewer values than there are columns.
Bars hours(size_t n, std::vector<double> down, std::vector<double> up = {}) {
  Bars b;
  for (size_t i = 0; i < n; ++i) b.labels.push_back(std::to_string(i));
  b.series = {{"Download", T.accent, std::move(down)}, {"Upload", T.green, std::move(up)}};
  b.fmt = plain;
  return b;
}

// Returns null for dithered shapes, whose geometry sits behind a shared Dither.
const Rect* rect_of(const Shape& s) {
  if (auto* r = std::get_if<Rect>(&s.geom)) return r;
  return nullptr;
}
// The Dither's inner geometry is a Rect for bars and grid lines and a Sector for the donut.
const Dither* dither_of(const Shape& s) {
  auto* d = std::get_if<std::shared_ptr<const Dither>>(&s.geom);
  return d ? d->get() : nullptr;
}
// Keyed shapes are the hit shapes, one per column, slice or cell, in the order the layout emits
// them.
std::vector<const Shape*> keyed(const std::vector<Shape>& shapes) {
  std::vector<const Shape*> out;
  for (auto& s : shapes)
    if (s.key) out.push_back(&s);
  return out;
}
// The plain rectangles of column i: everything between its hit shape and the next keyed shape.
std::vector<const Shape*> column_rects(const std::vector<Shape>& shapes, size_t i) {
  std::vector<const Shape*> out;
  bool in = false;
  for (auto& s : shapes) {
    // Each keyed shape opens a new column, so rectangles after column i's hit shape belong to i
    // until the next key.
    if (s.key) {
      in = *s.key == i;
      continue;
    }
    // Dithered shapes between them are skipped since rect_of gives null.
    if (in && rect_of(s)) out.push_back(&s);
  }
  return out;
}

}  // namespace

TEST(Axis, StepsOfOneTwoOrFiveTimesAPowerOfTen) {
  struct Case {
    double max, step, top;
    size_t ticks;
  };
  // Zero, negative, NaN and infinite maxima all fall back to a unit axis {0, 1}; 7300 takes step
  // 2000 and top 8000, five ticks; 4001 takes step 2000 and top 6000, four ticks.
  for (auto c : std::vector<Case>{{0, 1, 1, 2},
                                  {-5, 1, 1, 2},
                                  {7300, 2000, 8000, 5},
                                  {4000, 1000, 4000, 5},
                                  {4001, 2000, 6000, 4},
                                  {9, 5, 10, 3},
                                  {0.3, 0.1, 0.3, 4},
                                  {1.5e12, 5e11, 1.5e12, 4},
                                  {std::nan(""), 1, 1, 2},
                                  {INFINITY, 1, 1, 2}}) {
    Axis a = axis(c.max);
    EXPECT_DOUBLE_EQ(a.step, c.step) << c.max;
    // The tolerance scales with top because steps such as 0.1 add up inexactly.
    EXPECT_NEAR(a.top, c.top, 1e-9 * c.top) << c.max;
    EXPECT_EQ(a.ticks.size(), c.ticks) << c.max;
    EXPECT_EQ(a.ticks.front(), 0);
  }
  EXPECT_EQ(axis(7300).ticks, (std::vector<double>{0, 2000, 4000, 6000, 8000}));
}

TEST(Bars, SlotsStripsAndLabelStrideOfADay) {
  // 24 columns on a 300 px plot: left 30, right w − 4.
  std::vector<double> v(24, 50);
  // The plot runs from 30 to 334 − 4 = 330, 300 px over 24 columns: 12.5 px each, and from y 8 to
  // 178.
  auto shapes = bars_layout(hours(24, v), {{0, 0}, {334, 200}}, 1, T, fixed);
  auto hits = keyed(shapes);
  ASSERT_EQ(hits.size(), 24u);
  for (size_t i = 0; i < 24; ++i) {
    const Rect* r = rect_of(*hits[i]);
    ASSERT_TRUE(r);
    EXPECT_EQ(*hits[i]->key, i);
    EXPECT_FLOAT_EQ(r->bounds.left(), 30 + 12.5f * static_cast<float>(i));
    EXPECT_FLOAT_EQ(r->bounds.size.width, 12.5f);
    EXPECT_FLOAT_EQ(r->bounds.top(), 8);
    EXPECT_FLOAT_EQ(r->bounds.bottom(), 178);
    // Labels step every four columns counting back from the last: 23, 19, … 3.
    bool labelled = i == 23 || i == 19 || i == 15 || i == 11 || i == 7 || i == 3;
    EXPECT_EQ(hits[i]->labels.size(), labelled ? 1u : 0u) << i;
    EXPECT_EQ(hits[i]->hover_colour, T.fg.opacity(0.05f));
  }
  // Bar 7.75 → 8 pixels: three 2-px strips at 3-px steps, centred in the slot.
  auto strips = column_rects(shapes, 0);
  std::vector<float> xs;
  for (auto* s : strips)
    if (rect_of(*s)->bounds.size.height > 1) xs.push_back(rect_of(*s)->bounds.left());
  // A 7.75-px bar centred in column 0's slot: round(30 + 6.25 − 3.875) = 32, so strips start at
  // 32, 35 and 38.
  float bl = std::round(30 + 6.25f - 7.75f / 2);
  EXPECT_EQ(xs, (std::vector<float>{bl, bl + 3, bl + 6}));
  for (auto* s : strips) {
    // Only strips taller than a pixel count here; 1×1 rectangles are fade pixels.
    if (rect_of(*s)->bounds.size.height > 1) {
      EXPECT_EQ(rect_of(*s)->bounds.size.width, 2);
    }
  }
}

TEST(Bars, ColumnLabelsStayInsideTheChart) {
  // Few wide columns: the first and last labels, centred under their columns,
  // would reach past the chart's edges.
  Bars m = hours(8, std::vector<double>(8, 50));
  m.labels.front() = "The first day";
  m.labels.back() = "Yesterday";
  // At 7 px a character, "The first day" is 91 px wide, more than its centred position leaves
  // inside bounds 10 to 330.
  auto width = [](const std::string& text) { return 7.f * static_cast<float>(text.size()); };
  fw::Bounds bd{{10, 0}, {320, 200}};
  auto shapes = bars_layout(m, bd, 1, T, width);
  int seen = 0;
  for (const Shape* hit : keyed(shapes)) {
    for (const Label& l : hit->labels) {
      float w = width(*l.text);
      ASSERT_EQ(l.align, charts::Align::Centre);
      EXPECT_GE(l.x - w / 2, bd.left()) << *l.text;
      EXPECT_LE(l.x + w / 2, bd.right()) << *l.text;
      ++seen;
    }
  }
  EXPECT_GE(seen, 2);
}

TEST(Bars, GridAndTicksBottomUpWithTheirTexts) {
  // The largest value 7300 gives an axis to 8000 in steps of 2000, so five grid lines follow the
  // background.
  auto shapes = bars_layout(hours(3, {7300, 10, 0}), {{0, 0}, {334, 200}}, 1, T, fixed);
  // Background, then five grid lines 0, 2000, … 8000 from the bottom (178) up.
  ASSERT_GE(shapes.size(), 6u);
  EXPECT_FLOAT_EQ(dither_of(shapes[0])->density, 0.25f);
  for (size_t k = 0; k < 5; ++k) {
    const Shape& s = shapes[1 + k];
    auto* d = dither_of(s);
    ASSERT_TRUE(d);
    EXPECT_FLOAT_EQ(d->density, 0.5f);
    // Grid line k sits at round(178 − 170·k/4); for k = 1 that is round(135.5) = 136.
    EXPECT_FLOAT_EQ(std::get<Rect>(d->inner).bounds.top(), std::round(178 - 170.f * static_cast<float>(k) / 4));
    ASSERT_EQ(s.labels.size(), 1u);
    EXPECT_EQ(*s.labels[0].text, k == 0 ? "0" : plain(2000.0 * static_cast<double>(k)));
    EXPECT_EQ(s.labels[0].align, charts::Align::Right);
    // Tick texts are right-aligned at x 22, inside the 30-px margin.
    EXPECT_FLOAT_EQ(s.labels[0].x, 22);
  }
}

TEST(Bars, AllZeroHasUnitAxisNoBarsButStillHitShapes) {
  auto shapes = bars_layout(hours(5, {0, 0, 0, 0, 0}), {{0, 0}, {334, 200}}, 1, T, fixed);
  // One background, two grid lines for the unit axis and five hit shapes: 8, with no bar
  // rectangles.
  ASSERT_EQ(shapes.size(), 1 + 2 + 5u);
  EXPECT_EQ(*shapes[1].labels[0].text, "0");
  EXPECT_EQ(*shapes[2].labels[0].text, "1");
  EXPECT_EQ(keyed(shapes).size(), 5u);
  for (size_t i = 0; i < 5; ++i) EXPECT_TRUE(column_rects(shapes, i).empty());
  auto tip = bars_tip(hours(5, {0, 0, 0, 0, 0}), 2, T);
  ASSERT_EQ(tip.size(), 3u);
  // The tip's first line joins the column label and a zero value with two spaces.
  EXPECT_EQ(tip[0].text, "2  0");
}

TEST(Bars, NoPlotRoomOrNonFiniteValuesDrawNothingWrong) {
  // A width of 34 leaves 34 − 30 − 4 = 0 px of plot; a 10-px height leaves none either.
  for (float w : {0.f, 20.f, 34.f, -50.f}) EXPECT_TRUE(bars_layout(hours(4, {1, 2, 3, 4}), {{0, 0}, {w, 200}}, 1, T, fixed).empty()) << w;
  EXPECT_TRUE(bars_layout(hours(4, {1, 2}), {{0, 0}, {334, 10}}, 1, T, fixed).empty());
  // NaN and infinite values must yield only finite geometry, while every column keeps its hit
  // shape.
  auto shapes = bars_layout(hours(3, {std::nan(""), INFINITY, 5}, {-INFINITY}), {{0, 0}, {334, 200}}, 1, T, fixed);
  for (auto& s : shapes) {
    auto* r = rect_of(s);
    fw::Bounds b = r ? r->bounds : std::get<Rect>(dither_of(s)->inner).bounds;
    EXPECT_TRUE(std::isfinite(b.left()) && std::isfinite(b.top()) && std::isfinite(b.size.width) &&
                std::isfinite(b.size.height));
  }
  EXPECT_EQ(keyed(shapes).size(), 3u);
  // Formatting clamps: NaN and negatives read "0 B", huge values the UINT64_MAX text, and
  // 1999999.9 rounds to "2.0 MB".
  EXPECT_EQ(bytes(std::nan("")), "0 B");
  EXPECT_EQ(bytes(-3), "0 B");
  EXPECT_EQ(bytes(1e30), fw::fmt_bytes(UINT64_MAX, 1));
  EXPECT_EQ(bytes(1999999.9), "2.0 MB");
}

TEST(Bars, SelectedColumnDimsTheOthersAndShortSeriesCountZero) {
  Bars m = hours(7, {5, 5, 5, 5, 5, 5, 5}, {1, 1});  // upload only for columns 0 and 1
  m.selected = 2;
  auto shapes = bars_layout(m, {{0, 0}, {334, 200}}, 1, T, fixed);
  auto hits = keyed(shapes);
  for (size_t i = 0; i < 7; ++i) {
    // With column 2 selected, every other column's rectangles drop to alpha 0.35.
    for (auto* s : column_rects(shapes, i)) EXPECT_FLOAT_EQ(s->colour.a, i == 2 ? 1.f : 0.35f) << i;
    bool green = false;
    // Upload has values only for columns 0 and 1, so only they draw green strips.
    for (auto* s : column_rects(shapes, i)) green |= s->colour.h == T.green.h && rect_of(*s)->bounds.size.height > 1;
    EXPECT_EQ(green, i < 2) << i;
  }
  ASSERT_EQ(hits[2]->labels.size(), 1u);
  EXPECT_EQ(hits[2]->labels[0].colour, T.fg);
  // Seven columns label every second one counting back from 6; the selected column's label uses
  // fg, others faint.
  ASSERT_EQ(hits[4]->labels.size(), 1u);  // stride 2: labels on 6, 4, 2, 0
  EXPECT_EQ(hits[4]->labels[0].colour, T.faint);
  auto tip = bars_tip(m, 1, T);
  EXPECT_EQ(tip[1].text, "Download  5");
  EXPECT_EQ(tip[2].text, "Upload  1");
  // Column 5 lies past the upload values, so its tip reports 0.
  EXPECT_EQ(bars_tip(m, 5, T)[2].text, "Upload  0");
}

TEST(Bars, StacksGrowWithTheIntroAndFadeAtTheTop) {
  Bars m = hours(2, {100, 60});  // column 0 reaches the plot top: no room for a fade
  auto full = bars_layout(m, {{0, 0}, {334, 200}}, 1, T, fixed);
  // With intro 0 nothing of column 1 is drawn yet.
  auto none = bars_layout(m, {{0, 0}, {334, 200}}, 0, T, fixed);
  EXPECT_TRUE(column_rects(none, 1).empty());
  for (auto* s : column_rects(full, 0)) EXPECT_GT(rect_of(*s)->bounds.size.height, 1);
  float top = 1e9;
  size_t pixels = 0;
  for (auto* s : column_rects(full, 1)) {
    auto b = rect_of(*s)->bounds;
    if (b.size.height > 1) top = std::min(top, b.top());
  }
  // Column 1 holds 60 of 100, so its bar top is round(178 − 170·0.6) = 76.
  EXPECT_EQ(top, std::round(178 - 170 * 0.6f));
  for (auto* s : column_rects(full, 1)) {
    auto b = rect_of(*s)->bounds;
    if (b.size == fw::Size{1, 1}) {
      ++pixels;
      // Fade pixels sit at most 3 px above the solid bar.
      EXPECT_LT(b.top(), top);
      EXPECT_GE(b.top(), top - 3);
    }
  }
  EXPECT_GT(pixels, 0u);
}

TEST(Donut, TrackAndSlicesWithGapsAndKeys) {
  std::vector<Slice> slices{{"a", 50, T.accent}, {"tiny", 0.1, T.green}, {"b", 49.9, T.fg}};
  // The 0.1 slice is narrower than its two gaps and is dropped, yet slice "b" keeps key 2.
  auto shapes = donut_layout(slices, {{0, 0}, {200, 200}}, 1, T);
  ASSERT_EQ(shapes.size(), 3u);  // the track, slice 0 and slice 2: the tiny one is below its gaps
  auto sec = [&](size_t i) { return std::get<Sector>(dither_of(shapes[i])->inner); };
  EXPECT_FLOAT_EQ(sec(0).start, PI2);  // the track has shrunk to nothing
  // Each slice gives up π/240 at both ends, leaving a gap between neighbours.
  float g = std::numbers::pi_v<float> / 240;
  EXPECT_EQ(shapes[1].key, 0u);
  EXPECT_NEAR(sec(1).start, g, 1e-5);
  EXPECT_NEAR(sec(1).end, PI2 * 0.5f - g, 1e-5);
  EXPECT_EQ(shapes[2].key, 2u);
  EXPECT_NEAR(sec(2).end, PI2 - g, 1e-5);
  // The outer radius 0.92 × 100 − 5 = 87 leaves room for the 5-px grow on hover.
  EXPECT_FLOAT_EQ(sec(1).outer, 0.92f * 100 - 5);
  EXPECT_FLOAT_EQ(sec(1).inner, 66);
  EXPECT_EQ(shapes[1].grow, 5);
  EXPECT_FLOAT_EQ(dither_of(shapes[1])->density, 0.8f);
  // Halfway through the intro (e = 0.875) the slices stop at 87.5 % and the track covers the rest.
  auto mid = donut_layout(slices, {{0, 0}, {200, 200}}, 0.875f, T);
  EXPECT_FLOAT_EQ(std::get<Sector>(dither_of(mid[0])->inner).start, 0.875f * PI2);
  EXPECT_FLOAT_EQ(std::get<Sector>(dither_of(mid.back())->inner).end, 0.875f * PI2);
  // Hit testing by angle from the top, clockwise, and by radius.
  EXPECT_EQ(hit_test(shapes, {100 + 80, 100}), 1u);   // three o'clock: slice 0
  EXPECT_EQ(hit_test(shapes, {100 - 80, 100}), 2u);   // nine o'clock: slice 2
  EXPECT_EQ(hit_test(shapes, {100, 100}), std::nullopt);  // the hole
  // Twelve o'clock falls on the gap between the last and first slice.
  EXPECT_EQ(hit_test(shapes, {100, 100 - 80}), std::nullopt);  // the gap at twelve
}

TEST(Donut, NoDataIsAFullTrackAndOneSliceClosesTheRing) {
  for (auto slices : std::vector<std::vector<Slice>>{{}, {{"a", 0, T.accent}, {"b", 0, T.green}}}) {
    // No slices, or slices all zero, leave one unkeyed track from angle 0.
    auto shapes = donut_layout(slices, {{0, 0}, {100, 100}}, 1, T);
    ASSERT_EQ(shapes.size(), 1u);
    EXPECT_FALSE(shapes[0].key);
    EXPECT_EQ(std::get<Sector>(dither_of(shapes[0])->inner).start, 0);
  }
  // A single slice spans the full circle with no gaps cut.
  auto one = donut_layout({{"a", 3, T.accent}}, {{0, 0}, {100, 100}}, 1, T);
  ASSERT_EQ(one.size(), 2u);
  auto s = std::get<Sector>(dither_of(one[1])->inner);
  EXPECT_EQ(s.start, 0);
  EXPECT_FLOAT_EQ(s.end, PI2);
}

TEST(Sector, ThinOrInvertedSectorsPaintNothingAndCellsMergeIntoRuns) {
  Sector ring{20, 40, 0, PI2, {50, 50}};
  // Ring centred at (50, 50) with radii 20 and 40; runs come out 2 px high on even x.
  auto runs = sector_cells(ring, 0, 1, 2);
  ASSERT_FALSE(runs.empty());
  for (auto& r : runs) {
    EXPECT_EQ(r.size.height, 2);
    EXPECT_EQ(std::fmod(r.left(), 2.f), 0);
    float cx = r.left() + 1 - 50, cy = r.top() + 1 - 50;
    EXPECT_LE(std::hypot(cx, cy), 40 + 2);
  }
  // Roughly 41 rows give at most two runs each, one either side of the hole, so merged runs number
  // fewer than 82.
  EXPECT_LT(runs.size(), 2 * 41u);  // two runs per row at most: merged
  // A NaN centre, a last argument of 0 and a negative outer radius each give no runs.
  EXPECT_TRUE(sector_cells({20, 40, 0, PI2, {NAN, 50}}, 0, 1, 2).empty());
  EXPECT_TRUE(sector_cells(ring, 0, 1, 0).empty());
  EXPECT_TRUE(sector_cells({20, -5, 0, PI2, {50, 50}}, 0, 1, 2).empty());
  EXPECT_EQ(sector_path({0, 0}, 1, 2, 0, 1, 4).size(), 10u);
  // Angle 0 points straight up, so the first point is (0, −2) and a quarter turn reaches (2, 0).
  auto p = sector_path({0, 0}, 1, 2, 0, std::numbers::pi_v<float> / 2, 2);
  EXPECT_NEAR(p[0].x, 0, 1e-6);
  EXPECT_NEAR(p[0].y, -2, 1e-6);  // up first
  EXPECT_NEAR(p[2].x, 2, 1e-6);   // then clockwise to the right
}

TEST(Heatmap, LevelsByTheSquareRootOfTheShare) {
  struct Case {
    double v, m;
    int level;
  };
  // Shares 1/16, 4/16 and 9/16 have square roots 0.25, 0.5 and 0.75, giving levels 1 to 3; values
  // above the top clamp to 4; a zero top, NaN or ∞/∞ give 0.
  for (auto c : std::vector<Case>{{0, 10, 0},
                                  {16, 16, 4},
                                  {40, 16, 4},
                                  {1, 16, 1},
                                  {4, 16, 2},
                                  {9, 16, 3},
                                  {5, 0, 0},
                                  {std::nan(""), 3, 0},
                                  {INFINITY, INFINITY, 0},
                                  {1, INFINITY, 1}})
    EXPECT_EQ(heat_level(c.v, c.m), c.level) << c.v << "/" << c.m;
}

TEST(Heatmap, CalendarCellsKeysAndAbsentCells) {
  Heatmap m;
  m.colour = T.accent;
  // 53 columns of 7 rows; removing [0][0] leaves 370 keyed cells.
  m.cells.resize(53, std::vector<std::optional<Cell>>(7, Cell{"t", "d", 1}));
  m.cells[0][0].reset();  // before the first day
  m.cells[3][5] = Cell{"Thu", "5 MB", 8};
  m.selected = {{3, 5}};
  auto shapes = heatmap_layout(m, {{0, 0}, {600, 140}}, 1, T);
  std::map<size_t, fw::Bounds> cells;
  for (auto& s : shapes)
    if (s.key) cells[*s.key] = rect_of(s)->bounds;
  EXPECT_EQ(cells.size(), 53u * 7 - 1);
  EXPECT_FALSE(cells.count(0));
  ASSERT_TRUE(cells.count(26));
  // Key 26 = 3·7 + 5; its cell starts at (30 + 30, 18 + 50) with 7-px sides on the 10-px pitch.
  EXPECT_EQ(cells[26], (fw::Bounds{{30 + 3 * 10, 18 + 5 * 10}, {7, 7}}));
  auto i = hit_test(shapes, {64, 71});
  ASSERT_TRUE(i);
  EXPECT_EQ(shapes[*i].key, 26u);
  EXPECT_EQ(heatmap_tip(m, 26, T)[1].text, "5 MB");
  // Key 0 is the absent cell, so it has no tip.
  EXPECT_TRUE(heatmap_tip(m, 0, T).empty());
  // The frame of the selected cell, 2 px outside it.
  size_t frames = 0;
  for (auto& s : shapes)
    if (!s.key && rect_of(s) && s.colour == T.fg) {
      ++frames;
      auto b = rect_of(s)->bounds;
      // The frame's rectangles sit at x 60 − 2 = 58 and 60 + 8 = 68.
      EXPECT_TRUE(b.left() == 58 || b.left() == 58 + 10) << b.left();
    }
  EXPECT_EQ(frames, 4u);
}

TEST(Heatmap, StretchAndScaleTop) {
  Heatmap m;
  m.colour = T.green;
  m.stretch = true;
  m.cells = {{Cell{"a", "", 0}, Cell{"b", "", 0}}, {Cell{"c", "", 0}, std::nullopt}};
  // Stretched, two columns by two rows fill 230 × 118 as 97 × 47 cells.
  auto shapes = heatmap_layout(m, {{0, 0}, {230, 118}}, 1, T);
  size_t heat = 0;
  for (auto& s : shapes)
    if (dither_of(s) && s.colour == T.green) ++heat;
  EXPECT_EQ(heat, 0u);  // all values 0 and no fixed top: no heat
  auto first = std::find_if(shapes.begin(), shapes.end(), [](auto& s) { return s.key.has_value(); });
  EXPECT_EQ(rect_of(*first)->bounds.size, (fw::Size{97, 47}));
  m.max = 4;
  m.cells[0][0]->value = 1;
  auto again = heatmap_layout(m, {{0, 0}, {230, 118}}, 0, T);
  for (auto& s : again) {
    if (dither_of(s) && s.colour == T.green) {
      // The expected density is checked at intro 0 against a fixed top of 4.
      EXPECT_FLOAT_EQ(dither_of(s)->density, 2 * 3.f / 16 * 0.3f);
    }
  }
}

TEST(Tooltip, OpensLeftNearTheRightEdgeAndMovesUpNearTheBottom) {
  fw::Bounds chart{{0, 0}, {400, 200}};
  // A 100 × 50 tip opens right of the anchor at 50 + 10 + 6 = 66.
  EXPECT_EQ(tip_box({100, 50}, {{50, 20}, {10, 10}}, chart).origin, (fw::Point{66, 20}));
  // Near the right edge it opens left instead: 350 − 6 − 100 = 244.
  EXPECT_EQ(tip_box({100, 50}, {{350, 20}, {10, 10}}, chart).origin, (fw::Point{244, 20}));
  // At y 180 it would pass the bottom, so it moves up to 200 − 50 = 150.
  EXPECT_EQ(tip_box({100, 50}, {{50, 180}, {10, 10}}, chart).origin, (fw::Point{66, 150}));
  // A tip larger than the chart is pinned to the chart's origin.
  EXPECT_EQ(tip_box({500, 300}, {{50, 20}, {10, 10}}, chart).origin, (fw::Point{0, 0}));
}

TEST(Intro, EasesOutOverSixTenthsOfASecond) {
  using namespace std::chrono;
  EXPECT_EQ(eased(nanoseconds(0)), 0);
  EXPECT_EQ(eased(-std::chrono::seconds(1)), 0);
  // Halfway, 0.875 equals 1 − 0.5³; negative times read 0, and 600 ms or more read 1.
  EXPECT_FLOAT_EQ(eased(milliseconds(300)), 0.875f);
  EXPECT_EQ(eased(milliseconds(600)), 1);
  EXPECT_EQ(eased(std::chrono::seconds(5)), 1);
}
