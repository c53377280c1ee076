#pragma once

#include <vlplatform/Export.h>

#include <QColor>
#include <QFont>

#include <functional>
#include <QGraphicsEffect>
#include <QHash>
#include <QImage>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>

class QPainter;

namespace vl::ui {

// How a title is cased when shown.
enum class VLTitleTransform : unsigned long long {
  None = 0,
  Lowercase = 1,
  Uppercase = 2,
  Capitalized = 3,
};
// Any value outside the four leaves the title unchanged.
VL_EXPORT QString applyTitleTransform(const QString& title, unsigned long long transform);

// The look the application's text fields, pop-up buttons and rounded buttons share: a translucent
// rounded plate, a one-point border, a light and a dark outer shadow on opposite sides that show
// only in a ring outside the control, and a soft inner shadow that shows only inside it.
//
// Controls are flipped (y grows downward), so with the default offsets the light shadow falls
// up-left and the dark one down-right.
struct VL_EXPORT VLLayeredAppearance {
  double cornerRadius = 6;
  QColor fillColor;
  double borderWidth = 1;
  QColor borderColor;
  QColor innerShadowColor;
  double innerShadowBlur = 11;
  QPointF innerShadowOffset{0, 0};
  double innerShadowOpacity = 0.07;
  QColor outerShadowColorLeft;
  QColor outerShadowColorRight;
  double outerShadowBlur = 17;
  double outerShadowOpacityLeft = 0.07;
  double outerShadowOpacityRight = 0.32;
  QPointF outerShadowLeftOffset{-3, -3};
  QPointF outerShadowRightOffset{3, 3};
  // Whether the shadow paths round their corners by R(x), the radius bounded by half the
  // bounds' shorter side (the text fields), or by the radii as given (the pop-up and rounded
  // buttons, whose own radius is already bounded; the ring's outer edge keeps r + blur).
  bool radiiBoundedByBounds = false;

  // The text fields' defaults (colours from the palette).
  static VLLayeredAppearance textFieldDefaults();

  // The smaller of the radius and half the shorter side, in whole points.
  static double constrainRadius(double radius, const QRectF& rect);

  // The ring outside the control where the outer shadows show: the bounds grown by the outer
  // blur (radius R(r + blur), or r + blur) less the bounds (radius R(r), or r), even-odd.
  QPainterPath outerShadowMask(const QRectF& bounds, double radius) const;
  // The band whose shadow falls inward: the bounds grown by 42 points less the rounded bounds.
  QPainterPath innerShadowPath(const QRectF& bounds, double radius) const;
  QPainterPath innerShadowMask(const QRectF& bounds, double radius) const;

  // How far the outer shadows reach past the bounds.
  double outerReach() const;

  // Each step paints in widget coordinates; the outer shadows need a painter that may draw past
  // the widget (see VLLayeredShadowEffect). Blurred shadows are cached per size and pixel ratio.
  void paintOuterShadows(QPainter& painter, const QRectF& bounds, double radius) const;
  void paintInnerShadow(QPainter& painter, const QRectF& bounds, double radius) const;
  void paintBorder(QPainter& painter, const QRectF& bounds, double radius, const QColor& color) const;
  void paintPlate(QPainter& painter, const QRectF& bounds, double radius, const QColor& color) const;
};

// Paints a control's outer shadows around it, past its own bounds, then the control itself.
// The control supplies its appearance and radius through the callback on every paint.
class VL_EXPORT VLLayeredShadowEffect : public QGraphicsEffect {
  Q_OBJECT
 public:
  using Source = std::function<std::pair<VLLayeredAppearance, double>()>;
  explicit VLLayeredShadowEffect(Source source, QObject* parent = nullptr);
  QRectF boundingRectFor(const QRectF& rect) const override;

 protected:
  void draw(QPainter* painter) override;

 private:
  Source source_;
};

// Gaussian-like blur of an image's alpha (three box passes), radius in pixels.
VL_EXPORT QImage blurredAlpha(const QImage& shape, int radius);

// A shadow of what `shape` paints (in black) within the bounds: its coverage blurred by the radius
// (in points), in the colour, drawn at the offset (flipped coordinates: a shadow offset (1, -1)
// falls right and down).
VL_EXPORT void drawBlurredShadow(QPainter& painter, const QRectF& bounds, const QColor& colour, QPointF offset,
                                 qreal blur, const std::function<void(QPainter&)>& shape);

}  // namespace vl::ui

namespace vl::ui {

// The icon font (Font Awesome's solid glyphs: gear U+F013, carets U+F0D7 and U+F0D8, check
// U+F00C) at a size in points, and whether it is registered. The application bundles
// "Font Awesome 5 Free" Solid among its fonts; an installed "FontAwesome" serves where the bundle's
// fonts were not registered (a test, a damaged install).
VL_EXPORT QFont iconFont(qreal points);
VL_EXPORT bool iconFontAvailable();
// What stands in for a caret glyph where no icon font is there: a small filled triangle in the
// painter's pen colour, centred in the rectangle, pointing up or down.
VL_EXPORT void drawCaretStandIn(QPainter& painter, const QRectF& rect, bool up);

inline constexpr char16_t kGearGlyph = 0xF013;
inline constexpr char16_t kCaretDownGlyph = 0xF0D7;
inline constexpr char16_t kCaretUpGlyph = 0xF0D8;
inline constexpr char16_t kCheckGlyph = 0xF00C;

}  // namespace vl::ui
