/*
 * Paints element boxes with Qt in three layers: shadows first, then background, then border.
 * Square boxes are plain rectangle fills. Rounded boxes whose size lands on whole device pixels
 * take their corners from a small tile cached by look, size and scale, and fill the straight parts
 * as rectangles; other rounded boxes are rasterised as paths in place. Shadows are drawn once per
 * shadow list, radii, size and scale into a cached image with a margin, then drawn at the box
 * position.
 */
#include "box_paint.h"

#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <map>
#include <string_view>
#include <unordered_map>
#include <tuple>
#include <vector>

namespace fw {

namespace {

QColor qcolor(Hsla c) { return QColor::fromRgba(c.argb()); }
QRectF qrect(Bounds b) { return {b.origin.x, b.origin.y, b.size.width, b.size.height}; }
bool visible(uint32_t argb) { return (argb >> 24) != 0; }
float largest(const std::array<float, 4>& v) { return std::max({v[0], v[1], v[2], v[3]}); }

// Caps each radius at half the shorter side so two opposite arcs fit; radii 20 on a 30×10 rect
// become 5.
std::array<float, 4> clamp_radii(const std::array<float, 4>& r, QRectF rect) {
  float m = static_cast<float>(std::min(rect.width(), rect.height())) / 2;
  return {std::min(r[0], m), std::min(r[1], m), std::min(r[2], m), std::min(r[3], m)};
}

// Moves every radius by `by`, floored at zero; used for the inner border edge and for shadow
// layers.
std::array<float, 4> grown(const std::array<float, 4>& r, float by) {
  return {std::max(0.f, r[0] + by), std::max(0.f, r[1] + by), std::max(0.f, r[2] + by), std::max(0.f, r[3] + by)};
}

// A rounded box apart from its size.
struct Look {
  std::array<float, 4> radius{}, border{};
  uint32_t background = 0, border_color = 0;
  bool operator==(const Look&) const = default;
  bool has_border() const { return visible(border_color) && largest(border) > 0; }
};

Look look_of(const Style& s) {
  Look l{s.radius, {}, s.background ? s.background->argb() : 0, 0};
  // Border widths and color stay zero unless the border color is visible, so looks that differ
  // only in an invisible border share a cached tile.
  if (s.border_color.a > 0) {
    l.border = s.border;
    l.border_color = s.border_color.argb();
  }
  return l;
}

// The background, then the border ring over it, antialiased.
void draw_rounded(QPainter& p, QRectF rc, const Look& l) {
  bool aa = p.testRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::Antialiasing, true);
  QPainterPath outer;
  add_rounded(outer, rc, l.radius);
  if (visible(l.background)) p.fillPath(outer, QColor::fromRgba(l.background));
  if (l.has_border()) {
    const auto& bw = l.border;
    // Border widths are ordered top, right, bottom, left; the inner edge is inset by each, with
    // radii shrunk by the widest border.
    QRectF inner = rc.adjusted(bw[3], bw[0], -bw[1], -bw[2]);
    if (inner.width() > 0 && inner.height() > 0) add_rounded(outer, inner, grown(l.radius, -largest(bw)));
    // Even-odd fill over both subpaths paints only the ring between them; when the inner rect is
    // empty the whole outer shape takes the border color.
    outer.setFillRule(Qt::OddEvenFill);
    p.fillPath(outer, QColor::fromRgba(l.border_color));
  }
  p.setRenderHint(QPainter::Antialiasing, aa);
}

QImage blank(int w, int h, float dpr) {
  QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  // With the device pixel ratio set, painting into the image uses logical coordinates, so a w×h
  // image holds a w/dpr × h/dpr logical box.
  img.setDevicePixelRatio(dpr);
  return img;
}

template <class Map, class Key>
const QImage& cached(Map& cache, const Key& key, const auto& make) {
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  // Past 512 entries the whole map is dropped rather than one entry; a reference returned earlier
  // stays valid only until such a clear.
  if (cache.size() > 512) cache.clear();
  return cache.emplace(key, make()).first->second;
}

// A tile's key: plain 4-byte fields, hashed as bytes (there is no padding).
struct TileKey {
  Look look;
  int w, h;
  float dpr;
  bool operator==(const TileKey&) const = default;
};
// Hashing raw bytes agrees with == only while the key has no padding, which this assert checks.
static_assert(sizeof(TileKey) == sizeof(Look) + 12 && sizeof(Look) == 40);
struct TileHash {
  size_t operator()(const TileKey& k) const {
    return std::hash<std::string_view>()(std::string_view(reinterpret_cast<const char*>(&k), sizeof k));
  }
};

// A rounded box `w` × `h` device pixels drawn once.
const QImage& box_tile(const Look& l, int w, int h, float dpr) {
  static std::unordered_map<TileKey, QImage, TileHash> tiles;
  return cached(tiles, TileKey{l, w, h, dpr}, [&] {
    QImage img = blank(w, h, dpr);
    QPainter ip(&img);
    ip.setRenderHint(QPainter::Antialiasing);
    draw_rounded(ip, QRectF(0, 0, w / dpr, h / dpr), l);
    return img;
  });
}

// A box of a whole number of device pixels is drawn from a tile of its corners
// (C device pixels each, C covering the radius and the border) with solid
// straight parts between them; any other box is rasterised in place.
void paint_rounded(QPainter& p, QRectF rc, Look l, float dpr) {
  l.radius = clamp_radii(l.radius, rc);
  double w = rc.width() * dpr, h = rc.height() * dpr;
  int wi = static_cast<int>(std::lround(w)), hi = static_cast<int>(std::lround(h));
  if (wi <= 0 || hi <= 0) return;
  if (std::fabs(w - wi) > 0.01 || std::fabs(h - hi) > 0.01) {
    draw_rounded(p, rc, l);
    return;
  }
  // The corner size in device pixels, covering the larger of radius and border; the 0.01 keeps
  // float error from adding a pixel. Radius 6, border 1 and dpr 2 give c 12 and a 25×25 tile.
  int c = static_cast<int>(std::ceil(std::max(largest(l.radius), largest(l.border)) * dpr - 0.01f));
  // A box too small for two corners plus one middle pixel is drawn whole from a tile of its own
  // size.
  if (wi < 2 * c + 1 || hi < 2 * c + 1) {
    p.drawImage(rc, box_tile(l, wi, hi, dpr));
    return;
  }
  const QImage& tile = box_tile(l, 2 * c + 1, 2 * c + 1, dpr);
  qreal k = c / dpr;
  for (int corner = 0; corner < 4; ++corner) {
    bool right = corner == 1 || corner == 2, bottom = corner >= 2;
    QPointF at(right ? rc.right() - k : rc.left(), bottom ? rc.bottom() - k : rc.top());
    // Each corner copies a c×c quarter of the tile; right and bottom quarters start at c+1,
    // skipping the tile's middle row and column, which the fills below replace.
    p.drawImage(QRectF(at, QSizeF(k, k)), tile, QRectF(right ? c + 1 : 0, bottom ? c + 1 : 0, c, c));
  }
  qreal x0 = rc.left() + k, x1 = rc.right() - k, y0 = rc.top() + k, y1 = rc.bottom() - k;
  if (visible(l.background)) {
    QColor bg = QColor::fromRgba(l.background);
    // Background as three bands: the top strip between the corners, the full-width middle, the
    // bottom strip, leaving the corner squares to the tile.
    p.fillRect(QRectF(x0, rc.top(), x1 - x0, k), bg);
    p.fillRect(QRectF(rc.left(), y0, rc.width(), y1 - y0), bg);
    p.fillRect(QRectF(x0, y1, x1 - x0, k), bg);
  }
  if (l.has_border()) {
    QColor bc = QColor::fromRgba(l.border_color);
    const auto& bw = l.border;
    // Straight border edges between the corner squares, each with its own width, painted over the
    // background.
    p.fillRect(QRectF(x0, rc.top(), x1 - x0, bw[0]), bc);
    p.fillRect(QRectF(x0, rc.bottom() - bw[2], x1 - x0, bw[2]), bc);
    p.fillRect(QRectF(rc.left(), y0, bw[3], y1 - y0), bc);
    p.fillRect(QRectF(rc.right() - bw[1], y0, bw[1], y1 - y0), bc);
  }
}

// The shadows of a box, drawn once per box size and look into an image with a
// margin that holds their blur.
void paint_shadows(QPainter& p, QRectF rc, const Style& s, float dpr) {
  using Params = std::tuple<uint32_t, float, float, float, float>;
  std::vector<Params> params;
  float margin = 0;
  for (const Shadow& sh : s.shadows) {
    if (sh.color.a <= 0) continue;
    params.emplace_back(sh.color.argb(), sh.x, sh.y, sh.blur, sh.spread);
    // The margin must hold the farthest offset plus blur and spread: x 0, y 4, blur 8, spread 0
    // gives 12, so m is 13 with one pixel of slack.
    margin = std::max(margin, std::max(std::fabs(sh.x), std::fabs(sh.y)) + sh.blur + std::fabs(sh.spread));
  }
  if (params.empty()) return;
  float m = std::ceil(margin) + 1;
  QRectF area = rc.adjusted(-m, -m, m, m);
  static std::map<std::tuple<std::vector<Params>, std::array<float, 4>, float, float, float>, QImage> images;
  // The key holds size but not position, so every box of the same size, radii and shadows reuses
  // one image.
  const QImage& img = cached(images, std::tuple{params, s.radius, float(rc.width()), float(rc.height()), dpr}, [&] {
    QImage out = blank(static_cast<int>(std::ceil(area.width() * dpr)), static_cast<int>(std::ceil(area.height() * dpr)), dpr);
    QPainter ip(&out);
    ip.setRenderHint(QPainter::Antialiasing);
    QRectF box(m, m, rc.width(), rc.height());
    for (const Shadow& sh : s.shadows) {
      if (sh.color.a <= 0) continue;
      // A blur as a stack of rounded rectangles fading outwards.
      int steps = std::clamp(static_cast<int>(std::ceil(sh.blur)), 1, 8);
      QColor c = qcolor(sh.color.opacity(1.f / static_cast<float>(steps)));
      for (int i = 0; i < steps; ++i) {
        // Layer growth runs from spread plus 0.4375·blur down to spread minus it; with blur 8 and
        // spread 0, from +3.5 to −3.5, so overlapping layers are densest inside.
        float grow = sh.spread + sh.blur * (0.5f - (static_cast<float>(i) + 0.5f) / static_cast<float>(steps));
        QRectF r = box.translated(sh.x, sh.y).adjusted(-grow, -grow, grow, grow);
        // A negative spread can shrink a layer to nothing; such a layer is skipped.
        if (r.width() <= 0 || r.height() <= 0) continue;
        QPainterPath path;
        add_rounded(path, r, grown(s.radius, grow));
        ip.fillPath(path, c);
      }
    }
    return out;
  });
  p.drawImage(QRectF(area.topLeft(), QSizeF(img.width() / dpr, img.height() / dpr)), img);
}

}  // namespace

