#include "framework/image.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

namespace fw {

QImage decode_image(std::string_view bytes, QSize scaled) {
  QByteArray data = QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
  QBuffer buffer(&data);
  buffer.open(QIODevice::ReadOnly);
  // A PNG goes to the built-in reader alone: a reader left to guess the
  // format loads every image plugin to ask it first.
  bool png = bytes.starts_with("\x89PNG\r\n\x1a\n");
  QImageReader reader(&buffer, png ? QByteArray("png") : QByteArray());
  reader.setAutoDetectImageFormat(!png);
  if (scaled.isValid()) reader.setScaledSize(scaled);
  return reader.read();
}

}  // namespace fw
