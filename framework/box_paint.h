// Painting an element's box (shadows, background, border) on the device pixel
// grid. Rounded boxes and shadows come from cached tiles: the corners are
// rasterised once per look and size, the straight parts are solid fills.
#pragma once

#include <QPainterPath>
#include <array>

#include "input.h"
#include "style.h"

class QPainter;

namespace fw {

// `b` with each edge rounded to the grid of `dpr` device pixels per logical
// pixel: neighbours sharing an edge keep sharing it, and a box of a whole size
// at any position keeps that size.
Bounds snap_to_pixels(Bounds b, float dpr);

// Paints the shadows, background and border of `s` around and over `box`.
void paint_box(QPainter& p, Bounds box, const Style& s, float dpr);

// A rounded rectangle with per-corner radii (top-left, top-right,
// bottom-right, bottom-left), clamped to half the shorter side.
void add_rounded(QPainterPath& path, QRectF rc, std::array<float, 4> r);

}  // namespace fw