Bounds snap_to_pixels(Bounds b, float dpr) {
  // Each edge, not the size, is rounded: with dpr 2, left 10.3 and right 20.3 snap to 10.5 and
  // 20.5, width 10.
  auto snap = [dpr](float v) { return std::floor(v * dpr + 0.5f) / dpr; };
  float l = snap(b.left()), t = snap(b.top());
  return {{l, t}, {snap(b.right()) - l, snap(b.bottom()) - t}};
}

void add_rounded(QPainterPath& path, QRectF rc, std::array<float, 4> r) {
  r = clamp_radii(r, rc);
  // Equal radii use Qt's own rounded rect; otherwise the outline runs clockwise from the top-left,
  // each corner a 90° arc in a square of twice its radius.
  if (r[0] == r[1] && r[1] == r[2] && r[2] == r[3]) {
    path.addRoundedRect(rc, r[0], r[0]);
    return;
  }
  path.moveTo(rc.left() + r[0], rc.top());
  path.lineTo(rc.right() - r[1], rc.top());
  path.arcTo(rc.right() - 2 * r[1], rc.top(), 2 * r[1], 2 * r[1], 90, -90);
  path.lineTo(rc.right(), rc.bottom() - r[2]);
  path.arcTo(rc.right() - 2 * r[2], rc.bottom() - 2 * r[2], 2 * r[2], 2 * r[2], 0, -90);
  path.lineTo(rc.left() + r[3], rc.bottom());
  path.arcTo(rc.left(), rc.bottom() - 2 * r[3], 2 * r[3], 2 * r[3], 270, -90);
  path.lineTo(rc.left(), rc.top() + r[0]);
  path.arcTo(rc.left(), rc.top(), 2 * r[0], 2 * r[0], 180, -90);
  path.closeSubpath();
}

