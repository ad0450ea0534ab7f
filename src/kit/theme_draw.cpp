// The drawing helpers: icons, the icon button, dither, bars, the speed graph
// and the tooltip view.
#include <QBrush>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

#include "framework/text.h"
#include "kit/theme.h"
#include "usage/net.h"

namespace theme {

namespace {

// Whether two histories show alike: the same graph, top and newest rate. A
// still sample before the first that moved draws only the track, as a missing
// one does.
bool draw_alike(const std::deque<std::pair<double, double>>& a, const std::deque<std::pair<double, double>>& b) {
  // Both histories are compared from their first moving sample, so {(0,0), (5,1)} and {(5,1)}
  // count as alike.
  auto moved = [](const std::pair<double, double>& r) { return r.first != 0 || r.second != 0; };
  return std::ranges::equal(std::ranges::find_if(a, moved), a.end(), std::ranges::find_if(b, moved), b.end());
}

// A 64 × 64 dither tile of `level` cells per 16 at `cell` px, in `argb`:
// the pattern of the asset "dither/{level}/{cell}.svg", drawn cell by cell
// (Qt's SVG renderer has no patterns).
const QImage& dither_tile(int level, float cell, uint32_t argb, qreal dpr) {
  // Tiles are cached per level, cell, colour and pixel ratio for the life of the process; the
  // whole map is dropped once it passes 256 entries, so a returned reference holds only until the
  // next call.
  static std::map<std::tuple<int, float, uint32_t, qreal>, QImage> tiles;
  auto key = std::make_tuple(level, cell, argb, dpr);
  auto it = tiles.find(key);
  if (it != tiles.end()) return it->second;
  // The tile is drawn in device pixels: at a ratio of 1.5 it is 96 px square, while painting still
  // uses 64-unit coordinates.
  int px = static_cast<int>(std::lround(64 * dpr));
  QImage img(px, px, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.scale(dpr, dpr);
  QColor c = QColor::fromRgba(argb);
  // One Bayer cell repeats every four cells, so with cell 1 each cell below the level is filled 16
  // times per row of the tile.
  float period = 4 * cell;
  for (int r = 0; r < 4; ++r)
    for (int col = 0; col < 4; ++col) {
      if (BAYER[r][col] >= level) continue;
      for (float y = static_cast<float>(r) * cell; y < 64; y += period)
        for (float x = static_cast<float>(col) * cell; x < 64; x += period) p.fillRect(QRectF(x, y, cell, cell), c);
    }
  p.end();
  if (tiles.size() > 256) tiles.clear();
  return tiles.emplace(key, std::move(img)).first->second;
}

// Rounds to the nearest multiple of `cell`: 10.4 with cell 4 gives 12.
float snap(float v, float cell) { return std::round(v / cell) * cell; }

void pixel(fw::Window& w, float x, float y, Hsla c) { w.paint_quad({{x, y}, {1, 1}}, c); }

}  // namespace

fw::Element icon(const std::string& name, Hsla color, float size) {
  return fw::svg("icons/" + name + ".svg").size(size).flex_none().text_color(color).stroke_width(ICON_STROKE);
}

fw::Element icon_button(fw::ElementId id, const std::string& name, const Theme& t) {
  Hsla hover = t.fg.opacity(0.08f), pressed = t.fg.opacity(0.14f);
  return fw::div()
      .id(std::move(id))
      .flex()
      .content_center()
      .size(28)
      .flex_none()
      .rounded(6)
      .hover([hover](fw::Style& s) { s.background = hover; })
      .active([pressed](fw::Style& s) { s.background = pressed; })
      .child(icon(name, t.muted, 15));
}

namespace {

// The pattern of `level` cells per 16, anchored to the window's origin, over
// `r` exactly.
void fill_dither(fw::Window& window, fw::Bounds r, Hsla color, int level, float cell) {
  // Empty boxes and level 0 draw nothing; level 16 fills every cell, so a plain quad replaces the
  // pattern.
  if (r.size.width <= 0 || r.size.height <= 0 || level <= 0) return;
  if (level >= 16) {
    window.paint_quad(r, color);
    return;
  }
  QPainter& p = window.painter();
  // Falls back to ratio 1 when the painter has no device.
  qreal dpr = p.device() ? p.device()->devicePixelRatioF() : 1;
  // Tiles sit on multiples of 64 in window coordinates: a texture brush
  // anchored at the origin.
  QBrush brush(dither_tile(level, cell, color.argb(), dpr));
  // The scale maps the tile's device pixels back to 64 window units, and origin (0, 0) aligns the
  // pattern of separate fills to one grid.
  brush.setTransform(QTransform::fromScale(1 / dpr, 1 / dpr));
  p.save();
  // Without antialiasing the cells keep hard edges at fractional positions.
  p.setRenderHint(QPainter::Antialiasing, false);
  p.setBrushOrigin(0, 0);
  p.fillRect(QRectF(r.left(), r.top(), r.size.width, r.size.height), brush);
  p.restore();
}

// 0.5 gives level 8; any positive density shows at least one cell in 16, since 0.01 gives
// ceil(0.16) = 1.
int dither_level(float density) { return static_cast<int>(std::ceil(std::clamp(density, 0.f, 1.f) * 16)); }

}  // namespace

void paint_dither(fw::Window& window, fw::App&, fw::Bounds b, Hsla color, float density, float cell) {
  // Both edges snap to the cell grid, so the box can grow or shrink, and nothing is drawn when it
  // collapses.
  float x0 = snap(b.left(), cell), x1 = snap(b.right(), cell);
  float y0 = snap(b.top(), cell), y1 = snap(b.bottom(), cell);
  if (x0 >= x1 || y0 >= y1) return;
  fill_dither(window, {{x0, y0}, {x1 - x0, y1 - y0}}, color, dither_level(density), cell);
}

void paint_dither_within(fw::Window& window, fw::Bounds b, Hsla color, float density, float cell) {
  fill_dither(window, b, color, dither_level(density), cell);
}

fw::Element dither_bar(std::vector<std::pair<float, Hsla>> segments, Hsla track) {
  return fw::canvas([segments = std::move(segments), track](fw::Bounds b, fw::Window& w, fw::App& app) {
           paint_dither(w, app, b, track, 0.5f, 1);
           float W = std::round(b.size.width), H = std::round(b.size.height);
           float filled = 0;
           std::optional<Hsla> last;
           for (auto [fraction, color] : segments) {
             // Each segment is rounded and clamped to the width left, so the fills never pass the
             // right edge: at width 100, fractions 0.3 and 0.3 fill 30 + 30 px.
             float seg = std::min(std::round(std::clamp(fraction, 0.f, 1.f) * W), W - filled);
             if (seg <= 0) continue;
             w.paint_quad({{b.left() + filled, b.top()}, {seg, H}}, color);
             last = color;
             filled += seg;
           }
           // The fade after the fill needs a drawn segment for its colour and room to the right of
           // the fill.
           if (!last || H <= 0 || filled >= W) return;
           // Bayer limits of 12, 8 and 4 of 16 shade the three columns past the fill at 75 %, 50 %
           // and 25 % in the last segment's colour.
           static constexpr int LIMIT[3] = {12, 8, 4};
           for (int i = 0; i < 3 && static_cast<float>(i) < W - filled; ++i) {
             int col = static_cast<int>(filled) + i;
             for (int j = 0; j < static_cast<int>(H); ++j)
               if (BAYER[j % 4][col % 4] < LIMIT[i]) pixel(w, b.left() + static_cast<float>(col), b.top() + static_cast<float>(j), *last);
           }
         })
      .size_full();
}

fw::Element speed_graph(std::vector<std::pair<double, double>> samples, const Theme& t, double top) {
  Hsla track = t.track, down = t.accent, up = t.green.opacity(0.75f);
  return fw::canvas([samples = std::move(samples), track, down, up, top](fw::Bounds b, fw::Window& w, fw::App&) {
           // Columns are 2 px wide with a 1-px gap and the last needs no gap: a width of 59 gives
           // (59 + 1) / 3 = 20 columns.
           int columns = static_cast<int>(std::floor((b.size.width + 1) / 3));
           if (columns <= 0) return;
           double H = std::round(b.size.height);
           for (int k = 0; k < columns; ++k)
             w.paint_quad({{b.left() + 3.f * static_cast<float>(k), b.top()}, {2, static_cast<float>(H)}}, track);
           // The newest samples sit at the right: 5 samples in 20 columns gives first = -15,
           // leaving columns 0 to 14 as bare track.
           long first = static_cast<long>(samples.size()) - columns;
           for (int k = 0; k < columns; ++k) {
             long i = first + k;
             if (i < 0) continue;
             auto [d, u] = samples[static_cast<size_t>(i)];
             float X = 3.f * static_cast<float>(k);
             // Download is drawn from the bottom, with upload stacked on it; each height scales by
             // `top` and is capped at the canvas height.
             double total = std::round((d + u) / top * H);
             double dh = std::min(H, std::round(d / top * H)), th = std::min(H, total);
             auto col = [&](double height, double len, Hsla c) {
               if (len > 0)
                 w.paint_quad({{b.left() + X, b.top() + static_cast<float>(H - height)}, {2, static_cast<float>(len)}}, c);
             };
             col(dh, dh, down);
             col(th, th - dh, up);
             // The fade above the stack is skipped when nothing was drawn or when the uncapped
             // total reaches the top.
             if (th <= 0 || total >= H) continue;
             Hsla fade = th > dh ? up : down;
             int g = static_cast<int>(H - th);
             static constexpr int LIMIT[3] = {12, 8, 4};
             // Shades up to three rows above the stack's top at 12, 8 and 4 of 16, never above row
             // 0 since `step` stays within `g`.
             for (int px = static_cast<int>(X); px <= static_cast<int>(X) + 1; ++px)
               for (int step = 1; step <= 3 && step <= g; ++step) {
                 int row = g - step;
                 if (BAYER[row % 4][px % 4] < LIMIT[step - 1])
                   pixel(w, b.left() + static_cast<float>(px), b.top() + static_cast<float>(row), fade);
               }
           }
         })
      .size_full();
}

fw::Subscription on_speed_shown(fw::App& app, std::function<void(fw::App&)> redraw) {
  return app.observe_global<net::Usage>(
      [redraw = std::move(redraw), shown = app.global<net::Usage>()](fw::App& a) mutable {
        const auto& now = a.global<net::Usage>();
        // Redraws only when the counter time differs or the histories would draw differently, then
        // records what is now shown.
        if (now.last == shown.last && draw_alike(shown.rates, now.rates)) return;
        shown = now;
        redraw(a);
      });
}

fw::Element Tip::render(fw::Window& window, fw::App&) {
  Theme t = Theme::of(window);
  return fw::div()
      .font(fw::SYSTEM_FONT)
      .text_size(11)
      .py(0.25f * fw::REM)
      .px(0.5f * fw::REM)
      .rounded(6)
      .bg(t.card)
      .border(1)
      .border_color(t.border_strong)
      .text_color(t.fg)
      .shadow({fw::black().opacity(0.1f), 0, 4, 6, -1})
      .shadow({fw::black().opacity(0.1f), 0, 2, 4, -2})
      .child(text);
}

fw::TooltipFn tip(std::string text) {
  // Each tooltip request builds a new view holding its own copy of the text.
  return [text = std::move(text)](fw::Window&, fw::App&) { return std::make_shared<Tip>(text); };
}

}  // namespace theme
