// Painting a laid-out tree with QPainter.
#include <QByteArray>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>
#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>
#include <unordered_map>

#include "app.h"
#include "assets.h"
#include "box_paint.h"
#include "image.h"
#include "svg_mask.h"
#include "window.h"

namespace fw {

namespace {

QColor qcolor(Hsla c) { return QColor::fromRgba(c.argb()); }
QRectF qrect(Bounds b) { return {b.origin.x, b.origin.y, b.size.width, b.size.height}; }

// Uses strict comparisons: boxes that only touch edges, or that have zero width or height, do not
// overlap.
bool overlaps(const Bounds& a, const Bounds& b) {
  return a.right() > b.left() && a.left() < b.right() && a.bottom() > b.top() && a.top() < b.bottom();
}

// How far a box's shadows reach beyond it.
float shadow_reach(const Style& s) {
  // A shadow at x 2, y -6 with blur 4 and spread -1 reaches 6 + 4 + 1 = 11 px. The largest reach
  // over all shadows widens the culling box.
  float r = 0;
  for (const Shadow& sh : s.shadows) r = std::max(r, std::max(std::fabs(sh.x), std::fabs(sh.y)) + sh.blur + std::fabs(sh.spread));
  return r;
}

// Rendered, tinted SVG masks: per asset path, its renderer and its images by
// pixel size and colour.
struct SvgEntry {
  const AssetSource* source = nullptr;
  std::shared_ptr<QSvgRenderer> renderer;
  struct Image {
    int w, h;
    uint32_t argb;
    float stroke;
    QImage image;
  };
  std::vector<Image> images;
};
std::unordered_map<std::string, SvgEntry>& svg_cache() {
  static std::unordered_map<std::string, SvgEntry> c;
  return c;
}

// Decoded images: shared bytes by their address (held, so the address stays
// theirs), assets by path at the size they are drawn (`px`, device pixels):
// a large picture shown small is never held at its full size.
const QImage* decoded(const Node& n, const AssetSource* source, QSize px) {
  static std::map<uint64_t, std::pair<std::shared_ptr<const std::string>, QImage>> by_bytes;
  static std::map<std::tuple<std::string, int, int>, QImage> by_path;
  if (n.image.bytes) {
    auto it = by_bytes.find(n.image.key());
    if (it == by_bytes.end()) {
      // Each cache is emptied whole once it passes its limit, rather than trimmed.
      if (by_bytes.size() > 256) by_bytes.clear();
      it = by_bytes.emplace(n.image.key(), std::make_pair(n.image.bytes, decode_image(*n.image.bytes))).first;
    }
    return &it->second.second;
  }
  // Keyed by path and device-pixel size, so one asset drawn at two sizes is decoded twice.
  auto key = std::make_tuple(n.content, px.width(), px.height());
  auto it = by_path.find(key);
  if (it == by_path.end()) {
    auto bytes = source ? source->load(n.content) : std::nullopt;
    // A missing asset source or a failed load returns null and is not cached, so it is tried again
    // at the next paint.
    if (!bytes) return nullptr;
    if (by_path.size() > 64) by_path.clear();
    it = by_path.emplace(key, decode_image(bytes->view(), px)).first;
  }
  return &it->second;
}

}  // namespace

void Window::draw(QPainter& p, std::optional<Bounds> area) {
  // A frame that `repaint` alone asked for reuses the tree; only a refresh, or having no tree yet,
  // renders again.
  bool rendered = needs_render_ || !root_;
  if (rendered) render();
  painter_ = &p;
  dpr_ = p.device() ? static_cast<float>(p.device()->devicePixelRatioF()) : 1;
  // `clip_` follows the painter's clip in window coordinates, so `paint_node` can skip what lies
  // outside the requested area.
  clip_ = {{0, 0}, size_};
  p.save();
  if (area) {
    clip_ = clip_.intersect(*area);
    p.setClipRect(qrect(clip_), p.hasClipping() ? Qt::IntersectClip : Qt::ReplaceClip);
  }
  frame_cursor_.reset();
  next_input_.reset();
  // Boxes sit on device pixels and need no antialiasing, which makes every
  // fill take the rasteriser's slow path; canvases get it back.
  p.setRenderHint(QPainter::Antialiasing, false);
  p.setRenderHint(QPainter::SmoothPixmapTransform, true);
  // Cleared before painting, so a repaint requested during painting leaves it set for the next
  // frame.
  needs_paint_ = false;
  prepare(root_->node());
  paint_node(root_->node(), 1, base_text_.color);
  if (tip_shown_ && tip_view_) {
    // The tooltip tree is rendered afresh on each frame. It is laid out once at the origin to
    // measure it, then placed and painted over the main tree.
    tip_ = std::make_unique<Element>(tip_view_->render(*this, app_));
    Node& t = tip_->node();
    Size s = layout_floating(t, {0, 0}, size_.width, base_text_, layout_cx_);
    // Placed 20 px below the pointer and kept inside horizontally, or 4 px above the pointer if it
    // would run off the bottom. In an 800×600 window, a 200×40 tooltip at pointer (700, 580) gets
    // x 600; y 600 overflows, so y becomes 536.
    float x = std::max(0.f, std::min(mouse_.x, size_.width - s.width));
    float y = mouse_.y + 20;
    if (y + s.height > size_.height) y = std::max(0.f, mouse_.y - s.height - 4);
    layout_floating(t, {x, y}, size_.width, base_text_, layout_cx_);
    paint_node(t, 1, base_text_.color);
  }
  p.restore();
  painter_ = nullptr;
  // A focused field left unpainted (outside the part asked for, or scrolled
  // out of view) keeps its text-input client: typing still reaches it.
  if (next_input_ || !focus_rendered()) input_ = std::move(next_input_);
  // The cursor: a canvas's choice, else the innermost element's under the pointer.
  Cursor c = Cursor::Default;
  if (frame_cursor_) {
    c = *frame_cursor_;
  } else {
    // The path runs outermost first, so the innermost node with a cursor style sets it last and
    // wins.
    for (Node* n : hit_path(mouse_))
      if (n->style.cursor) c = *n->style.cursor;
  }
  if (c != cursor_ && host_) host_->set_cursor(c);
  cursor_ = c;
  // Shaped text is looked up while rendering; frames that only paint keep it.
  if (rendered) text_.end_frame();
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

void Window::paint_svg(const std::string& path, Bounds b, Hsla color, float stroke) {
  const AssetSource* src = assets(app_);
  QPainter& p = painter();
  qreal dpr = p.device() ? p.device()->devicePixelRatioF() : 1;
  // The mask is rendered at device pixels, rounded up: 10.5 logical px at ratio 2 gives 21.
  int w = static_cast<int>(std::ceil(b.size.width * dpr)), h = static_cast<int>(std::ceil(b.size.height * dpr));
  if (!src || w <= 0 || h <= 0) return;
  auto& cache = svg_cache();
  // The whole cache is dropped once it holds more than 512 paths. An entry made for another asset
  // source is reset.
  if (cache.size() > 512) cache.clear();
  SvgEntry& e = cache[path];
  if (e.source != src) e = SvgEntry{src, nullptr, {}};
  uint32_t argb = color.argb();
  // A cached image is reused only for the exact pixel size, colour and stroke.
  for (const auto& img : e.images)
    if (img.w == w && img.h == h && img.argb == argb && img.stroke == stroke) {
      p.drawImage(qrect(b), img.image);
      return;
    }
  if (!e.renderer) {
    auto bytes = src->load(path);
    if (!bytes) return;
    e.renderer = std::make_shared<QSvgRenderer>(QByteArray(bytes->view().data(), static_cast<qsizetype>(bytes->view().size())));
  }
  // An SVG that fails to parse keeps its invalid renderer, so it is not loaded again and draws
  // nothing.
  if (!e.renderer->isValid()) return;
  QImage img = svg_mask(*e.renderer, w, h, stroke, argb);
  img.setDevicePixelRatio(dpr);
  if (e.images.size() > 32) e.images.clear();
  e.images.push_back({w, h, argb, stroke, img});
  p.drawImage(qrect(b), e.images.back().image);
}

void Window::paint_line(const ShapedLine& line, Point origin, float line_height, Hsla color) {
  line.paint(painter(), origin, line_height, color);
}

void Window::with_content_mask(Bounds mask, const std::function<void()>& f) {
  QPainter& p = painter();
  p.save();
  p.setClipRect(qrect(mask), p.hasClipping() ? Qt::IntersectClip : Qt::ReplaceClip);
  Bounds saved = clip_;
  clip_ = clip_.intersect(mask);
  f();
  clip_ = saved;
  p.restore();
}

void Window::paint_node(Node& n, float opacity, Hsla color) {
  if (n.style.display == Display::None) return;
  const Style* s = &n.style;
  std::optional<Style> changed;
  // Hover and active modifiers edit a copy of the style, for this paint only; the node's own style
  // stays unchanged.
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
  // Opacity multiplies down the tree: a node at 0.5 inside one at 0.5 paints at 0.25. At or below
  // 0.001, the node and all its children are skipped.
  if (op <= 0.001f) return;
  if (s->text.color) color = *s->text.color;
  QPainter& p = *painter_;
  // Boxes, images and text sit on device pixels: a 1-px border fills one
  // pixel row instead of smearing over two.
  Bounds b = snap_to_pixels(n.bounds, dpr_);
  bool clip = s->overflow_x != Overflow::Visible || s->overflow_y != Overflow::Visible;
  float reach = shadow_reach(*s);
  // The culling box is widened by the shadow reach, so a box just outside the clip still paints a
  // shadow that falls inside it.
  bool shown = overlaps({{b.left() - reach, b.top() - reach}, {b.size.width + 2 * reach, b.size.height + 2 * reach}}, clip_);
  // Children may overflow an unclipped box, so only a clipping one is skipped whole.
  if (!shown && clip) return;
  if (shown) {
    if (p.opacity() != op) p.setOpacity(op);
    paint_content(n, *s, b, color);
  }
  if (n.children.empty()) return;
  if (!clip) {
    for (auto& c : n.children) paint_node(c.node(), op, color);
    return;
  }
  p.save();
  Bounds saved = clip_;
  // Children are clipped to the box inside its border. The border is indexed top, right, bottom,
  // left, so a box spanning x 0..100 with left border 2 and right border 3 clips its children to
  // 2..97.
  QRectF inner = qrect(b).adjusted(s->border[3], s->border[0], -s->border[1], -s->border[2]);
  if (std::max({s->radius[0], s->radius[1], s->radius[2], s->radius[3]}) <= 0) {
    p.setClipRect(inner, p.hasClipping() ? Qt::IntersectClip : Qt::ReplaceClip);
  } else {
    QPainterPath path;
    add_rounded(path, inner, s->radius);
    p.setClipPath(path, p.hasClipping() ? Qt::IntersectClip : Qt::ReplaceClip);
  }
  clip_ = clip_.intersect({{static_cast<float>(inner.left()), static_cast<float>(inner.top())},
                           {static_cast<float>(inner.width()), static_cast<float>(inner.height())}});
  for (auto& c : n.children) paint_node(c.node(), op, color);
  clip_ = saved;
  p.restore();
}

void Window::paint_content(Node& n, const Style& s, Bounds b, Hsla color) {
  QPainter& p = *painter_;
  paint_box(p, b, s, dpr_);
  switch (n.kind) {
    case Kind::Text:
      if (n.shaped) {
        // Padding that does not resolve with an empty context counts as 0.
        float padl = s.padding[3].resolve({}).value_or(0), padt = s.padding[0].resolve({}).value_or(0);
        float padr = s.padding[1].resolve({}).value_or(0);
        float inner = b.size.width - padl - padr;
        float y = b.top() + padt;
        for (auto& line : n.shaped->lines) {
          float x = b.left() + padl;
          // Lines are aligned within the padded width. With 100 px of inner width and a 60 px
          // line, centring adds 20 and right alignment adds 40.
          if (n.text.align == TextAlign::Center) x += (inner - line.width()) / 2;
          else if (n.text.align == TextAlign::Right) x += inner - line.width();
          line.paint(p, {x, y}, n.shaped->line_height, color);
          y += n.shaped->line_height;
        }
      }
      break;
    case Kind::Svg:
      paint_svg(n.content, b, color, n.stroke);
      break;
    case Kind::Img:
      if (const QImage* img = decoded(n, assets(app_), QSize(static_cast<int>(std::ceil(b.size.width * dpr_)),
                                                             static_cast<int>(std::ceil(b.size.height * dpr_)))))
        p.drawImage(qrect(b), *img);
      break;
    case Kind::Canvas:
      if (n.paint) {
        p.save();
        // `save` and `restore` keep antialiasing and any other painter changes the canvas makes
        // from reaching its siblings.
        p.setRenderHint(QPainter::Antialiasing, true);
        current_text_ = &n.text;
        // Canvases paint at their unsnapped layout bounds, using what `prepare` returned this
        // frame.
        n.paint(n.bounds, n.prepared, *this, app_);
        current_text_ = nullptr;
        p.restore();
      }
      break;
    case Kind::Div:
      break;
  }
}

}  // namespace fw
