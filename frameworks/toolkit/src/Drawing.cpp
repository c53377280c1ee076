/*
 * Turns colours, polar points and painter paths from one form into another, draws gradients in
 * shapes, and keeps an image in cached tiles. Path work goes through a flat element list:
 * pathElements() takes a QPainterPath apart, and brvBezierPathWithElements() and newCGPath() put
 * one together again. A gradient stroke is a fill of the stroke's outline, so strokeInBezierPath()
 * ends in drawGradientInPath(). The tiled layer gathers dirty rectangles from image, scale and
 * redraw requests, and paint() alone brings the caches up to date and clears those rectangles.
 */
#include "brvtoolkit/Drawing.h"


#include <QLinearGradient>
#include <QPainter>
#include <QPainterPathStroker>

#include <algorithm>
#include <cmath>

namespace brv {

namespace {

constexpr double kPi = 3.141592653589793;

// Replaces one component, 0 for hue, 1 for saturation, 2 for brightness, and keeps the other two
// and the alpha. The value is clamped to 0...1 first.
QColor hsbWith(const QColor& color, int which, double value) {
  float h = 0, s = 0, v = 0, a = 0;
  color.toHsv().getHsvF(&h, &s, &v, &a);
  // Hue 0 is red, so a grey that is given saturation turns red.
  if (h < 0) h = 0;  // achromatic colours report no hue
  const float f = float(std::clamp(value, 0.0, 1.0));
  if (which == 0) h = f;
  if (which == 1) s = f;
  if (which == 2) v = f;
  return QColor::fromHsvF(h, s, v, a);
}

}  // namespace

// Converts to RGB first, so a colour held as HSV gives the same four entries; alpha is written
// even when it is 1.
QVariantMap rgbComponentsDictionary(const QColor& color) {
  const QColor rgb = color.toRgb();
  return {{QStringLiteral("red"), double(rgb.redF())},
          {QStringLiteral("green"), double(rgb.greenF())},
          {QStringLiteral("blue"), double(rgb.blueF())},
          {QStringLiteral("alpha"), double(rgb.alphaF())}};
}

// A missing colour entry counts as 0 and a missing alpha as 1, so an empty dictionary means opaque
// black. Values are not clamped here.
void rgbComponentsFromDictionary(const QVariantMap& components, double out[4]) {
  const auto read = [&](const char* key, double fallback) {
    const auto it = components.find(QLatin1String(key));
    if (it == components.end()) return fallback;
    // Rounding through float gives the precision QColor itself reports its components in.
    return double(float(it->toDouble()));
  };
  out[0] = read("red", 0.0);
  out[1] = read("green", 0.0);
  out[2] = read("blue", 0.0);
  out[3] = components.contains(QStringLiteral("alpha")) ? read("alpha", 1.0) : 1.0;
}

QColor colorWithRGBComponentsDictionary(const QVariantMap& components) {
  double c[4];
  rgbComponentsFromDictionary(components, c);
  return QColor::fromRgbF(float(c[0]), float(c[1]), float(c[2]), float(c[3]));
}

// Hue is a fraction of the full circle, not degrees: 0.5 stands for 180 degrees, cyan.
QColor colorByChangingHueTo(const QColor& color, double hue) { return hsbWith(color, 0, hue); }
QColor colorByChangingSaturationTo(const QColor& color, double saturation) {
  return hsbWith(color, 1, saturation);
}
QColor colorByChangingBrightnessTo(const QColor& color, double brightness) {
  return hsbWith(color, 2, brightness);
}

BRVPolarPoint BRVPolarPointMake(double radius, double angle) { return {radius, angle}; }

// The angle is in radians and y is added as it is: radius 10 at pi/2 from (0, 0) gives (0, 10),
// which lies below the origin where y points down.
QPointF NSPointFromPolarPoint(BRVPolarPoint polar, QPointF origin) {
  return {origin.x() + polar.radius * std::cos(polar.angle), origin.y() + polar.radius * std::sin(polar.angle)};
}

// The angle comes back between -pi and pi. The point (3, 4) seen from (0, 0) gives radius 5 and an
// angle of about 0.927; the origin itself gives 0 for both.
BRVPolarPoint BRVPolarPointFromNSPoint(QPointF point, QPointF origin) {
  const double dx = point.x() - origin.x();
  const double dy = point.y() - origin.y();
  return {std::sqrt(dx * dx + dy * dy), std::atan2(dy, dx)};
}

// The QPointF is only a carrier, radius in x and angle in y; it must be read back with
// polarPointValue(), not used as a position.
QPointF valueWithPolarPoint(BRVPolarPoint polar) { return {polar.radius, polar.angle}; }
BRVPolarPoint polarPointValue(QPointF value) { return {value.x(), value.y()}; }
double BRVDegreesToRadians(double degrees) { return degrees * kPi / 180.0; }
double BRVRadiansToDegrees(double radians) { return radians * 180.0 / kPi; }

// A triangle built with moveTo, two lineTo and closeSubpath comes out as MoveTo, three LineTo and
// Close: the line Qt added stays in the list, and Close follows it. A path drawn back to its start
// by hand reads the same.
std::vector<BRVPathElement> pathElements(const QPainterPath& path) {
  std::vector<BRVPathElement> out;
  QPointF start;
  const int n = path.elementCount();
  for (int i = 0; i < n; ++i) {
    const QPainterPath::Element e = path.elementAt(i);
    switch (e.type) {
      case QPainterPath::MoveToElement:
        start = e;
        out.push_back({BRVPathElement::Type::MoveTo, {e}});
        break;
      case QPainterPath::LineToElement:
        out.push_back({BRVPathElement::Type::LineTo, {e}});
        break;
      case QPainterPath::CurveToElement:
        // Qt stores a cubic as one CurveTo element and two data elements. All three are taken at
        // once, and the index moves past the data so that the end-of-subpath test below looks at
        // the element after the curve.
        if (i + 2 < n) {
          out.push_back({BRVPathElement::Type::CurveTo, {e, path.elementAt(i + 1), path.elementAt(i + 2)}});
          i += 2;
        }
        break;
      case QPainterPath::CurveToDataElement:
        break;
    }
    // Qt closes a subpath with a line back to its start: report it as the close it was.
    const bool subpathEnds = i + 1 >= n || path.elementAt(i + 1).type == QPainterPath::MoveToElement;
    if (subpathEnds && out.back().type != BRVPathElement::Type::MoveTo && out.back().points.back() == start) {
      out.push_back({BRVPathElement::Type::Close, {}});
    }
  }
  return out;
}

void BRV_CGPathEnumerateElementsWithBlock(const QPainterPath& path,
                                          const std::function<void(const BRVPathElement&)>& block) {
  if (!block) return;
  for (const auto& element : pathElements(path)) block(element);
}

// Elements with too few points are skipped. The variable c follows the current point, which a
// quadratic curve needs for its conversion.
QPainterPath brvBezierPathWithElements(const std::vector<BRVPathElement>& elements) {
  QPainterPath out;
  out.setFillRule(Qt::WindingFill);  // non-zero, as outlines of strokes need
  QPointF c(0, 0);
  for (const auto& e : elements) {
    switch (e.type) {
      case BRVPathElement::Type::MoveTo:
        if (e.points.empty()) break;
        out.moveTo(e.points[0]);
        c = e.points[0];
        break;
      case BRVPathElement::Type::LineTo:
        if (e.points.empty()) break;
        out.lineTo(e.points[0]);
        c = e.points[0];
        break;
      case BRVPathElement::Type::QuadCurveTo: {
        if (e.points.size() < 2) break;
        const QPointF q = e.points[0];
        const QPointF p = e.points[1];
        // The same curve as a cubic: each control point lies two thirds of the way from an end
        // point to q. From (0, 0) over q (3, 3) to (6, 0) the controls are (2, 2) and (4, 2).
        out.cubicTo(c + 2.0 / 3.0 * (q - c), p + 2.0 / 3.0 * (q - p), p);
        c = p;
        break;
      }
      case BRVPathElement::Type::CurveTo:
        if (e.points.size() < 3) break;
        out.cubicTo(e.points[0], e.points[1], e.points[2]);
        c = e.points[2];
        break;
      case BRVPathElement::Type::Close:
        out.closeSubpath();
        break;
    }
  }
  // The last subpath is closed even if the list has no Close for it; earlier open ones stay open.
  out.closeSubpath();
  return out;
}

QPainterPath brvBezierPathWithCGPath(const QPainterPath& path) {
  return brvBezierPathWithElements(pathElements(path));
}

// Gives no path for one without elements. Otherwise it copies the elements and closes the last
// subpath if lines or curves were added since the last Close. The points need no size check, as
// pathElements() fills them for each type.
std::optional<QPainterPath> newCGPath(const QPainterPath& path) {
  const auto elements = pathElements(path);
  if (elements.empty()) return std::nullopt;
  QPainterPath out;
  bool closed = true;
  for (const auto& e : elements) {
    switch (e.type) {
      case BRVPathElement::Type::MoveTo:
        out.moveTo(e.points[0]);
        break;
      case BRVPathElement::Type::LineTo:
        out.lineTo(e.points[0]);
        closed = false;
        break;
      case BRVPathElement::Type::QuadCurveTo:
        out.quadTo(e.points[0], e.points[1]);
        closed = false;
        break;
      case BRVPathElement::Type::CurveTo:
        out.cubicTo(e.points[0], e.points[1], e.points[2]);
        closed = false;
        break;
      case BRVPathElement::Type::Close:
        out.closeSubpath();
        closed = true;
        break;
    }
  }
  if (!closed) out.closeSubpath();
  return out;
}

// The path is closed before it is stroked, so an open line also gets a stroke along its closing
// edge. The outline is rebuilt with the non-zero rule, because parts of it may overlap and would
// show as holes under the odd-even rule.
QPainterPath strokedPath(const QPainterPath& path, qreal lineWidth) {
  const auto cg = newCGPath(path);
  if (!cg) return {};
  QPainterPathStroker stroker;
  stroker.setWidth(lineWidth);
  stroker.setCapStyle(Qt::FlatCap);
  stroker.setJoinStyle(Qt::SvgMiterJoin);  // past the limit: a bevel, not a clipped mitre
  stroker.setMiterLimit(10.0);
  return brvBezierPathWithCGPath(stroker.createStroke(*cg));
}

void drawGradientInPath(QPainter& painter, const QGradientStops& stops, const QPainterPath& path,
                        double angleDegrees) {
  const QRectF b = path.boundingRect();
  if (b.isEmpty() || stops.isEmpty()) return;
  const double a = BRVDegreesToRadians(angleDegrees);
  // Counter-clockwise with y up: in widget coordinates (y down) the vertical part flips.
  const QPointF d(std::cos(a), -std::sin(a));
  // Half the box's extent along the gradient's direction, so that the end colours fall on the
  // box's outermost corners or edges. A box of 100 by 50 gives 25 at 90 degrees, running from
  // bottom to top, and about 53 at 45 degrees.
  const double half = b.width() / 2 * std::abs(d.x()) + b.height() / 2 * std::abs(d.y());
  QLinearGradient gradient(b.center() - d * half, b.center() + d * half);
  gradient.setStops(stops);
  painter.save();
  painter.setPen(Qt::NoPen);
  painter.setBrush(gradient);
  painter.drawPath(path);
  painter.restore();
}

void strokeInBezierPath(QPainter& painter, const QGradientStops& stops, const QPainterPath& path, qreal lineWidth,
                        double angleDegrees) {
  drawGradientInPath(painter, stops, strokedPath(path, lineWidth), angleDegrees);
}

// Cuts the layer into full-height columns, the last one as narrow as what remains: with tiles 100
// wide, a width of 250 gives 100, 100 and 50. Each tile starts wholly dirty, in its own
// coordinates.
BRVTiledLayer BRVTiledLayer::layerWithSize(QSizeF size) {
  BRVTiledLayer layer;
  layer.bounds_ = QRectF(QPointF(0, 0), size);
  for (double x = 0; x < size.width(); x += tileWidth()) {
    Tile tile;
    tile.frame = QRectF(x, 0, std::min(tileWidth(), size.width() - x), size.height());
    tile.dirty = QRectF(QPointF(0, 0), tile.frame.size());
    layer.tiles_.push_back(std::move(tile));
  }
  return layer;
}

std::vector<QRectF> BRVTiledLayer::tileFrames() const {
  std::vector<QRectF> frames;
  for (const auto& t : tiles_) frames.push_back(t.frame);
  return frames;
}

void BRVTiledLayer::setImage(const QImage& image) {
  // The same image again costs no redraw. Going from an image to a null one does pass, so that
  // paint() can clear the tiles.
  if (image.cacheKey() == image_.cacheKey() && !image_.isNull()) return;
  if (image.isNull() && image_.isNull()) return;
  image_ = image;
  setNeedsDisplay();
}

// The rectangle is in layer coordinates, the dirty areas in each tile's own. With tiles 100 wide,
// x from 90 to 120 marks 90...100 in the first and 0...20 in the second. Two separate marks grow
// into their common bounding box.
void BRVTiledLayer::setNeedsDisplayInRect(const QRectF& rect) {
  for (auto& t : tiles_) {
    const QRectF hit = rect.intersected(t.frame);
    if (hit.isEmpty()) continue;
    const QRectF local = hit.translated(-t.frame.topLeft());
    t.dirty = t.dirty.isEmpty() ? local : t.dirty.united(local);
  }
}

QRectF BRVTiledLayer::tileDirtyRect(std::size_t index) const {
  return index < tiles_.size() ? tiles_[index].dirty : QRectF();
}

void BRVTiledLayer::setContentsScale(qreal scale) {
  if (scale <= 0 || scale == scale_) return;
  scale_ = scale;
  // The cached pixels belong to the old scale, so each tile is dropped and drawn afresh at the
  // next paint().
  for (auto& t : tiles_) {
    t.cache = QImage();
    t.dirty = QRectF(QPointF(0, 0), t.frame.size());
  }
}

void BRVTiledLayer::drawTile(std::size_t index, QPainter& painter) const {
  if (index >= tiles_.size() || image_.isNull()) return;
  // The whole image spans the whole layer; each tile shows its own part of it. The layer holds a
  // QImage, which draws as it is: there is no second image to make from it, so the line
  // "could not create cgimage from nsimage" of a failed conversion has no cause.
  painter.drawImage(bounds_.translated(-tiles_[index].frame.topLeft()), image_);
}

// Brings every dirty tile up to date, exposed or not, but copies only those touching the exposed
// area to the painter. Returns how many tiles were redrawn.
int BRVTiledLayer::paint(QPainter& painter, const QRectF& exposed) {
  int repainted = 0;
  for (std::size_t i = 0; i < tiles_.size(); ++i) {
    Tile& t = tiles_[i];
    const QSize pixels((t.frame.size() * scale_).toSize());
    if (pixels.isEmpty()) continue;
    if (t.cache.size() != pixels) {
      t.cache = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
      t.cache.setDevicePixelRatio(scale_);
      // A new QImage holds undefined pixels, so the whole tile must be cleared and drawn, whatever
      // was marked before.
      t.dirty = QRectF(QPointF(0, 0), t.frame.size());
    }
    if (!t.dirty.isEmpty()) {
      QPainter p(&t.cache);
      p.setClipRect(t.dirty);
      // Source mode lets the transparent fill replace the old pixels; drawn over them in the
      // normal mode it would change nothing.
      p.setCompositionMode(QPainter::CompositionMode_Source);
      p.fillRect(t.dirty, Qt::transparent);
      p.setCompositionMode(QPainter::CompositionMode_SourceOver);
      drawTile(i, p);
      t.dirty = QRectF();
      ++repainted;
    }
    if (t.frame.intersects(exposed)) painter.drawImage(t.frame.topLeft(), t.cache);
  }
  return repainted;
}

}  // namespace brv