void paint_box(QPainter& p, Bounds box, const Style& s, float dpr) {
  QRectF rc = qrect(box);
  // Shadows go first so the background and border cover them.
  if (!s.shadows.empty()) paint_shadows(p, rc, s, dpr);
  Look l = look_of(s);
  bool bg = visible(l.background), border = l.has_border();
  if (!bg && !border) return;
  if (largest(s.radius) > 0) {
    paint_rounded(p, rc, l, dpr);
    return;
  }
  if (bg) p.fillRect(rc, QColor::fromRgba(l.background));
  if (!border) return;
  QColor c = QColor::fromRgba(l.border_color);
  const auto& bw = l.border;
  p.fillRect(QRectF(rc.left(), rc.top(), rc.width(), bw[0]), c);
  p.fillRect(QRectF(rc.left(), rc.bottom() - bw[2], rc.width(), bw[2]), c);
  // Top and bottom bands span the full width; side bands fit between them so no corner is painted
  // twice, which would darken a translucent border.
  p.fillRect(QRectF(rc.left(), rc.top() + bw[0], bw[3], rc.height() - bw[0] - bw[2]), c);
  p.fillRect(QRectF(rc.right() - bw[1], rc.top() + bw[0], bw[1], rc.height() - bw[0] - bw[2]), c);
}

}  // namespace fw
