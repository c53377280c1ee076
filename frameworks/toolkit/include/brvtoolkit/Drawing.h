#pragma once

#include <vlplatform/Export.h>

#include <QColor>
#include <QGradientStops>
#include <QImage>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QVariantMap>

#include <functional>
#include <optional>
#include <vector>

class QPainter;

// Small drawing services: colour conversions, polar points, path conversions, gradients drawn
// inside a stroke, and a layer that shows one image across tiles of bounded width.
namespace brv {

// ---- Colours ----

// The colour's device RGB components as doubles under "red", "green", "blue" and "alpha".
VL_EXPORT QVariantMap rgbComponentsDictionary(const QColor& color);
// A colour from such a dictionary: the components are read in single precision (a missing
// component reads 0, a missing "alpha" 1) and handed to QColor, which stores 16 bits per
// component (0.1 becomes 6554/65535 = 0.100007630884...; its extended form keeps half precision
// only). The exact single-precision components (0.1 reads 0.100000001490116) are those of
// rgbComponentsFromDictionary below, for callers that need them rather than a colour to paint.
VL_EXPORT QColor colorWithRGBComponentsDictionary(const QVariantMap& components);
// Single-precision components of the colour made from a dictionary, exactly as they were read.
VL_EXPORT void rgbComponentsFromDictionary(const QVariantMap& components, double out[4]);

// The receiver's hue, saturation, brightness and alpha with one component replaced (0-1).
VL_EXPORT QColor colorByChangingHueTo(const QColor& color, double hue);
VL_EXPORT QColor colorByChangingSaturationTo(const QColor& color, double saturation);
VL_EXPORT QColor colorByChangingBrightnessTo(const QColor& color, double brightness);

// ---- Polar points ----

struct BRVPolarPoint {
  double radius = 0.0;
  double angle = 0.0;  // radians, counter-clockwise from the positive x axis
};

inline constexpr BRVPolarPoint BRVPolarPointZero{0.0, 0.0};

VL_EXPORT BRVPolarPoint BRVPolarPointMake(double radius, double angle);
VL_EXPORT QPointF NSPointFromPolarPoint(BRVPolarPoint polar, QPointF origin);
VL_EXPORT BRVPolarPoint BRVPolarPointFromNSPoint(QPointF point, QPointF origin);
// A polar point kept as a plane point (radius as x, angle as y), and back.
VL_EXPORT QPointF valueWithPolarPoint(BRVPolarPoint polar);
VL_EXPORT BRVPolarPoint polarPointValue(QPointF value);
VL_EXPORT double BRVDegreesToRadians(double degrees);
VL_EXPORT double BRVRadiansToDegrees(double radians);

// ---- Paths ----

// One element of a path as the enumeration reports it. Qt keeps quadratic segments as cubic
// ones, so an element is a move, a line, a cubic curve (two control points, then the end) or a
// close of the current subpath.
struct BRVPathElement {
  enum class Type { MoveTo, LineTo, QuadCurveTo, CurveTo, Close };
  Type type = Type::MoveTo;
  std::vector<QPointF> points;  // MoveTo/LineTo: 1; QuadCurveTo: control, end; CurveTo: 3
};

// The elements of a path, in order. A subpath that returns to its start with a line is reported
// as closed.
VL_EXPORT std::vector<BRVPathElement> pathElements(const QPainterPath& path);
VL_EXPORT void BRV_CGPathEnumerateElementsWithBlock(const QPainterPath& path,
                                                   const std::function<void(const BRVPathElement&)>& block);

// A path from a list of elements: quadratic curves become the cubic curves of the same shape and
// the last subpath is always closed.
VL_EXPORT QPainterPath brvBezierPathWithElements(const std::vector<BRVPathElement>& elements);
VL_EXPORT QPainterPath brvBezierPathWithCGPath(const QPainterPath& path);
// The path with its last subpath closed when open; none for a path without elements.
VL_EXPORT std::optional<QPainterPath> newCGPath(const QPainterPath& path);
// The outline of the path stroked with the line width (butt caps, mitre joins: no other stroke
// setting is taken over), closed like every converted path.
VL_EXPORT QPainterPath strokedPath(const QPainterPath& path, qreal lineWidth);

// Fills the path with a linear gradient laid across its bounds at the angle (degrees,
// counter-clockwise, 0 pointing right, 90 up), as a gradient drawn in a path does.
VL_EXPORT void drawGradientInPath(QPainter& painter, const QGradientStops& stops, const QPainterPath& path,
                                  double angleDegrees);
// The gradient painted over the stroke of the path.
VL_EXPORT void strokeInBezierPath(QPainter& painter, const QGradientStops& stops, const QPainterPath& path,
                                  qreal lineWidth, double angleDegrees);

// ---- Tiled layer ----

// One image shown across a row of tiles, each at most tileWidth() points wide, so a very wide
// image is never drawn into one oversized surface. Each tile keeps its own cached pixels and is
// repainted only when an invalidation touches it.
class VL_EXPORT BRVTiledLayer {
 public:
  static constexpr double tileWidth() { return 2000.0; }
  static BRVTiledLayer layerWithSize(QSizeF size);

  QRectF bounds() const { return bounds_; }
  std::vector<QRectF> tileFrames() const;
  std::size_t tileCount() const { return tiles_.size(); }

  const QImage& image() const { return image_; }
  // A different image invalidates every tile; the same image changes nothing.
  void setImage(const QImage& image);

  // Marks the parts of the tiles the rectangle touches for repainting.
  void setNeedsDisplayInRect(const QRectF& rect);
  void setNeedsDisplay() { setNeedsDisplayInRect(bounds_); }
  // The dirty rectangle of a tile, in the tile's own coordinates (empty when clean).
  QRectF tileDirtyRect(std::size_t index) const;

  void setContentsScale(qreal scale);
  qreal contentsScale() const { return scale_; }

  // Draws the tile's part of the image (the whole image spans the whole layer) into a painter
  // whose origin is the tile's origin.
  void drawTile(std::size_t index, QPainter& painter) const;
  // Repaints the dirty tiles into their caches, then shows the tiles that meet the exposed
  // rectangle. Returns how many tiles were repainted.
  int paint(QPainter& painter, const QRectF& exposed);

 private:
  struct Tile {
    QRectF frame;
    QRectF dirty;
    QImage cache;
  };
  QRectF bounds_;
  QImage image_;
  qreal scale_ = 1.0;
  std::vector<Tile> tiles_;
};

}  // namespace brv
