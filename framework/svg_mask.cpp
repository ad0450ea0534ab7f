#include "svg_mask.h"

#include <QPainter>
#include <QSvgRenderer>
#include <algorithm>
#include <cmath>
#include <vector>

namespace fw {

namespace {

// Thin drawings are worked on at this many samples per device pixel and axis.
constexpr int K = 8;

struct Coverage {
  int w = 0, h = 0;
  std::vector<float> v;  // 0..1, row by row
  float at(int x, int y) const { return x < 0 || y < 0 || x >= w || y >= h ? 0 : v[static_cast<size_t>(y * w + x)]; }
};

QImage render(QSvgRenderer& svg, int w, int h) {
  QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  svg.render(&p);
  return img;
}

Coverage coverage_of(const QImage& img) {
  Coverage c{img.width(), img.height(), {}};
  c.v.reserve(static_cast<size_t>(c.w * c.h));
  for (int y = 0; y < c.h; ++y)
    for (int x = 0; x < c.w; ++x) c.v.push_back(static_cast<float>(qAlpha(img.pixel(x, y))) / 255);
  return c;
}

// Each sample the most of its neighbours up to `r` samples away on either
// axis: a straight stroke grows by r on each side, a diagonal one by r·√2.
Coverage dilate(const Coverage& c, float r) {
  Coverage out = c;
  int ri = static_cast<int>(std::ceil(r));
  for (int y = 0; y < c.h; ++y)
    for (int x = 0; x < c.w; ++x) {
      float m = 0;
      for (int dy = -ri; dy <= ri; ++dy)
        for (int dx = -ri; dx <= ri; ++dx) m = std::max(m, c.at(x + dx, y + dy));
      out.v[static_cast<size_t>(y * c.w + x)] = m;
    }
  return out;
}

// Device pixels averaged from the samples shifted by (ox, oy) samples.
Coverage reduce(const Coverage& c, int w, int h, int ox, int oy) {
  Coverage out{w, h, std::vector<float>(static_cast<size_t>(w * h), 0)};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      float sum = 0;
      for (int j = 0; j < K; ++j)
        for (int i = 0; i < K; ++i) sum += c.at(x * K + i - ox, y * K + j - oy);
      out.v[static_cast<size_t>(y * w + x)] = sum / (K * K);
    }
  return out;
}

// Ink gathered into whole pixels scores higher than the same ink spread thin.
float sharpness(const Coverage& c) {
  float s = 0;
  for (float v : c.v) s += v * v;
  return s;
}

QImage tinted(const Coverage& c, uint32_t argb) {
  QImage img(c.w, c.h, QImage::Format_ARGB32_Premultiplied);
  QColor col = QColor::fromRgba(argb);
  for (int y = 0; y < c.h; ++y)
    for (int x = 0; x < c.w; ++x) {
      int a = static_cast<int>(std::lround(c.at(x, y) * static_cast<float>(col.alpha())));
      img.setPixel(x, y, qPremultiply(qRgba(col.red(), col.green(), col.blue(), a)));
    }
  return img;
}

}  // namespace

QImage svg_mask(QSvgRenderer& svg, int w, int h, float stroke, uint32_t argb) {
  float px = stroke * static_cast<float>(w);
  if (stroke <= 0 || px >= 1) {
    QImage img = render(svg, w, h);
    QPainter p(&img);
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(img.rect(), QColor::fromRgba(argb));
    return img;
  }
  // A diagonal stroke covers a whole pixel only when it is √2 pixels wide:
  // grow the strokes to that on the diagonal (about 1.2 pixels straight).
  float grow = (std::sqrt(2.f) - px) / (2 * std::sqrt(2.f));
  Coverage fine = dilate(coverage_of(render(svg, w * K, h * K)), grow * K);
  Coverage best;
  float score = -1;
  // Every phase of the grid, smaller shifts first so that ties keep them.
  std::vector<int> shifts{0};
  for (int d = 1; d <= K / 2; ++d) {
    shifts.push_back(-d);
    if (d < K / 2) shifts.push_back(d);
  }
  for (int oy : shifts)
    for (int ox : shifts) {
      Coverage c = reduce(fine, w, h, ox, oy);
      float s = sharpness(c);
      if (s > score + 1e-4f) {
        score = s;
        best = std::move(c);
      }
    }
  return tinted(best, argb);
}

}  // namespace fw
