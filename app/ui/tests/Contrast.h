#pragma once

// Contrast as a reader meets it, measured from rendered pixels: the relative luminance of sRGB
// colours and the ratio (L1 + 0.05) / (L2 + 0.05) of the lighter to the darker. Text needs
// 4.5:1, the parts of a control that say what it is 3:1.
#include <QImage>
#include <QRect>
#include <QRegion>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>

namespace vl::ui::test {

inline double relativeLuminance(QRgb colour) {
  const auto channel = [](int value) {
    const double c = value / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(qRed(colour)) + 0.7152 * channel(qGreen(colour)) + 0.0722 * channel(qBlue(colour));
}

inline double contrastRatio(QRgb a, QRgb b) {
  const double la = relativeLuminance(a), lb = relativeLuminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

struct Measured {
  QRgb background = 0;
  QRgb ink = 0;
  double ratio = 1;
  std::string describe() const {
    char text[96];
    std::snprintf(text, sizeof text, "#%06x on #%06x: %.2f:1", ink & 0xFFFFFFu, background & 0xFFFFFFu, ratio);
    return text;
  }
};

// The background is the colour most pixels of `background` have; the ink is the pixel of `ink`
// that stands out most from it (a glyph's stem, a mark's line).
inline Measured measureContrast(const QImage& picture, const QRegion& ink, const QRegion& background) {
  const QImage image = picture.convertToFormat(QImage::Format_RGB32);
  std::map<QRgb, int> counts;
  for (const QRect& r : background)
    for (int y = std::max(0, r.top()); y <= std::min(image.height() - 1, r.bottom()); ++y)
      for (int x = std::max(0, r.left()); x <= std::min(image.width() - 1, r.right()); ++x) ++counts[image.pixel(x, y)];
  Measured m;
  int most = 0;
  for (const auto& [colour, count] : counts)
    if (count > most) most = count, m.background = colour;
  for (const QRect& r : ink)
    for (int y = std::max(0, r.top()); y <= std::min(image.height() - 1, r.bottom()); ++y)
      for (int x = std::max(0, r.left()); x <= std::min(image.width() - 1, r.right()); ++x)
        if (const double ratio = contrastRatio(image.pixel(x, y), m.background); ratio > m.ratio) {
          m.ratio = ratio;
          m.ink = image.pixel(x, y);
        }
  return m;
}

// Text on its own ground: both measured over the same area.
inline Measured measureContrast(const QImage& picture, const QRect& area) {
  return measureContrast(picture, QRegion(area), QRegion(area));
}

}  // namespace vl::ui::test
