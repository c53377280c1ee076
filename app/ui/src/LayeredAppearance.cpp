/*
 * Paints the layered look of controls: two outer shadows, an inner shadow, a filled plate and a
 * border, along with helpers for title case, icon fonts and a caret. A shadow starts as a white
 * shape in an image with a margin, is blurred on its alpha alone, then tinted and drawn through a
 * clip. The member shadow painters keep both the blurred and the tinted images in one
 * mutex-guarded cache, looked up by text keys, while drawBlurredShadow works afresh at every call.
 * Sizes are in logical units until an image is made, where the device pixel ratio turns them into
 * pixels.
 */
#include <vlui/LayeredAppearance.h>

#include <vlui/Colors.h>

#include <QCache>
#include <QFontDatabase>
#include <QMutex>
#include <QPainter>
#include <QPolygonF>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>

namespace vl::ui {

// Any value other than 1, 2 or 3 returns the title unchanged.
QString applyTitleTransform(const QString& title, unsigned long long transform) {
  switch (transform) {
    case 1:
      return title.toLower();
    case 2:
      return title.toUpper();
    case 3: {
      // Lowering the whole title first leaves just the word starts to raise: "hELLO wORLD" becomes
      // "Hello World". A word's first character uses up the start even if it has no upper case, so
      // "(abc" stays "(abc".
      QString out = title.toLower();
      bool start = true;
      for (QChar& c : out) {
        if (c.isSpace()) {
          start = true;
        } else if (start) {
          c = c.toUpper();
          start = false;
        }
      }
      return out;
    }
    default:
      return title;
  }
}

// The two outer shadows lie in opposite directions, one up and to the left, the other down and to
// the right, and the second is much stronger. Fields not set here keep their member defaults.
VLLayeredAppearance VLLayeredAppearance::textFieldDefaults() {
  VLLayeredAppearance a;
  a.fillColor = VLColors::buttonBackgroundColor();
  a.borderColor = VLColors::buttonBezelColor();
  a.innerShadowColor = VLColors::innerShadowColor();
  a.innerShadowOpacity = 0.07;
  a.outerShadowColorLeft = VLColors::outerShadowColorLeft();
  a.outerShadowOpacityLeft = 0.07;
  a.outerShadowColorRight = VLColors::outerShadowColorRight();
  a.outerShadowOpacityRight = 0.32;
  a.cornerRadius = 6;
  a.borderWidth = 1;
  a.innerShadowBlur = 11;
  a.innerShadowOffset = {0, 0};
  a.outerShadowBlur = 17;
  a.outerShadowLeftOffset = {-3, -3};
  a.outerShadowRightOffset = {3, 3};
  return a;
}

// Limits a corner to half the shorter side, rounded down: a radius of 23 on an 80 by 15 rectangle
// becomes min(23, 7) = 7.
double VLLayeredAppearance::constrainRadius(double radius, const QRectF& rect) {
  return std::min(radius, std::floor(std::min(rect.width(), rect.height()) / 2));
}

// With the odd-even rule the two shapes leave a ring: the body is cut out, so no shadow shows
// through a translucent plate, and the shadow ends one blur width outside the bounds.
QPainterPath VLLayeredAppearance::outerShadowMask(const QRectF& b, double r) const {
  QPainterPath ring;
  ring.setFillRule(Qt::OddEvenFill);
  const QRectF grown = b.adjusted(-outerShadowBlur, -outerShadowBlur, outerShadowBlur, outerShadowBlur);
  // A text field bounds both radii by its own bounds: the outer edge is rounded by the radius
  // plus the blur only as far as half the field's height allows (11 on a 22-point field). The
  // buttons round it by their radius plus the blur (23), whatever their height.
  const double outer = radiiBoundedByBounds ? constrainRadius(r + outerShadowBlur, b) : r + outerShadowBlur;
  const double inner = radiiBoundedByBounds ? constrainRadius(r, b) : r;
  ring.addRoundedRect(grown, outer, outer);
  ring.addRoundedRect(b, inner, inner);
  return ring;
}

// A large rectangle with the body cut out of it. Once blurred, its edge bleeds into the hole, and
// that bleed is the inner shadow. The hole bounds its radius just as innerShadowMask does, so that
// the two edges coincide.
QPainterPath VLLayeredAppearance::innerShadowPath(const QRectF& b, double r) const {
  QPainterPath band;
  band.setFillRule(Qt::OddEvenFill);
  band.addRect(b.adjusted(-42, -42, 42, 42));
  const double inner = radiiBoundedByBounds ? constrainRadius(r, b) : r;
  band.addRoundedRect(b, inner, inner);
  return band;
}

QPainterPath VLLayeredAppearance::innerShadowMask(const QRectF& b, double r) const {
  QPainterPath mask;
  const double inner = radiiBoundedByBounds ? constrainRadius(r, b) : r;
  mask.addRoundedRect(b, inner, inner);
  return mask;
}

// Largest offset plus the blur; with the text field defaults that is 3 + 17 = 20.
double VLLayeredAppearance::outerReach() const {
  const double offset = std::max({std::abs(outerShadowLeftOffset.x()), std::abs(outerShadowLeftOffset.y()),
                                  std::abs(outerShadowRightOffset.x()), std::abs(outerShadowRightOffset.y())});
  return std::max(outerShadowBlur, offset + outerShadowBlur);
}

// Three rounds of horizontal and vertical box averaging come close to a Gaussian blur. Only alpha
// survives: the result is white at the blurred coverage, ready for tinting. A radius of zero or
// less returns the converted image unblurred. Pixels outside the image count as empty, so callers
// leave a margin round the shape.
QImage blurredAlpha(const QImage& shape, int radius) {
  QImage img = shape.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  if (radius <= 0 || img.isNull()) return img;
  const int w = img.width(), h = img.height();
  std::vector<int> alpha(std::size_t(w) * h), tmp(alpha.size());
  for (int y = 0; y < h; ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
    for (int x = 0; x < w; ++x) alpha[std::size_t(y) * w + x] = qAlpha(line[x]);
  }
  const int span = 2 * radius + 1;
  // A running sum makes the cost independent of the radius. With radius 1, a line of 0 0 255 0 0
  // becomes 0 85 85 85 0.
  const auto boxPass = [&](std::vector<int>& src, std::vector<int>& dst, bool horizontal) {
    const int lines = horizontal ? h : w, len = horizontal ? w : h;
    for (int l = 0; l < lines; ++l) {
      const auto at = [&](int i) -> int& {
        return horizontal ? src[std::size_t(l) * w + i] : src[std::size_t(i) * w + l];
      };
      long sum = 0;
      // The window centred on the first pixel, skipping positions outside the line.
      for (int i = -radius; i <= radius; ++i) sum += (i >= 0 && i < len) ? at(i) : 0;
      for (int i = 0; i < len; ++i) {
        (horizontal ? dst[std::size_t(l) * w + i] : dst[std::size_t(i) * w + l]) = int(sum / span);
        // Moving on by one drops the leftmost pixel and takes in the next on the right: at i = 0
        // with radius 1, position -1 leaves and 2 enters.
        const int out = i - radius, in = i + radius + 1;
        if (out >= 0) sum -= at(out);
        if (in < len) sum += at(in);
      }
    }
  };
  // Each round ends with the vertical pass writing back into alpha, which is therefore the buffer
  // read below.
  for (int pass = 0; pass < 3; ++pass) {
    boxPass(alpha, tmp, true);
    boxPass(tmp, alpha, false);
  }
  QImage out(w, h, QImage::Format_ARGB32_Premultiplied);
  // Without the ratio the result would be drawn at its pixel size, twice too large on a display
  // with ratio 2.
  out.setDevicePixelRatio(shape.devicePixelRatio());
  for (int y = 0; y < h; ++y) {
    auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < w; ++x) {
      const int a = std::clamp(alpha[std::size_t(y) * w + x], 0, 255);
      line[x] = qRgba(a, a, a, a);  // white at that coverage, premultiplied
    }
  }
  return out;
}

