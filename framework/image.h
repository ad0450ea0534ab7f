// Images held in memory, decoded.
#pragma once

#include <QImage>
#include <QSize>
#include <string_view>

namespace fw {

// The picture `bytes` hold, at `scaled` when it is valid (a PNG is then never
// held at its full size); a null image when they hold none.
QImage decode_image(std::string_view bytes, QSize scaled = {});

}  // namespace fw
