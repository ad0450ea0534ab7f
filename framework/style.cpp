/*
 * Converts colours between 0xRRGGBB words and Hsla, and resolves text style by overlaying a
 * style's set properties on inherited ones.
 */
#include "style.h"

#include <algorithm>
#include <cmath>

namespace fw {

Hsla Hsla::rgb(uint32_t word) {
  float r = static_cast<float>((word >> 16) & 0xFF) / 255.f;
  float g = static_cast<float>((word >> 8) & 0xFF) / 255.f;
  float b = static_cast<float>(word & 0xFF) / 255.f;
  float mx = std::max({r, g, b}), mn = std::min({r, g, b});
  float l = (mx + mn) / 2, d = mx - mn;
  // Grey and pure black or white get saturation 0, avoiding a division by zero when l is 0 or 1.
  float s = (l == 0 || l == 1) ? 0 : (l < 0.5f ? d / (2 * l) : d / (2 - 2 * l));
  float h = 0;
  if (d != 0) {
    // fmod can be negative, so 6 is added and fmod applied again. For magenta (1, 0, 1): (0 − 1)/1
    // = −1 → 5 → hue 5/6.
    if (mx == r) h = std::fmod(std::fmod((g - b) / d, 6.f) + 6.f, 6.f) / 6;
    else if (mx == g) h = ((b - r) / d + 2) / 6;
    else h = ((r - g) / d + 4) / 6;
  }
  return {h, s, l, 1};
}

uint32_t Hsla::argb() const {
  float c = (1 - std::fabs(2 * l - 1)) * s;
  // Hue is wrapped into [0, 1) before taking its sextant. For h = 1.25: 0.25 × 6 = 1.5, which is
  // case 1.
  float hh = (h - std::floor(h)) * 6;
  float x = c * (1 - std::fabs(std::fmod(hh, 2.f) - 1));
  float r = 0, g = 0, b = 0;
  switch (static_cast<int>(hh)) {
    case 0: r = c, g = x; break;
    case 1: r = x, g = c; break;
    case 2: g = c, b = x; break;
    case 3: g = x, b = c; break;
    case 4: r = x, b = c; break;
    default: r = c, b = x; break;
  }
  float m = l - c / 2;
  // Channels are clamped to 0..1 and then rounded to 0..255.
  auto ch = [](float v) { return static_cast<uint32_t>(std::lround(std::clamp(v, 0.f, 1.f) * 255)); };
  return ch(a) << 24 | ch(r + m) << 16 | ch(g + m) << 8 | ch(b + m);
}

ResolvedText ResolvedText::inherit(const TextStyle& t) const {
  // Starts from the parent's values, so each unset property keeps them.
  ResolvedText r = *this;
  if (t.family) r.family = *t.family;
  if (t.size) r.size = *t.size;
  if (t.weight) r.weight = *t.weight;
  if (t.italic) r.italic = *t.italic;
  if (t.color) r.color = *t.color;
  if (t.line_height) r.line_height = *t.line_height;
  if (t.align) r.align = *t.align;
  if (t.white_space) r.white_space = *t.white_space;
  if (t.ellipsis) r.ellipsis = *t.ellipsis;
  if (t.underline) r.underline = *t.underline;
  return r;
}

}  // namespace fw