// The callback paints in the same coordinates as bounds, and only the alpha it leaves matters. The
// blur is given in logical units: 4 at a ratio of 2 blurs by 8 pixels, with a margin of 9 units.
void drawBlurredShadow(QPainter& p, const QRectF& bounds, const QColor& colour, QPointF offset, qreal blur,
                       const std::function<void(QPainter&)>& shape) {
  const qreal dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
  const qreal margin = std::ceil(blur * 2) + 1;
  const QRectF area = bounds.adjusted(-margin, -margin, margin, margin);
  QImage coverage((area.size() * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
  // An image that could not be created draws no shadow.
  if (coverage.isNull()) return;
  coverage.setDevicePixelRatio(dpr);
  coverage.fill(Qt::transparent);
  {
    // The enclosing block ends this painter before the image is read for blurring.
    QPainter sp(&coverage);
    sp.setRenderHint(QPainter::Antialiasing);
    sp.translate(-area.topLeft());
    shape(sp);
  }
  QImage shadow = blurredAlpha(coverage, int(std::lround(blur * dpr)));
  {
    QPainter tp(&shadow);
    // SourceIn replaces the white with the colour and scales it by the coverage already there.
    tp.setCompositionMode(QPainter::CompositionMode_SourceIn);
    tp.fillRect(QRectF(QPointF(0, 0), area.size()), colour);
  }
  p.drawImage(area.topLeft() + offset, shadow);
}

namespace {

// Blurred shapes by their geometry, blur and pixel ratio: controls repaint often, blurs are dear.
QImage cachedBlur(const QString& key, const std::function<QImage()>& make) {
  static QMutex mutex;
  // Each entry costs its bytes; the window's controls with their colourings fit many times.
  static QCache<QString, QImage> cache(32 * 1024 * 1024);
  {
    QMutexLocker lock(&mutex);
    // The copy shares the pixels and is taken under the lock, so it stays valid if the entry is
    // evicted later.
    if (const QImage* hit = cache.object(key)) return *hit;
  }
  // Made outside the lock so that a slow blur does not hold up other threads. Two threads may then
  // build the same image, and the later insert replaces the earlier one.
  QImage made = make();
  QMutexLocker lock(&mutex);
  // The cache owns the new object and deletes it at once if it costs more than the whole limit, so
  // the caller is given the local image instead.
  cache.insert(key, new QImage(made), std::max<qsizetype>(1, made.sizeInBytes()));
  return made;
}

// Colourises a white coverage image; `key` names the coverage, so that each colouring is made
// once (every paint of a control drew its shadows afresh).
QImage tinted(QImage coverage, const QColor& color, double opacity, const QString& key) {
  QColor c = color;
  // The opacity multiplies the colour's own alpha: 0.5 at an opacity of 0.32 gives 0.16.
  c.setAlphaF(float(std::clamp(c.alphaF() * opacity, 0.0, 1.0)));
  // The key holds the colour after the opacity is applied, so sides that come out the same share
  // one image. Painting on the by-value coverage detaches it and leaves the cached white image
  // untouched.
  return cachedBlur(key + QStringLiteral("/tint/%1").arg(c.rgba64().toArgb32()), [&] {
    QPainter p(&coverage);
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(QRectF(QPointF(0, 0), QSizeF(coverage.size()) / coverage.devicePixelRatio()), c);
    p.end();
    return coverage;
  });
}

qreal ratioOf(QPainter& painter) { return painter.device() ? painter.device()->devicePixelRatioF() : 1.0; }

// A shape drawn into an image with a margin for its blur; returns the image and its origin.
QImage blurredShape(const QPainterPath& shape, const QRectF& area, double blurRadius, qreal dpr, const QString& key) {
  return cachedBlur(key, [&] {
    const QSize pixels = (area.size() * dpr).toSize();
    QImage img(pixels, QImage::Format_ARGB32_Premultiplied);
    // New image memory is uninitialised, and stray alpha would be blurred into the shadow.
    img.fill(Qt::transparent);
    img.setDevicePixelRatio(dpr);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // Puts the area's top left corner, which has negative coordinates here, at the image's origin.
    p.translate(-area.topLeft());
    p.fillPath(shape, Qt::white);
    p.end();
    return blurredAlpha(img, int(std::lround(blurRadius * dpr)));
  });
}

// The size goes in but the position does not, so a control that moves reuses its images. A 100 by
// 22 body with radius 6, blur 8.5 and ratio 2 gives "outer/100x22/6/8.5/2".
QString geometryKey(const char* what, const QRectF& b, double r, double blur, qreal dpr) {
  return QStringLiteral("%1/%2x%3/%4/%5/%6").arg(what).arg(b.width()).arg(b.height()).arg(r).arg(blur).arg(dpr);
}

}  // namespace

void VLLayeredAppearance::paintOuterShadows(QPainter& painter, const QRectF& b, double r) const {
  const double shadowRadius = outerShadowBlur * 0.5;
  // Three box rounds spread the shape by about three radii. The text field defaults give 20 + 8.5
  // * 3 = 45.5.
  const double margin = outerReach() + shadowRadius * 3;
  const QRectF area = b.adjusted(-margin, -margin, margin, margin);
  const qreal dpr = ratioOf(painter);
  // The body shape relative to the bounds; the same blur serves both sides.
  const QRectF local(QPointF(0, 0), b.size());
  QPainterPath localBody;
  localBody.addRoundedRect(local, r, r);
  const QString key = geometryKey("outer", b, r, shadowRadius, dpr);
  const QImage blurred = blurredShape(localBody, local.adjusted(-margin, -margin, margin, margin), shadowRadius, dpr, key);
  painter.save();
  // Intersecting keeps a clip the caller has set; restore() brings it back afterwards.
  painter.setClipPath(outerShadowMask(b, r), Qt::IntersectClip);
  const struct {
    QColor color;
    double opacity;
    QPointF offset;
  } sides[] = {{outerShadowColorLeft, outerShadowOpacityLeft, outerShadowLeftOffset},
               {outerShadowColorRight, outerShadowOpacityRight, outerShadowRightOffset}};
  for (const auto& side : sides) {
    if (!side.color.isValid()) continue;
    // The offset moves the image while the clip stays put. The right shadow is drawn second, over
    // the left one where they overlap.
    painter.drawImage(area.topLeft() + side.offset, tinted(blurred, side.color, float(side.opacity), key));
  }
  painter.restore();
}

void VLLayeredAppearance::paintInnerShadow(QPainter& painter, const QRectF& b, double r) const {
  if (!innerShadowColor.isValid()) return;
  const double shadowRadius = innerShadowBlur * 0.5;
  const qreal dpr = ratioOf(painter);
  const double margin = shadowRadius * 3 + std::abs(innerShadowOffset.x()) + std::abs(innerShadowOffset.y()) + 2;
  const QRectF local(QPointF(0, 0), b.size());
  const QRectF area = local.adjusted(-margin, -margin, margin, margin);
  const QString key = geometryKey("inner", b, r, shadowRadius, dpr);
  const QImage blurred = blurredShape(innerShadowPath(local, r), area, shadowRadius, dpr, key);
  painter.save();
  painter.setClipPath(innerShadowMask(b, r), Qt::IntersectClip);
  // The area is relative to a body at the origin, so the real position is added back here. A
  // positive vertical offset pushes more of the band in at the top and less at the bottom.
  painter.drawImage(b.topLeft() + area.topLeft() + innerShadowOffset,
                    tinted(blurred, innerShadowColor, innerShadowOpacity, key));
  painter.restore();
}

// The stroke is centred on its path, so the path is inset by half the width. A width of 1 on
// radius 6 strokes a radius of 5.5, whose outer edge is again 6.
void VLLayeredAppearance::paintBorder(QPainter& painter, const QRectF& b, double r, const QColor& color) const {
  if (borderWidth <= 0 || !color.isValid() || color.alpha() == 0) return;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  // A layer's border lies inside its bounds.
  const double half = borderWidth / 2;
  painter.setPen(QPen(color, borderWidth));
  painter.setBrush(Qt::NoBrush);
  const double inner = std::max(0.0, r - half);
  painter.drawRoundedRect(b.adjusted(half, half, -half, -half), inner, inner);
  painter.restore();
}

void VLLayeredAppearance::paintPlate(QPainter& painter, const QRectF& b, double r, const QColor& color) const {
  if (!color.isValid() || color.alpha() == 0) return;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath plate;
  plate.addRoundedRect(b, r, r);
  painter.fillPath(plate, color);
  painter.restore();
}

VLLayeredShadowEffect::VLLayeredShadowEffect(Source source, QObject* parent)
    : QGraphicsEffect(parent), source_(std::move(source)) {}

// Qt paints an effect within this rectangle, so it must hold the whole shadow. The text field
// defaults give 20 + 17 = 37 on each side. The source is asked at each call, here and in draw, so
// both follow its current values.
QRectF VLLayeredShadowEffect::boundingRectFor(const QRectF& rect) const {
  const auto [appearance, radius] = source_();
  const double reach = appearance.outerReach() + appearance.outerShadowBlur;
  return rect.adjusted(-reach, -reach, reach, reach);
}

void VLLayeredShadowEffect::draw(QPainter* painter) {
  const auto [appearance, radius] = source_();
  const QRectF bounds = sourceBoundingRect(Qt::LogicalCoordinates);
  // The shadows go first so that the widget is painted over them.
  appearance.paintOuterShadows(*painter, bounds, radius);
  drawSource(painter);
}

}  // namespace vl::ui

namespace vl::ui {

namespace {

// iconFont asks for this family first and the installed one second; either is enough for
// iconFontAvailable.
const QString kBundledIconFamily = QStringLiteral("Font Awesome 5 Free");
const QString kInstalledIconFamily = QStringLiteral("FontAwesome");

}  // namespace

bool iconFontAvailable() {
  // Asked again until the answer is yes: the bundle's fonts may be registered after the first
  // control was drawn.
  static std::atomic<bool> found{false};
  // Relaxed order is enough: the flag guards no other data and only turns from false to true, so a
  // stale read costs one more family lookup.
  if (found.load(std::memory_order_relaxed)) return true;
  const QStringList families = QFontDatabase::families();
  const bool available = families.contains(kBundledIconFamily) || families.contains(kInstalledIconFamily);
  if (available) found.store(true, std::memory_order_relaxed);
  return available;
}

QFont iconFont(qreal points) {
  QFont font;
  font.setFamilies({kBundledIconFamily, kInstalledIconFamily});
  // The solid glyphs are the family's heaviest face.
  font.setWeight(QFont::Black);
  // Rounds to whole pixels, 13.5 to 14, and never below 1, since Qt rejects a pixel size of zero.
  font.setPixelSize(std::max(1, int(points + 0.5)));
  return font;
}

// The width is held between 2 and 8, and the height is half of it. In a rectangle 12 wide, an
// upward caret has w = 8, h = 4 and tip = -2: its base lies 2 below the centre and its point 2
// above, as y grows downward.
void drawCaretStandIn(QPainter& painter, const QRectF& rect, bool up) {
  const double w = std::max(2.0, std::min(rect.width(), 8.0));
  const double h = w / 2;
  const QPointF c = rect.center();
  const double tip = up ? -h / 2 : h / 2;
  const QPolygonF triangle({QPointF(c.x() - w / 2, c.y() - tip), QPointF(c.x() + w / 2, c.y() - tip),
                            QPointF(c.x(), c.y() + tip)});
  // The caret takes the caller's pen colour, read before the pen is replaced below.
  const QColor colour = painter.pen().color();
  painter.save();
  painter.setPen(Qt::NoPen);
  painter.setBrush(colour);
  painter.drawPolygon(triangle);
  painter.restore();
}

}  // namespace vl::ui
