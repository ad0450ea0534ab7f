// Painting a laid-out tree with QPainter.
#include <QByteArray>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>
#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_map>

#include "app.h"
#include "assets.h"
#include "window.h"

namespace fw {

namespace {

QColor qcolor(Hsla c) { return QColor::fromRgba(c.argb()); }
QRectF qrect(Bounds b) { return {b.origin.x, b.origin.y, b.size.width, b.size.height}; }

std::array<float, 4> clamp_radii(const std::array<float, 4>& r, QRectF rect) {
  float m = static_cast<float>(std::min(rect.width(), rect.height())) / 2;
  return {std::min(r[0], m), std::min(r[1], m), std::min(r[2], m), std::min(r[3], m)};
}

bool no_radius(const std::array<float, 4>& r) { return r[0] <= 0 && r[1] <= 0 && r[2] <= 0 && r[3] <= 0; }

void add_rounded(QPainterPath& path, QRectF rc, std::array<float, 4> r) {
  r = clamp_radii(r, rc);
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

// A rounded rectangle as a polygon at the origin, cached by size and radii
// (curves are flattened once instead of on every fill).
const QPolygonF& rounded_polygon(float w, float h, const std::array<float, 4>& r) {
  static std::map<std::array<float, 6>, QPolygonF> cache;
  std::array<float, 6> key{w, h, r[0], r[1], r[2], r[3]};
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  if (cache.size() > 4096) cache.clear();
  QPainterPath path;
  add_rounded(path, QRectF(0, 0, w, h), r);
  return cache.emplace(key, path.toFillPolygon()).first->second;
}

void fill_rounded(QPainter& p, QRectF rc, const std::array<float, 4>& r, const QColor& c) {
  p.setPen(Qt::NoPen);
  p.setBrush(c);
  p.translate(rc.topLeft());
  p.drawPolygon(rounded_polygon(static_cast<float>(rc.width()), static_cast<float>(rc.height()), r));
  p.translate(-rc.topLeft());
}

std::array<float, 4> grown(const std::array<float, 4>& r, float by) {
  return {std::max(0.f, r[0] + by), std::max(0.f, r[1] + by), std::max(0.f, r[2] + by), std::max(0.f, r[3] + by)};
}

// Rendered, tinted SVG masks: per asset path, its renderer and its images by
// pixel size and colour.
struct SvgEntry {
  const AssetSource* source = nullptr;
  std::shared_ptr<QSvgRenderer> renderer;
  struct Image {
    int w, h;
    uint32_t argb;
    QImage image;
  };
  std::vector<Image> images;
};
std::unordered_map<std::string, SvgEntry>& svg_cache() {
  static std::unordered_map<std::string, SvgEntry> c;
  return c;
}

// Decoded images: shared bytes by their address (held, so the address stays
// theirs), assets by path.
const QImage* decoded(const Node& n, const AssetSource* source) {
  static std::map<uint64_t, std::pair<std::shared_ptr<const std::string>, QImage>> by_bytes;
  static std::map<std::string, QImage> by_path;
  auto decode = [](std::string_view bytes) {
    return QImage::fromData(reinterpret_cast<const uchar*>(bytes.data()), static_cast<int>(bytes.size()));
  };
  if (n.image.bytes) {
    auto it = by_bytes.find(n.image.key());
    if (it == by_bytes.end()) {
      if (by_bytes.size() > 256) by_bytes.clear();
      it = by_bytes.emplace(n.image.key(), std::make_pair(n.image.bytes, decode(*n.image.bytes))).first;
    }
    return &it->second.second;
  }
  auto it = by_path.find(n.content);
  if (it == by_path.end()) {
    auto bytes = source ? source->load(n.content) : std::nullopt;
    if (!bytes) return nullptr;
    it = by_path.emplace(n.content, decode(bytes->view())).first;
  }
  return &it->second;
}

}  // namespace

void Window::draw(QPainter& p) {
  if (needs_render_ || !root_) render();
  painter_ = &p;
  frame_cursor_.reset();
  next_input_.reset();
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setRenderHint(QPainter::SmoothPixmapTransform, true);
  needs_paint_ = false;
  prepare(root_->node());
  paint_node(root_->node(), 1, base_text_.color);
  if (tip_shown_ && tip_view_) {
    tip_ = std::make_unique<Element>(tip_view_->render(*this, app_));
    Node& t = tip_->node();
    Size s = layout_floating(t, {0, 0}, size_.width, base_text_, layout_cx_);
    float x = std::max(0.f, std::min(mouse_.x, size_.width - s.width));
    float y = mouse_.y + 20;
    if (y + s.height > size_.height) y = std::max(0.f, mouse_.y - s.height - 4);
    layout_floating(t, {x, y}, size_.width, base_text_, layout_cx_);
    paint_node(t, 1, base_text_.color);
  }
  p.setOpacity(1);
  painter_ = nullptr;
  input_ = std::move(next_input_);
  // The cursor: a canvas's choice, else the innermost element's under the pointer.
  Cursor c = Cursor::Default;
  if (frame_cursor_) {
    c = *frame_cursor_;
  } else {
    for (Node* n : hit_path(mouse_))
      if (n->style.cursor) c = *n->style.cursor;
  }
  if (c != cursor_ && host_) host_->set_cursor(c);
  cursor_ = c;
  text_.end_frame();
}

QPainter& Window::painter() { return *painter_; }

void Window::paint_quad(Bounds b, Hsla color, float radius) {
  QPainter& p = painter();
  if (radius <= 0) {
    p.fillRect(qrect(b), qcolor(color));
    return;
  }
  p.setPen(Qt::NoPen);
  p.setBrush(qcolor(color));
  p.drawRoundedRect(qrect(b), radius, radius);
}

void Window::paint_path(const std::vector<Point>& polygon, Hsla color) {
  QPolygonF poly;
  poly.reserve(static_cast<qsizetype>(polygon.size()));
  for (Point pt : polygon) poly << QPointF(pt.x, pt.y);
  QPainter& p = painter();
  p.setPen(Qt::NoPen);
  p.setBrush(qcolor(color));
  p.drawPolygon(poly);
}

void Window::paint_svg(const std::string& path, Bounds b, Hsla color) {
  const AssetSource* src = assets(app_);
  QPainter& p = painter();
  qreal dpr = p.device() ? p.device()->devicePixelRatioF() : 1;
  int w = static_cast<int>(std::ceil(b.size.width * dpr)), h = static_cast<int>(std::ceil(b.size.height * dpr));
  if (!src || w <= 0 || h <= 0) return;
  auto& cache = svg_cache();
  if (cache.size() > 512) cache.clear();
  SvgEntry& e = cache[path];
  if (e.source != src) e = SvgEntry{src, nullptr, {}};
  uint32_t argb = color.argb();
  for (const auto& img : e.images)
    if (img.w == w && img.h == h && img.argb == argb) {
      p.drawImage(qrect(b), img.image);
      return;
    }
  if (!e.renderer) {
    auto bytes = src->load(path);
    if (!bytes) return;
    e.renderer = std::make_shared<QSvgRenderer>(QByteArray(bytes->view().data(), static_cast<qsizetype>(bytes->view().size())));
  }
  if (!e.renderer->isValid()) return;
  QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  QPainter ip(&img);
  ip.setRenderHint(QPainter::Antialiasing);
  e.renderer->render(&ip);
  ip.setCompositionMode(QPainter::CompositionMode_SourceIn);
  ip.fillRect(img.rect(), QColor::fromRgba(argb));
  ip.end();
  img.setDevicePixelRatio(dpr);
  if (e.images.size() > 32) e.images.clear();
  e.images.push_back({w, h, argb, img});
  p.drawImage(qrect(b), e.images.back().image);
}

void Window::paint_line(const ShapedLine& line, Point origin, float line_height, Hsla color) {
  line.paint(painter(), origin, line_height, color);
}

void Window::with_content_mask(Bounds mask, const std::function<void()>& f) {
  QPainter& p = painter();
  p.save();
  p.setClipRect(qrect(mask), p.hasClipping() ? Qt::IntersectClip : Qt::ReplaceClip);
  f();
  p.restore();
}

void Window::paint_box(const Node& n, const Style& s) {
  QPainter& p = *painter_;
  QRectF rc = qrect(n.bounds);
  for (const Shadow& sh : s.shadows) {
    if (sh.color.a <= 0) continue;
    // A blur as a stack of rounded rectangles fading outwards.
    int steps = std::clamp(static_cast<int>(std::ceil(sh.blur)), 1, 8);
    QColor c = qcolor(sh.color.opacity(1.f / static_cast<float>(steps)));
    for (int i = 0; i < steps; ++i) {
      float grow = sh.spread + sh.blur * (0.5f - (static_cast<float>(i) + 0.5f) / static_cast<float>(steps));
      QRectF r = rc.translated(sh.x, sh.y).adjusted(-grow, -grow, grow, grow);
      if (r.width() <= 0 || r.height() <= 0) continue;
      fill_rounded(p, r, grown(s.radius, grow), c);
    }
  }
  bool square = no_radius(s.radius);
  const auto& bw = s.border;
  bool border = (bw[0] > 0 || bw[1] > 0 || bw[2] > 0 || bw[3] > 0) && s.border_color.a > 0;
  bool bg = s.background && s.background->a > 0;
  if (square) {
    if (bg) p.fillRect(rc, qcolor(*s.background));
    if (border) {
      QColor c = qcolor(s.border_color);
      p.fillRect(QRectF(rc.left(), rc.top(), rc.width(), bw[0]), c);
      p.fillRect(QRectF(rc.left(), rc.bottom() - bw[2], rc.width(), bw[2]), c);
      p.fillRect(QRectF(rc.left(), rc.top() + bw[0], bw[3], rc.height() - bw[0] - bw[2]), c);
      p.fillRect(QRectF(rc.right() - bw[1], rc.top() + bw[0], bw[1], rc.height() - bw[0] - bw[2]), c);
    }
    return;
  }
  QRectF inner = rc.adjusted(bw[3], bw[0], -bw[1], -bw[2]);
  auto inner_radii = grown(s.radius, -std::max({bw[0], bw[1], bw[2], bw[3]}));
  if (border && bg && s.background->a >= 1) {
    // An opaque background covers the border's inside.
    fill_rounded(p, rc, s.radius, qcolor(s.border_color));
    if (inner.width() > 0 && inner.height() > 0) fill_rounded(p, inner, inner_radii, qcolor(*s.background));
    return;
  }
  if (bg) fill_rounded(p, rc, s.radius, qcolor(*s.background));
  if (border) {
    QPainterPath path;
    path.addPolygon(rounded_polygon(static_cast<float>(rc.width()), static_cast<float>(rc.height()), s.radius));
    if (inner.width() > 0 && inner.height() > 0)
      path.addPolygon(rounded_polygon(static_cast<float>(inner.width()), static_cast<float>(inner.height()), inner_radii)
                          .translated(inner.topLeft() - rc.topLeft()));
    path.setFillRule(Qt::OddEvenFill);
    p.translate(rc.topLeft());
    p.fillPath(path, qcolor(s.border_color));
    p.translate(-rc.topLeft());
  }
}

void Window::paint_node(Node& n, float opacity, Hsla color) {
  if (n.style.display == Display::None) return;
  const Style* s = &n.style;
  std::optional<Style> changed;
  if (n.on && n.id) {
    bool hover = n.on->hover && hovered_.count(*n.id), active = n.on->active && pressed_.count(*n.id);
    if (hover || active) {
      changed = n.style;
      if (hover) n.on->hover(*changed);
      if (active) n.on->active(*changed);
      s = &*changed;
    }
  }
  float op = opacity * s->opacity;
  if (op <= 0.001f) return;
  if (s->text.color) color = *s->text.color;
  QPainter& p = *painter_;
  if (p.opacity() != op) p.setOpacity(op);
  paint_box(n, *s);
  const Bounds& b = n.bounds;
  switch (n.kind) {
    case Kind::Text:
      if (n.shaped) {
        float padl = s->padding[3].resolve({}).value_or(0), padt = s->padding[0].resolve({}).value_or(0);
        float padr = s->padding[1].resolve({}).value_or(0);
        float inner = b.size.width - padl - padr;
        float y = b.top() + padt;
        for (auto& line : n.shaped->lines) {
          float x = b.left() + padl;
          if (n.text.align == TextAlign::Center) x += (inner - line.width()) / 2;
          else if (n.text.align == TextAlign::Right) x += inner - line.width();
          line.paint(p, {x, y}, n.shaped->line_height, color);
          y += n.shaped->line_height;
        }
      }
      break;
    case Kind::Svg:
      paint_svg(n.content, b, color);
      break;
    case Kind::Img:
      if (const QImage* img = decoded(n, assets(app_))) p.drawImage(qrect(b), *img);
      break;
    case Kind::Canvas:
      if (n.paint) {
        p.save();
        current_text_ = &n.text;
        n.paint(b, n.prepared, *this, app_);
        current_text_ = nullptr;
        p.restore();
      }
      break;
    case Kind::Div:
      break;
  }
  if (n.children.empty()) return;
  bool clip = s->overflow_x != Overflow::Visible || s->overflow_y != Overflow::Visible;
  if (!clip) {
    for (auto& c : n.children) paint_node(c.node(), op, color);
    return;
  }
  p.save();
  QRectF inner = qrect(b).adjusted(s->border[3], s->border[0], -s->border[1], -s->border[2]);
  if (no_radius(s->radius)) {
    p.setClipRect(inner, p.hasClipping() ? Qt::IntersectClip : Qt::ReplaceClip);
  } else {
    QPainterPath path;
    add_rounded(path, inner, s->radius);
    p.setClipPath(path, p.hasClipping() ? Qt::IntersectClip : Qt::ReplaceClip);
  }
  Bounds visible{{static_cast<float>(inner.left()), static_cast<float>(inner.top())},
                 {static_cast<float>(inner.width()), static_cast<float>(inner.height())}};
  for (auto& c : n.children) {
    const Bounds& cb = c.node().bounds;
    // Children wholly outside the clip are skipped.
    if (c.node().style.position != Position::Absolute &&
        (cb.bottom() < visible.top() || cb.top() > visible.bottom() || cb.right() < visible.left() ||
         cb.left() > visible.right()))
      continue;
    paint_node(c.node(), op, color);
  }
  p.restore();
}

}  // namespace fw
