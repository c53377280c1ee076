#pragma once
// Small pictures made by code for the artwork tests, and the colour that tells them apart.
#include <brvtag/TagData.h>

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>

namespace fixtures {

// A square of one colour encoded in the format ("PNG", "JPEG", ...).
inline brvtag::Bytes encoded(const QColor& color, const char* format, int size = 8) {
  QImage image(size, size, QImage::Format_RGB32);
  image.fill(color);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, format);
  return brvtag::Bytes(bytes.begin(), bytes.end());
}

// A 4×4 PNG of one colour.
inline brvtag::Bytes png(const QColor& color) { return encoded(color, "PNG", 4); }

// The colour of the picture's first pixel, to tell pictures apart after re-encoding.
inline QRgb firstPixel(const brvtag::Bytes& b) {
  QImage image;
  image.loadFromData(b.data(), int(b.size()));
  return image.pixel(0, 0) & 0xFFFFFF;
}

}  // namespace fixtures
