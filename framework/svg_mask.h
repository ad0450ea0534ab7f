// SVG drawings as tinted masks on the device pixel grid.
#pragma once

#include <QImage>
#include <cstdint>

class QSvgRenderer;

namespace fw {

// `svg` rendered into `w` × `h` device pixels as a mask tinted `argb`.
// `stroke` is the drawing's stroke width as a fraction of its width (0:
// unknown). Where that stroke would come out thinner than a device pixel it
// is thickened to one and the drawing is shifted by less than half a pixel to
// where its strokes cover whole pixels, so small icons keep their full colour.
QImage svg_mask(QSvgRenderer& svg, int w, int h, float stroke, uint32_t argb);

}  // namespace fw
