// The chart canvas: intro animation, hit testing, hover and click reports,
// painting of shapes, labels and the tooltip.
#include "kit/charts.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "framework/text.h"
#include "framework/window.h"

namespace charts {

namespace {

constexpr float TAU = 2 * std::numbers::pi_v<float>;
constexpr double INTRO = 0.6;

// The angle of `p` around `c`, clockwise from the top, in [0, 2π).
float angle_of(fw::Point c, float px, float py) {
  // Screen y grows downward, so atan2 of (dx, −dy) measures clockwise from straight up: a point
  // right of the centre gives π/2 and a point below it gives π.
  float a = std::atan2(px - c.x, -(py - c.y));
  // atan2 returns (−π, π]. Shifting the negative half by a full turn puts every angle in the same
  // [0, 2π) range as sector start and end.
  return a < 0 ? a + TAU : a;
}

bool contains(const Rect& r, fw::Point p) { return r.bounds.contains(p); }
bool contains(const Sector& s, fw::Point p) {
  // A sector is hit only when both its angle and its distance fall in range. The hover `grow` is
  // not counted, so the enlarged rim painted on hover is not itself a target.
  float a = angle_of(s.centre, p.x, p.y);
  float d = std::hypot(p.x - s.centre.x, p.y - s.centre.y);
  return a >= s.start && a <= s.end && d >= s.inner && d <= s.outer;
}
// A dithered shape is tested as its whole inner shape, not as its set cells, so the gaps between
// dither cells still count as a hit.
bool contains(const Geom& g, fw::Point p) {
  if (auto* r = std::get_if<Rect>(&g)) return contains(*r, p);
  if (auto* s = std::get_if<Sector>(&g)) return contains(*s, p);
  // After Rect and Sector, the boxed Dither is the only alternative left.
  const auto& d = *std::get<std::shared_ptr<const Dither>>(g);
  return std::visit([&](const auto& inner) { return contains(inner, p); }, d.inner);
}

// No wrapping keeps each text on one shaped line, which is why the painters read only `lines[0]`.
fw::ResolvedText label_style(float size, float weight) {
  fw::ResolvedText s;
  s.family = fw::SYSTEM_FONT;
  s.size = size;
  s.weight = weight;
  s.white_space = fw::WhiteSpace::NoWrap;
  return s;
}

// One frame's shapes, shared by the paint step and the listeners.
struct Frame {
  std::vector<Shape> shapes;
  // The eased progress the shapes were laid out with, reused to fade the labels.
  float e = 1;
  // The canvas bounds at layout, which the mouse-move listener repaints when the hover changes.
  fw::Bounds bounds;
};

std::optional<size_t> key_of(const std::vector<Shape>& shapes, std::optional<size_t> i) {
  // Gives none for an empty index and for an index past the end, for example one held over from a
  // longer shape list.
  return i && *i < shapes.size() ? shapes[*i].key : std::nullopt;
}

// Stores the hovered index; tells the owner when the hovered key changed.
bool set_hovered(ChartState& s, const std::vector<Shape>& shapes, std::optional<size_t> i, const Opts& opts) {
  // The result compares indices, so it drives repaints. The report to `on_hover` compares keys, so
  // it stays quiet when the index changes but the key does not.
  bool changed = s.hovered != i;
  s.hovered = i;
  auto key = key_of(shapes, i);
  // `told` is shared by the mouse-move and paint paths, so each key change is reported once,
  // including the change to none when the pointer leaves.
  if (key != s.told) {
    s.told = key;
    if (opts.on_hover) opts.on_hover(key);
  }
  return changed;
}

}  // namespace

Geom dither(float density, float cell, std::variant<Rect, Sector> inner) {
  // Dither is boxed because Geom refers to it before it is complete. The const shared pointer lets
  // copies of a shape share one fill.
  return std::make_shared<const Dither>(Dither{density, cell, inner});
}

// std::round sends halves away from zero (2.5 → 3, −2.5 → −3). NaN and infinities become 0 so
// pixel positions stay finite.
float nearest(double v) { return std::isfinite(v) ? static_cast<float>(std::round(v)) : 0.f; }

float eased(std::chrono::nanoseconds elapsed) {
  // p is elapsed over 0.6 s, clamped to [0, 1], and a negative elapsed gives 0. For example 0.3 s
  // gives p = 0.5, which eases to 1 − 0.5³ = 0.875.
  double p = elapsed.count() < 0 ? 0 : std::min(std::chrono::duration<double>(elapsed).count() / INTRO, 1.0);
  return static_cast<float>(1 - std::pow(1 - p, 3));
}

std::optional<size_t> hit_test(const std::vector<Shape>& shapes, fw::Point p) {
  // Scans from the end because later shapes are painted on top, so the topmost one wins. Shapes
  // without a key are skipped, which makes them invisible to the pointer.
  for (size_t i = shapes.size(); i-- > 0;)
    if (shapes[i].key && contains(shapes[i].geom, p)) return i;
  return std::nullopt;
}

// The outline runs along the outer arc from start to end, then back along the inner arc: segments
// + 1 points each. Angles follow angle_of, so x uses sin and y uses −cos.
std::vector<fw::Point> sector_path(fw::Point c, float inner, float outer, float start, float end, int segments) {
  std::vector<fw::Point> pts;
  pts.reserve(2 * static_cast<size_t>(segments) + 2);
  float sweep = end - start;
  auto at = [&](float r, int i) {
    float a = start + sweep * static_cast<float>(i) / static_cast<float>(segments);
    pts.push_back({c.x + r * std::sin(a), c.y - r * std::cos(a)});
  };
  for (int i = 0; i <= segments; ++i) at(outer, i);
  for (int i = segments; i >= 0; --i) at(inner, i);
  return pts;
}

std::vector<fw::Bounds> sector_cells(const Sector& s, float grow, float density, float c) {
  std::vector<fw::Bounds> runs;
  double R = s.outer + grow, r = s.inner, cx = s.centre.x, cy = s.centre.y;
  // Returns nothing for a cell size that is zero, negative or NaN, for non-finite geometry, or for
  // a non-positive radius. Any of these would make the row and column loops meaningless or
  // endless.
  if (!(c > 0) || !std::isfinite(R) || !std::isfinite(r) || !std::isfinite(cx) || !std::isfinite(cy) || R <= 0)
    return runs;
  // Clamps indices at 0, so no cells are made left of or above the origin, where `% 4` of a
  // negative index would be negative.
  auto first = [](double v) { return std::max<long>(0, static_cast<long>(v)); };
  // Covers every cell row the outer circle crosses. For example cy = 50, R = 20 and c = 2 give
  // rows 15 through 35.
  for (long i = first(std::floor((cy - R) / c)), last = static_cast<long>(std::floor((cy + R) / c)); i <= last; ++i) {
    double dy = c * (static_cast<double>(i) + 0.5) - cy;
    if (std::fabs(dy) > R) continue;
    // A is the outer circle's half-width at this row's centre. B is the hole's half-width, or 0
    // when the row passes above or below the hole.
    double A = std::sqrt(R * R - dy * dy), B = std::sqrt(std::max(r * r - dy * dy, 0.0));
    auto scan = [&](double from, double to) {
      // Takes the columns whose centres (j + 0.5)·c lie in [from, to]. For example from = 10, to =
      // 20 and c = 2 give j0 = ceil(4.5) = 5 and j1 = floor(9.5) = 9, which are the centres 11 to
      // 19.
      long j0 = first(std::ceil(from / c - 0.5)), j1 = static_cast<long>(std::floor(to / c - 0.5));
      long run = -1;  // the first set cell of the open run
      // Emits the open run as one rectangle from cell `run` up to cell j − 1: x = run·c, width (j
      // − run)·c, one cell high.
      auto close = [&](long j) {
        if (run >= 0)
          runs.push_back({{static_cast<float>(c * static_cast<double>(run)), static_cast<float>(c * static_cast<double>(i))},
                          {static_cast<float>(c * static_cast<double>(j - run)), c}});
        run = -1;
      };
      for (long j = j0; j <= j1; ++j) {
        float a = angle_of(s.centre, static_cast<float>(c * (static_cast<double>(j) + 0.5)),
                           static_cast<float>(c * (static_cast<double>(i) + 0.5)));
        // A cell is set when 16·density beats the 4×4 threshold at its row and column mod 4, and
        // its centre lies inside the sector's angles.
        bool set = density * 16 > theme::BAYER[i % 4][j % 4] && a >= s.start && a <= s.end;
        if (set && run < 0) run = j;
        if (!set) close(j);
      }
      // Flushes a run that is still open at the end of the span.
      close(j1 + 1);
    };
    // The left and right spans of the ring in this row. When B is 0 they meet at cx and are
    // scanned separately.
    scan(cx - A, cx - B);
    scan(cx + B, cx + A);
  }
  return runs;
}

// `grow` widens only sectors, by pushing out their outer radius. Rectangles and dithered
// rectangles ignore it.
void paint_geom(fw::Window& w, const Geom& g, Hsla colour, float grow) {
  if (auto* r = std::get_if<Rect>(&g)) {
    w.paint_quad(r->bounds, colour, r->radius);
  } else if (auto* s = std::get_if<Sector>(&g)) {
    float outer = s->outer + grow, sweep = s->end - s->start;
    // Skips empty or degenerate sectors: inner not below outer, a sweep of about zero, or a
    // non-finite sweep.
    if (!(s->inner < outer) || !(sweep > 0.0005f) || !std::isfinite(sweep)) return;
    // About one segment per 2° (180 per full turn), with at least 2. A quarter turn gets 45.
    int n = std::max(static_cast<int>(std::ceil(sweep / TAU * 180)), 2);
    w.paint_path(sector_path(s->centre, s->inner, outer, s->start, s->end, n), colour);
  } else {
    const auto& d = *std::get<std::shared_ptr<const Dither>>(g);
    if (auto* r = std::get_if<Rect>(&d.inner)) {
      // Within the shape's own box: a 7-px heat-map cell stays 7 px, so
      // cells keep their gaps and a selection frame its margin.
      theme::paint_dither_within(w, r->bounds, colour, d.density, d.cell);
    } else {
      for (const fw::Bounds& b : sector_cells(std::get<Sector>(d.inner), grow, d.density, d.cell)) w.paint_quad(b, colour);
    }
  }
}

void paint_label(fw::Window& w, const Label& l, float progress) {
  auto block = w.text_cache().block(*l.text, label_style(l.size, 400), -1);
  if (block->lines.empty()) return;
  // Labels are centred vertically on y: the line box of 1.3 × size starts half a box above it.
  float lh = 1.3f * l.size, width = block->lines[0].width();
  // Right alignment moves the text a full width left, so l.x is its right edge.
  float x = l.align == Align::Left ? l.x : l.align == Align::Centre ? l.x - width / 2 : l.x - width;
  w.paint_line(block->lines[0], {x, l.y - lh / 2}, lh, l.colour.opacity(std::clamp(progress, 0.f, 1.f)));
}

fw::Bounds tip_box(fw::Size size, fw::Bounds anchor, fw::Bounds chart) {
  // Prefers the right of the anchor with a 6 px gap and flips left when it would cross the chart's
  // right edge. The final max makes the left and top edges win when the box is larger than the
  // chart. For example anchor right 300, width 120 and chart right 400 give 426 > 400, so x =
  // anchor.left − 126.
  float x = anchor.right() + 6, y = anchor.top();
  if (x + size.width > chart.right()) x = anchor.left() - size.width - 6;
  y = std::min(y, chart.bottom() - size.height);
  return {{std::max(x, chart.left()), std::max(y, chart.top())}, size};
}

void paint_tip(fw::Window& w, const std::vector<TipLine>& lines, fw::Bounds anchor, fw::Bounds chart, const Theme& t) {
  std::vector<std::shared_ptr<fw::TextBlock>> shaped;
  float widest = 0;
  for (const TipLine& l : lines) {
    shaped.push_back(w.text_cache().block(l.text, label_style(12, l.weight), -1));
    if (!shaped.back()->lines.empty()) widest = std::max(widest, shaped.back()->lines[0].width());
  }
  // 10 px of padding on each side of the widest line; 18 px per line plus 7 px above and below.
  fw::Bounds box = tip_box({widest + 20, 18 * static_cast<float>(lines.size()) + 14}, anchor, chart);
  // The border is a larger rounded quad with the card painted over it, inset 1 px with a radius 1
  // smaller.
  w.paint_quad(box, t.border_strong, 10);
  w.paint_quad({{box.left() + 1, box.top() + 1}, {box.size.width - 2, box.size.height - 2}}, t.card, 9);
  for (size_t k = 0; k < lines.size(); ++k)
    if (!shaped[k]->lines.empty())
      w.paint_line(shaped[k]->lines[0], {box.left() + 10, box.top() + 7 + 18 * static_cast<float>(k)}, 18, lines[k].colour);
}

fw::Element chart(StateCell state, uint64_t data_key, Opts in, LayoutFn layout) {
  auto opts = std::make_shared<const Opts>(std::move(in));
  // A shared slot that prep replaces every frame. The listeners are built once and read the latest
  // frame through it.
  auto frame = std::make_shared<std::shared_ptr<Frame>>(std::make_shared<Frame>());
  auto prep = [state, data_key, frame, layout = std::move(layout)](fw::Bounds b, fw::Window& w, fw::App&) -> std::any {
    // A new data key restarts the intro and drops the hover, whose index referred to the old
    // layout.
    if (state->key != data_key) {
      state->key = data_key;
      state->started = w.now();
      state->hovered.reset();
    }
    auto elapsed = w.now() - state->started;
    float e = eased(elapsed);
    // Keeps asking for frames only until the intro ends; after that the chart redraws on events
    // alone.
    if (elapsed < std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(INTRO)))
      w.request_animation_frame();
    *frame = std::make_shared<Frame>(Frame{layout(b, e, w), e, b});
    return *frame;
  };
  auto paint = [state, opts](fw::Bounds b, std::any& any, fw::Window& w, fw::App&) {
    const Frame& f = *std::any_cast<std::shared_ptr<Frame>&>(any);
    fw::Point mouse = w.mouse_position();
    // Hover is recomputed from the live pointer on every paint, because during the intro the
    // shapes move without any mouse event.
    std::optional<size_t> hovered = b.contains(mouse) ? hit_test(f.shapes, mouse) : std::nullopt;
    // The pointer may rest while the shapes moved under it, or have left.
    set_hovered(*state, f.shapes, hovered, *opts);
    if (hovered && opts->on_click) w.set_cursor(fw::Cursor::Pointer);
    // The mask clips shapes, grown sectors and labels to the canvas. The tooltip is painted
    // afterwards, on top and unmasked.
    w.with_content_mask(b, [&] {
      for (size_t i = 0; i < f.shapes.size(); ++i) {
        const Shape& s = f.shapes[i];
        bool hot = hovered == i;
        paint_geom(w, s.geom, hot && s.hover_colour ? *s.hover_colour : s.colour, hot ? s.grow : 0);
        for (const Label& l : s.labels) paint_label(w, l, f.e);
      }
    });
    if (!hovered || !opts->tip) return;
    const Shape& s = f.shapes[*hovered];
    auto* r = std::get_if<Rect>(&s.geom);
    // Only keyed plain rectangles get a tooltip, anchored at their bounds. Dithered and sector
    // shapes never show one.
    if (!s.key || !r) return;
    auto lines = opts->tip(*s.key);
    if (!lines.empty()) paint_tip(w, lines, r->bounds, b, theme::Theme::of(w));
  };
  auto release = [state, frame, opts](const fw::MouseEvent&, fw::Window&, fw::App&) {
    // Every release clears the press, so an old press cannot fire a click later.
    auto pressed = std::exchange(state->pressed, std::nullopt);
    // A click needs the press and the release over the same shape index, and a click handler.
    if (!pressed || pressed != state->hovered || !opts->on_click) return;
    if (auto key = key_of((*frame)->shapes, pressed)) opts->on_click(*key);
  };
  // Mouse-down stores the hovered index. Release is also handled outside the canvas, so a press
  // dragged out is cleared.
  return fw::canvas(prep, paint)
      .size_full()
      .on_mouse_move([state, frame, opts](const fw::MouseEvent& e, fw::Window& w, fw::App&) {
        // Hit-tests against the last painted frame, which is what the user sees.
        const auto& shapes = (*frame)->shapes;
        // Only the chart changes (its shapes and tooltip stay inside it); a
        // view that shows the hovered shape too hears `on_hover`.
        if (set_hovered(*state, shapes, e.inside ? hit_test(shapes, e.position) : std::nullopt, *opts))
          w.repaint((*frame)->bounds);
      })
      .on_mouse_down(fw::MouseButton::Left,
                     [state](const fw::MouseEvent&, fw::Window&, fw::App&) { state->pressed = state->hovered; })
      .on_mouse_up(fw::MouseButton::Left, release)
      .on_mouse_up_out(fw::MouseButton::Left, release);
}

}  // namespace charts
