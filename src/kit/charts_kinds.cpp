// The three chart kinds on the chart canvas: stacked bars, donut, heat map.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "kit/charts.h"
#include "framework/bytes.h"
#include "framework/text.h"
#include "framework/window.h"

namespace charts {

namespace {

constexpr float TAU = 2 * std::numbers::pi_v<float>;

// NaN and infinities count as 0, so sums and heights stay finite.
double finite(double v) { return std::isfinite(v) ? v : 0; }
// A series shorter than the labels counts as 0 in the missing columns.
double value_at(const Series& s, size_t i) { return i < s.values.size() ? finite(s.values[i]) : 0; }
// Works for negative coordinates: the cast truncates, then ((v % 4) + 4) % 4 maps −1 to 3.
size_t mod4(float v) { return static_cast<size_t>(((static_cast<long>(v) % 4) + 4) % 4); }

Label label(std::string text, float x, float y, Hsla colour, float size, Align align) {
  return {std::make_shared<const std::string>(std::move(text)), x, y, colour, size, align};
}

// Unkeyed, so hit_test never returns it.
Shape rect(fw::Bounds b, Hsla colour) { return {std::nullopt, {}, Rect{0, b}, colour, std::nullopt, 0}; }
Shape dithered(fw::Bounds b, float density, float cell, Hsla colour) {
  return {std::nullopt, {}, dither(density, cell, Rect{0, b}), colour, std::nullopt, 0};
}

// Measures at the default weight with no wrapping; this serves as the bar chart's Measure.
float text_width(fw::Window& w, const std::string& s, float size) {
  fw::ResolvedText style;
  style.family = fw::SYSTEM_FONT;
  style.size = size;
  style.white_space = fw::WhiteSpace::NoWrap;
  auto block = w.text_cache().block(s, style, -1);
  return block->width;
}

double total_at(const Bars& m, size_t i) {
  double total = 0;
  for (const Series& s : m.series) total += value_at(s, i);
  return total;
}

// The stack of column i: strips of 2 px, one rectangle per strip and segment,
// then the dithered fade above the top.
void column(const Bars& m, size_t i, float cx, float b, float bottom, float top_y, float H, double top, float e,
            float dim, std::vector<Shape>& out) {
  float bl = nearest(cx - b / 2);
  float B = std::max(nearest(b), 2.f);
  std::vector<std::pair<float, float>> strips;
  // Splits the bar into 2 px strips every 3 px, leaving 1 px gaps, and the last strip may be
  // narrower. B = 8 gives strips at 0, 3 and 6, each 2 wide; B = 7 makes the last one 1 wide.
  for (float k = 0; 3 * k < B; ++k) strips.emplace_back(bl + 3 * k, std::min(2.f, B - 3 * k));
  double c = 0;
  std::optional<Hsla> last;
  float t = 0;
  for (const Series& s : m.series) {
    double v = value_at(s, i);
    // The segment's bottom and top pixel rows, scaled by e so the stack grows during the intro. c
    // is the running sum beneath.
    float low = std::max(nearest(bottom - e * H * c / top), 0.f);
    float high = std::max(nearest(bottom - e * H * (c + v) / top), 0.f);
    c += v;
    // Segments that are zero or round to the same row draw nothing. `last` and `t` track the
    // topmost segment that was drawn.
    if (!(low > high)) continue;
    last = s.colour.opacity(dim);
    t = high;
    for (auto [x, sw] : strips) out.push_back(rect({{x, high}, {sw, low - high}}, *last));
  }
  // The rows free between the stack's top and the plot's top. The fade uses at most 3 of them.
  float g = t - std::floor(top_y);
  if (!last || !(g > 0)) return;
  // The thresholds fall with each row up, so each higher row keeps a subset of the cells below it
  // and the fade thins.
  static constexpr uint8_t LIMIT[3] = {12, 8, 4};
  for (auto [x0, sw] : strips)
    for (float x = x0; x < x0 + sw; ++x)
      for (int step = 1; step <= 3 && static_cast<float>(step) <= g; ++step) {
        float y = t - static_cast<float>(step);
        // Single pixels are tested with the mod 4 of their absolute coordinates, so the pattern
        // lines up across columns.
        if (theme::BAYER[mod4(y)][mod4(x)] < LIMIT[step - 1]) out.push_back(rect({{x, y}, {1, 1}}, *last));
      }
}

}  // namespace

Axis axis(double max) {
  Axis a;
  if (std::isfinite(max) && max > 0) {
    // Aims at about four steps: max/4 rounded up to 1, 2, 5 or 10 × 10ⁿ. For max = 730: raw 182.5,
    // magnitude 100, m 1.825, step 200, top 800, ticks 0 to 800. A non-positive or non-finite max
    // keeps step 1 and top 1.
    double raw = max / 4;
    double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    double m = raw / magnitude;
    double f = m <= 1 ? 1 : m <= 2 ? 2 : m <= 5 ? 5 : 10;
    a.step = magnitude * f;
    a.top = a.step * std::ceil(max / a.step);
  }
  // Rounds the quotient so a near-whole result still yields the last tick.
  double n = nearest(a.top / a.step);
  for (double i = 0; i <= n; ++i) a.ticks.push_back(i * a.step);
  return a;
}

std::string bytes(double v) {
  if (!(v > 0)) return fw::fmt_bytes(0, 1);
  // The cast is done only within uint64 range; values at or above the largest uint64 show as that
  // maximum.
  if (v >= 18446744073709551615.0) return fw::fmt_bytes(UINT64_MAX, 1);
  return fw::fmt_bytes(static_cast<uint64_t>(v), 1);
}

std::vector<Shape> bars_layout(const Bars& m, fw::Bounds bd, float e, const Theme& t, const Measure& measure) {
  size_t n = m.labels.size();
  double max = 0;
  for (size_t i = 0; i < n; ++i) max = std::max(max, total_at(m, i));
  Axis ax = axis(max);
  std::vector<std::string> texts;
  float L = 0;
  for (double v : ax.ticks) {
    texts.push_back(v == 0 ? "0" : m.fmt(v));
    L = std::max(L, measure(texts.back()));
  }
  float x = bd.left(), y = bd.top();
  // Leaves 8 px above, 4 px on the right and 22 px below for the column labels. The left gutter is
  // the widest tick label plus 10.
  float left = x + L + 10, top_y = y + 8, right = x + bd.size.width - 4, bottom = nearest(y + bd.size.height - 22);
  float W = right - left, H = bottom - top_y;
  std::vector<Shape> out;
  // No room to plot: nothing to draw or hit.
  if (!(W > 0) || !(H > 0)) return out;
  // Background and tick lines come first and carry no key, so columns paint over them and the
  // pointer ignores them.
  out.push_back(dithered({{left, top_y}, {W, H}}, 0.25f, 2, t.border));
  for (size_t k = 0; k < ax.ticks.size(); ++k) {
    float ty = nearest(bottom - ax.ticks[k] / ax.top * H);
    Shape s = dithered({{left, ty}, {W, 1}}, 0.5f, 1, t.border_strong);
    s.labels.push_back(label(texts[k], left - 8, ty, t.faint, 11, Align::Right));
    out.push_back(std::move(s));
  }
  // Column pitch. With no columns the divisor is 1 to avoid dividing by zero.
  float K = W / static_cast<float>(std::max<size_t>(n, 1));
  // At most n + 1: beyond that only the last column is labelled anyway.
  double per = std::ceil(static_cast<double>(n) * 44 / W);
  size_t stride = static_cast<size_t>(std::clamp(per, 1.0, static_cast<double>(n) + 1));
  // Bars take 62% of the pitch, kept between 2 and 30 px.
  float b = std::clamp(K * 0.62f, 2.f, 30.f);
  for (size_t i = 0; i < n; ++i) {
    float cx = left + (static_cast<float>(i) + 0.5f) * K;
    // The column's hit target covers its whole pitch and height, keyed by column index. It is
    // pushed before the bar rectangles, which are unkeyed, so it is the one hit.
    Shape hit{i, {}, Rect{0, {{left + static_cast<float>(i) * K, top_y}, {K, H}}}, fw::transparent(),
              t.fg.opacity(0.05f), 0};
    // Counts from the last column, so the last is always labelled: n = 30 and stride 3 give 29,
    // 26, ….
    if ((n - 1 - i) % stride == 0) {
      // Centred under its column, but never past the chart's edges.
      float half = measure(m.labels[i]) / 2, lx = std::min(cx, x + bd.size.width - half);
      hit.labels.push_back(label(m.labels[i], std::max(lx, x + half), bottom + 12, m.selected == i ? t.fg : t.faint, 11,
                                 Align::Centre));
    }
    out.push_back(std::move(hit));
    float dim = m.selected && *m.selected != i ? 0.35f : 1.f;
    column(m, i, cx, b, bottom, top_y, H, ax.top, e, dim, out);
  }
  return out;
}

// Out-of-range columns give no lines, so no tooltip. The title falls back to the label. The total
// comes first at weight 600, then each series.
std::vector<TipLine> bars_tip(const Bars& m, size_t i, const Theme& t) {
  if (i >= m.labels.size()) return {};
  const std::string& title = i < m.titles.size() ? m.titles[i] : m.labels[i];
  std::vector<TipLine> lines{{title + "  " + m.fmt(total_at(m, i)), t.fg, 600}};
  for (const Series& s : m.series) lines.push_back({std::string(s.name) + "  " + m.fmt(value_at(s, i)), t.muted, 400});
  return lines;
}

fw::Element bars(StateCell state, uint64_t data_key, Bars model, const Theme& t) {
  // One shared model serves the tooltip, click and layout closures. on_click is set only when the
  // model has one, so there is otherwise no pointer cursor.
  auto m = std::make_shared<const Bars>(std::move(model));
  Opts opts;
  opts.tip = [m, t](size_t key) { return bars_tip(*m, key, t); };
  if (m->on_click) opts.on_click = [m](size_t key) { m->on_click(key); };
  return chart(std::move(state), data_key, std::move(opts), [m, t](fw::Bounds b, float e, fw::Window& w) {
    return bars_layout(*m, b, e, t, [&w](const std::string& s) { return text_width(w, s, 11); });
  });
}

std::vector<Shape> donut_layout(const std::vector<Slice>& slices, fw::Bounds b, float e, const Theme& t) {
  fw::Point c{b.left() + b.size.width / 2, b.top() + b.size.height / 2};
  float r = std::min(b.size.width, b.size.height) / 2;
  // The ring spans 0.66r to 0.92r − 5, so a slice grown by 5 on hover still reaches only 0.92r.
  float outer = 0.92f * r - 5, inner = 0.66f * r;
  double total = 0;
  for (const Slice& s : slices) total += finite(s.value);
  std::vector<Shape> out;
  bool data = total > 0 && std::isfinite(total);
  // The track covers the part not yet revealed, from e·2π to 2π. With no data it is a full ring.
  out.push_back({std::nullopt, {}, dither(0.25f, 2, Sector{inner, outer, data ? e * TAU : 0, TAU, c}), t.border,
                 std::nullopt, 0});
  if (!data) return out;
  // With two or more slices, π/240 (0.75°) is cut from each side of every slice. `a` is the
  // running end angle.
  double g = slices.size() >= 2 ? std::numbers::pi / 240 : 0, a = 0;
  for (size_t k = 0; k < slices.size(); ++k) {
    double start = a + g;
    a += 2 * std::numbers::pi * finite(slices[k].value) / total;
    // The end is clipped at e·2π, so slices appear clockwise during the intro. Slices not reached
    // yet, or narrower than the gaps, are skipped.
    double end = std::min(a - g, static_cast<double>(e) * 2 * std::numbers::pi);
    if (!(start < end)) continue;
    Sector s{inner, outer, static_cast<float>(start), static_cast<float>(end), c};
    // The key is the slice index. A dithered sector gets hover reports and grow, but no tooltip.
    out.push_back({k, {}, dither(0.8f, 2, s), slices[k].colour, std::nullopt, 5});
  }
  return out;
}

fw::Element donut(StateCell state, uint64_t data_key, std::vector<Slice> slices, const Theme& t,
                  std::function<void(std::optional<size_t>)> on_hover) {
  Opts opts;
  opts.on_hover = std::move(on_hover);
  return chart(std::move(state), data_key, std::move(opts),
               [slices = std::move(slices), t](fw::Bounds b, float e, fw::Window&) { return donut_layout(slices, b, e, t); });
}

int heat_level(double value, double m) {
  // Non-positive or NaN values and scales give level 0. Values at or above m give 4.
  if (!(value > 0) || !(m > 0)) return 0;
  double r = std::min(value / m, 1.0);
  if (!(r >= 0)) return 0;
  // The square root lifts small values. For value 10 and m 100: r = 0.1, √r ≈ 0.316, 4× ≈ 1.26,
  // rounded up to 2.
  return std::clamp(static_cast<int>(std::ceil(4 * std::sqrt(r))), 1, 4);
}

std::vector<Shape> heatmap_layout(const Heatmap& m, fw::Bounds b, float e, const Theme& t) {
  size_t cols = m.cells.size(), rows = m.rows();
  float x = b.left(), y = b.top();
  // Offsets of 30 px for row labels and 18 px for column labels. Cells step by their size plus a 3
  // px gap.
  float ox = nearest(x + 30), oy = nearest(y + 18);
  float cw = std::floor((x + b.size.width - ox) / static_cast<float>(std::max<size_t>(cols, 1)) - 3);
  float ch = std::floor((y + b.size.height - oy) / static_cast<float>(rows) - 3);
  // Stretch lets width and height differ. Otherwise cells are square at the smaller of the two,
  // and never under 2 px.
  if (m.stretch) {
    cw = std::max(cw, 2.f);
    ch = std::max(ch, 2.f);
  } else {
    cw = ch = std::max(std::min(cw, ch), 2.f);
  }
  double top = 0;
  // An explicit max wins. Otherwise it is the largest finite cell value, and 0 when there is none,
  // which leaves every level at 0.
  if (m.max) {
    top = *m.max;
  } else {
    for (const auto& col : m.cells)
      for (const auto& cell : col)
        if (cell && std::isfinite(cell->value)) top = std::max(top, cell->value);
  }
  std::vector<Shape> out;
  for (const auto& [r, text] : m.row_labels) {
    // Labels are painted only as part of a shape, so each rides on a zero-size, transparent,
    // unkeyed rectangle.
    Shape s = rect({{ox - 6, oy}, {0, 0}}, fw::transparent());
    s.labels.push_back(label(text, ox - 6, oy + static_cast<float>(r) * (ch + 3) + ch / 2, t.faint, 10, Align::Right));
    out.push_back(std::move(s));
  }
  for (size_t c = 0; c < cols; ++c) {
    float cx = ox + static_cast<float>(c) * (cw + 3);
    if (c < m.col_labels.size() && m.col_labels[c]) {
      Shape s = rect({{cx, oy - 10}, {0, 0}}, fw::transparent());
      s.labels.push_back(label(*m.col_labels[c], cx, oy - 10, t.faint, 10, Align::Left));
      out.push_back(std::move(s));
    }
    // Rows beyond the first column's length would share keys with the next column.
    for (size_t r = 0; r < std::min(m.cells[c].size(), rows); ++r) {
      const auto& cell = m.cells[c][r];
      if (!cell) continue;
      float cy = oy + static_cast<float>(r) * (ch + 3);
      // The selection frame is four 1 px lines drawn 2 px outside the cell.
      if (m.selected == std::pair{c, r})
        for (fw::Bounds f : {fw::Bounds{{cx - 2, cy - 2}, {cw + 4, 1}}, fw::Bounds{{cx - 2, cy + ch + 1}, {cw + 4, 1}},
                             fw::Bounds{{cx - 2, cy - 2}, {1, ch + 4}}, fw::Bounds{{cx + cw + 1, cy - 2}, {1, ch + 4}}})
          out.push_back(rect(f, t.fg));
      fw::Bounds box{{cx, cy}, {cw, ch}};
      // Keyed c·rows + r, which heatmap_tip decodes. With 7 rows, c = 2 and r = 3 give 17: 17 / 7
      // = 2 and 17 % 7 = 3.
      out.push_back({c * rows + r, {}, Rect{0, box}, fw::transparent(), t.fg.opacity(0.12f), 0});
      out.push_back(dithered(box, 0.25f, 2, t.border));
      // Density is level·3/16 (3/16 to 12/16), scaled by the intro but never below 0.3 of that, so
      // cells show from the first frame.
      if (int level = heat_level(cell->value, top))
        out.push_back(dithered(box, static_cast<float>(level) * 3 / 16 * std::max(e, 0.3f), 2, m.colour));
    }
  }
  return out;
}

std::vector<TipLine> heatmap_tip(const Heatmap& m, size_t key, const Theme& t) {
  size_t rows = m.rows(), c = key / rows, r = key % rows;
  // A key off the grid or on an empty cell gives no lines, so no tooltip.
  if (c >= m.cells.size() || r >= m.cells[c].size() || !m.cells[c][r]) return {};
  const Cell& cell = *m.cells[c][r];
  return {{cell.title, t.fg, 600}, {cell.detail, t.muted, 400}};
}

fw::Element heatmap(StateCell state, uint64_t data_key, Heatmap model, const Theme& t) {
  auto m = std::make_shared<const Heatmap>(std::move(model));
  Opts opts;
  opts.tip = [m, t](size_t key) { return heatmap_tip(*m, key, t); };
  if (m->on_click) opts.on_click = [m](size_t key) { m->on_click(key); };
  return chart(std::move(state), data_key, std::move(opts),
               [m, t](fw::Bounds b, float e, fw::Window&) { return heatmap_layout(*m, b, e, t); });
}

}  // namespace charts
