// Charts drawn on a canvas: every frame the model is laid out into a flat
// list of shapes (rectangles, annular sectors, ordered-dither fills, with
// labels), painted in order, hit-tested under the pointer, with a tooltip for
// the hovered shape, hover and click reports, and a 0.6 s intro animation
// whenever the data key changes.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "framework/element.h"
#include "kit/theme.h"

namespace charts {

using fw::Hsla;
using theme::Theme;

struct ChartState {
  std::optional<size_t> hovered;
  std::optional<size_t> pressed;
  std::chrono::nanoseconds started{};
  uint64_t key = std::numeric_limits<uint64_t>::max();
  // The key `on_hover` was last told, to report changes found while painting.
  std::optional<size_t> told;
};
using StateCell = std::shared_ptr<ChartState>;

struct TipLine {
  std::string text;
  Hsla colour;
  float weight = 400;
};

struct Opts {
  std::function<std::vector<TipLine>(size_t key)> tip;
  std::function<void(size_t key)> on_click;
  std::function<void(std::optional<size_t> key)> on_hover;
};

struct Rect {
  float radius = 0;
  fw::Bounds bounds;
};
struct Sector {
  float inner = 0, outer = 0, start = 0, end = 0;
  fw::Point centre;
};
struct Dither;
using Geom = std::variant<Rect, Sector, std::shared_ptr<const Dither>>;
struct Dither {
  float density = 0, cell = 2;
  std::variant<Rect, Sector> inner;
};
Geom dither(float density, float cell, std::variant<Rect, Sector> inner);

enum class Align { Left, Centre, Right };
struct Label {
  std::shared_ptr<const std::string> text;
  float x = 0, y = 0;
  Hsla colour;
  float size = 11;
  Align align = Align::Left;
};

struct Shape {
  std::optional<size_t> key;
  std::vector<Label> labels;
  Geom geom;
  Hsla colour;
  std::optional<Hsla> hover_colour;
  float grow = 0;
};

// Lays the model out in `bounds` at eased progress `e`.
using LayoutFn = std::function<std::vector<Shape>(fw::Bounds bounds, float e, fw::Window& window)>;

fw::Element chart(StateCell state, uint64_t data_key, Opts opts, LayoutFn layout);
std::optional<size_t> hit_test(const std::vector<Shape>& shapes, fw::Point p);
void paint_geom(fw::Window& w, fw::App& app, const Geom& g, Hsla colour, float grow);
void paint_label(fw::Window& w, const Label& l, float progress);
void paint_tip(fw::Window& w, const std::vector<TipLine>& lines, fw::Bounds anchor, fw::Bounds chart,
               const Theme& t);
// The tooltip box for `size` next to `anchor`, kept inside `chart`.
fw::Bounds tip_box(fw::Size size, fw::Bounds anchor, fw::Bounds chart);
std::vector<fw::Point> sector_path(fw::Point centre, float inner, float outer, float start, float end, int segments);
// The cells of a dithered sector as merged runs, one rectangle each.
std::vector<fw::Bounds> sector_cells(const Sector& s, float grow, float density, float cell);
// Eased intro progress: 1 − (1 − p)³ of p = elapsed / 0.6 s, p at most 1.
float eased(std::chrono::nanoseconds elapsed);
// v rounded, halves away from zero; non-finite values give 0.
float nearest(double v);

// ---- The stacked bar chart.
struct Series {
  const char* name;
  Hsla colour;
  std::vector<double> values;
};
struct Bars {
  std::optional<size_t> selected;
  std::vector<std::string> labels;
  std::vector<std::string> titles;
  std::vector<Series> series;
  std::function<std::string(double)> fmt;
  std::function<void(size_t)> on_click;
};
// The value axis: step 1, 2 or 5 × 10ⁿ and a top of whole steps.
struct Axis {
  double step = 1, top = 1;
  std::vector<double> ticks;
};
Axis axis(double max);
// The byte-size text of a value truncated to whole bytes.
std::string bytes(double v);
// Text widths at 11 px in the system font, for laying out without a window.
using Measure = std::function<float(const std::string&)>;
std::vector<Shape> bars_layout(const Bars& m, fw::Bounds b, float e, const Theme& t, const Measure& measure);
std::vector<TipLine> bars_tip(const Bars& m, size_t column, const Theme& t);
fw::Element bars(StateCell state, uint64_t data_key, Bars model, const Theme& t);

// ---- The donut.
struct Slice {
  std::string name;
  double value = 0;
  Hsla colour;
};
std::vector<Shape> donut_layout(const std::vector<Slice>& slices, fw::Bounds b, float e, const Theme& t);
fw::Element donut(StateCell state, uint64_t data_key, std::vector<Slice> slices, const Theme& t,
                  std::function<void(std::optional<size_t>)> on_hover);

// ---- The heat map.
struct Cell {
  std::string title, detail;
  double value = 0;
};
struct Heatmap {
  std::optional<double> max;
  std::optional<std::pair<size_t, size_t>> selected;  // (column, row)
  std::vector<std::vector<std::optional<Cell>>> cells;
  std::vector<std::optional<std::string>> col_labels;
  std::vector<std::pair<size_t, std::string>> row_labels;
  Hsla colour;
  std::function<void(size_t)> on_click;
  bool stretch = false;
  size_t rows() const { return cells.empty() ? 1 : std::max<size_t>(cells.front().size(), 1); }
};
// The heat level 0..4 of a value on a scale topped at `m`.
int heat_level(double value, double m);
std::vector<Shape> heatmap_layout(const Heatmap& m, fw::Bounds b, float e, const Theme& t);
std::vector<TipLine> heatmap_tip(const Heatmap& m, size_t key, const Theme& t);
fw::Element heatmap(StateCell state, uint64_t data_key, Heatmap model, const Theme& t);

}  // namespace charts
