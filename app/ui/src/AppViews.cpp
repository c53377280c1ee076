/*
 * Holds custom-painted Qt widgets and the drawing helpers that go with them. The scroll area
 * installs the scroll bar from this code as its vertical bar, and that bar works out its knob from
 * QScrollBar's range, page step and value at each paint, so no knob position is stored. The image
 * views likewise choose what to show, and where, from their current size while painting. Among the
 * free functions, the gradient painter fills rows with colours computed by its companion, and the
 * balloon outline takes its tail point from a function that repeats the same geometry.
 */
#include <vlui/AppViews.h>

#include <vlui/Colors.h>

#include <brvtoolkit/Drawing.h>
#include <vlplatform/Bundle.h>

#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace vl::ui {

VLScroller::VLScroller(Qt::Orientation orientation, QWidget* parent) : QScrollBar(orientation, parent) {
  applyDefaults();
}

void VLScroller::applyDefaultColors() {
  knobColor_ = VLColors::scrollerKnobColor();
  slotColor_ = VLColors::scrollerKnobSlotColor();
  update();
}

void VLScroller::applyDefaultGeometries() {
  // Only a size of 0 is replaced, so a knob size chosen earlier survives when the defaults are
  // applied again.
  if (knobSize_ == 0) setKnobSize(6);
}

double VLScroller::scrollerWidthForControlSize(ControlSize size) {
  switch (size) {
    case ControlSize::Small:
      return 10;
    case ControlSize::Mini:
      return 6;
    default:
      return 15;
  }
}

// Snaps the request to one of three thicknesses and keeps the control size in step, because
// sizeHint reads the control size while painting reads the knob size. A request of 8 becomes 10
// with Small, 11 becomes 15 with Regular, and zero or less becomes 6 with Mini.
void VLScroller::setKnobSize(double size) {
  if (size <= 6) {
    knobSize_ = 6;
    controlSize_ = ControlSize::Mini;
  } else if (size <= 10) {
    knobSize_ = 10;
    controlSize_ = ControlSize::Small;
  } else {
    knobSize_ = 15;
    controlSize_ = ControlSize::Regular;
  }
  updateGeometry();
  update();
}

void VLScroller::setKnobColor(const std::optional<QColor>& color) {
  if (!color) return;
  knobColor_ = *color;
  update();
}

void VLScroller::setSlotColor(const std::optional<QColor>& color) {
  if (!color) return;
  slotColor_ = *color;
  update();
}

QSize VLScroller::sizeHint() const {
  const int w = int(scrollerWidthForControlSize(controlSize_));
  return orientation() == Qt::Vertical ? QSize(w, 100) : QSize(100, w);
}

// Thins the knob to knobSize_ and pushes it against the right edge, or the bottom edge when the
// rectangle is wider than tall. With a width of 10 and a knob of 6, m is 2: the inset gives 2 to
// 8, and the shift moves that to 4 to 10.
QRectF VLScroller::knobRectIn(const QRectF& k) const {
  const double m = (std::min(k.width(), k.height()) - knobSize_) / 2;
  if (k.height() >= k.width()) return k.adjusted(m, 0, -m, 0).translated(m, 0);
  return k.adjusted(0, m, 0, -m).translated(0, m);
}

QRectF VLScroller::knobRect() const {
  const QRectF track(rect());
  const int range = maximum() - minimum();
  // With nothing to scroll, the empty result makes paintEvent draw the slot alone; it also keeps
  // the division by range below valid.
  if (range <= 0) return {};
  const bool vertical = orientation() == Qt::Vertical;
  const double length = vertical ? track.height() : track.width();
  // The knob takes the page's share of the whole content, but at least 18 so it can still be
  // grabbed. For a length of 200, range 300 and page step 100 it is 50 long, and at half the range
  // it starts at 0.5 * 150 = 75.
  const double knob = std::max(18.0, length * pageStep() / double(range + pageStep()));
  const double at = double(value() - minimum()) / range * (length - knob);
  return knobRectIn(vertical ? QRectF(0, at, track.width(), knob) : QRectF(at, 0, knob, track.height()));
}

void VLScroller::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF slot(rect());
  if (roundedSlot) {
    QPainterPath path;
    path.addRoundedRect(slot, knobSize_ / 2, knobSize_ / 2);
    p.fillPath(path, slotColor_);
  } else {
    // Source mode replaces the pixels, alpha included, instead of blending a translucent slot
    // colour over them. The knob needs normal blending, so the mode is set back afterwards.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(slot, slotColor_);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
  }
  const QRectF knob = knobRect();
  if (!knob.isEmpty()) {
    QPainterPath path;
    path.addRoundedRect(knob, knobSize_ / 2, knobSize_ / 2);
    p.fillPath(path, knobColor_);
  }
}

VLTransparentScrollView::VLTransparentScrollView(QWidget* parent) : QScrollArea(parent) {
  configureView();
  applyDefaults();
}

void VLTransparentScrollView::configureView() {
  // The scroll area takes ownership of the bar, so it needs no parent here and no delete.
  setVerticalScrollBar(new VLScroller(Qt::Vertical));
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setFrameShape(QFrame::NoFrame);
  setAutoFillBackground(false);
  viewport()->setAutoFillBackground(false);
}

// A negative radius keeps the stored one but still rebuilds the mask; zero removes the mask. The
// mask is a region of whole pixels, so the rounded edge is not antialiased.
void VLTransparentScrollView::setCornerRadius(double radius) {
  if (radius >= 0) cornerRadius_ = radius;
  // Round corners: the content is clipped to the rounded shape.
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()), cornerRadius_, cornerRadius_);
  if (cornerRadius_ > 0 && !rect().isEmpty()) {
    setMask(QRegion(shape.toFillPolygon().toPolygon()));
  } else {
    clearMask();
  }
}

void VLTransparentScrollView::resizeEvent(QResizeEvent* event) {
  QScrollArea::resizeEvent(event);
  // The mask is cut for one particular size, so it has to be rebuilt after each resize or it would
  // clip to the old shape.
  setCornerRadius(cornerRadius_);
}

// Returns the part of the image to show, in logical units. A view wider than the image gets the
// whole image, stretched in both directions by paintEvent. Otherwise the region has the view's
// size: an 80 high image in a 60 by 50 view gives a top of 80 - 50 = 30.
QRectF VLStretchImageView::sourceRect() const {
  if (image.isNull()) return {};
  const QSizeF natural = QSizeF(image.size()) / image.devicePixelRatio();
  if (width() > natural.width()) return QRectF(QPointF(0, 0), natural);
  // Unscaled, the view shows the image from its lower-left corner (the view's origin is at its
  // bottom in the image's y-up sense): the region's top lies the view's height above the image's
  // bottom edge.
  return QRectF(QPointF(0, natural.height() - height()), QSizeF(QWidget::size()));
}

void VLStretchImageView::paintEvent(QPaintEvent*) {
  if (image.isNull()) return;
  QPainter p(this);
  const QRectF source = sourceRect();
  const qreal dpr = image.devicePixelRatio();
  // The source rectangle of drawImage counts image pixels, so the logical region is multiplied by
  // the device pixel ratio.
  p.drawImage(QRectF(rect()), image,
              QRectF(source.topLeft() * dpr, source.size() * dpr));
}

VLNoteBackgroundView::VLNoteBackgroundView(QWidget* parent) : QWidget(parent), image(noteBackgroundImage()) {}

QImage VLNoteBackgroundView::noteBackgroundImage() {
  // Loaded once, on the first call. A failed lookup is kept as well, as a null image, which
  // paintEvent checks for.
  static const QImage shipped = [] {
    const auto bundle = vl::bundle::Bundle::main();
    const auto path = bundle ? bundle->resource("NoteBackground", "png", "images") : std::nullopt;
    return path ? QImage(QString::fromStdString(path->string())) : QImage();
  }();
  return shipped;
}

void VLNoteBackgroundView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // White goes down first, so the view is still filled where the image does not reach or when
  // there is none.
  p.fillRect(rect(), Qt::white);
  if (image.isNull()) return;
  const QSizeF size = QSizeF(image.size()) / image.devicePixelRatio();
  // The maximum corner of the y-up bounds: the view's top right.
  p.drawImage(QPointF(width() - size.width(), 0), image);
}

// Gives one colour per whole unit of height, starting exactly at "from" and ending one step short
// of "to". Black to white over a height of 4 yields 0, 0.25, 0.5 and 0.75. A height below 1 yields
// an empty list.
std::vector<QColor> stripGradientColors(const QRectF& rect, const QColor& from, const QColor& to) {
  std::vector<QColor> out;
  const int n = int(rect.height());
  if (n <= 0) return out;
  const QColor a = from.toRgb(), b = to.toRgb();
  float c[4] = {a.redF(), a.greenF(), a.blueF(), a.alphaF()};
  const float step[4] = {(b.redF() - c[0]) / float(n), (b.greenF() - c[1]) / float(n), (b.blueF() - c[2]) / float(n),
                         (b.alphaF() - c[3]) / float(n)};
  for (int i = 0; i < n; ++i) {
    // Repeated adding can drift slightly outside 0 to 1, and QColor rejects an alpha out of that
    // range, hence the clamp.
    out.push_back(QColor::fromRgbF(c[0], c[1], c[2], std::clamp(c[3], 0.0f, 1.0f)));
    for (int k = 0; k < 4; ++k) c[k] += step[k];
  }
  return out;
}

void drawStripGradient(QPainter& painter, const QRectF& rect, const QColor& from, const QColor& to) {
  const auto colours = stripGradientColors(rect, from, to);
  QRectF rest = rect;
  for (const QColor& c : colours) {
    painter.fillRect(QRectF(rest.x(), rest.y(), rest.width(), 1), c);
    rest.setTop(rest.top() + 1);
  }
}

std::optional<QPainterPath> newQuartzPath(const QPainterPath& path) { return brv::newCGPath(path); }

// Builds a rounded box around the rectangle with a tail below it. The path starts at the middle of
// the bottom edge, runs up the left side, across the top, down the right side and back along the
// bottom to the tail.
QPainterPath bezierPathWithBalloonForRect(const QRectF& rect) {
  QRectF r(QPointF(std::floor(rect.left()), std::floor(rect.top())),
           QPointF(std::ceil(rect.right()), std::ceil(rect.bottom())));
  r.adjust(-0.5, -0.5, 0.5, 0.5);
  const qreal radius = qreal(float(std::min(6.0, std::min(r.width(), r.height()) / 2)));
  // This is the rectangle of the corner centres, 15 outside the rounded rectangle and then one
  // radius inward. For (0, 0, 100, 40) the radius is 6 and c runs from (-9.5, -9.5) to (109.5,
  // 49.5), which puts the box's bottom edge at 55.5.
  const QRectF c = r.adjusted(-15, -15, 15, 15).adjusted(radius, radius, -radius, -radius);
  QPainterPath p;
  p.moveTo(c.x() + c.width() / 2, c.bottom() + radius);
  // Counter-clockwise arcs in the rectangle's own (y up) sense; joined by straight lines.
  const auto arc = [&](QPointF centre, double from) {
    const QRectF box(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
    const QPointF start(centre.x() + radius * std::cos(from * M_PI / 180), centre.y() + radius * std::sin(from * M_PI / 180));
    p.lineTo(start);
    // Qt measures arc angles clockwise on screen (y down): negate to keep the y-up sense.
    p.arcTo(box, -from, -90);
  };
  arc(QPointF(c.x(), c.bottom()), 90);
  arc(QPointF(c.x(), c.y()), 180);
  arc(QPointF(c.right(), c.y()), 270);
  arc(QPointF(c.right(), c.bottom()), 0);
  p.lineTo(c.x() + 0.65 * c.width(), c.bottom() + radius);
  // The closing line returns from the tip to the starting point, so the tail's base spans 0.5 to
  // 0.65 of the width.
  p.lineTo(balloonTipForRect(rect));
  p.closeSubpath();
  return p;
}

// The rounding, margin and radius must stay equal to those in bezierPathWithBalloonForRect, or the
// tail no longer fits its box. For (0, 0, 100, 40) the tip is (50, 49.5 + 0.25 * 59) = (50,
// 64.25), 8.75 below the bottom edge.
QPointF balloonTipForRect(const QRectF& rect) {
  QRectF r(QPointF(std::floor(rect.left()), std::floor(rect.top())),
           QPointF(std::ceil(rect.right()), std::ceil(rect.bottom())));
  r.adjust(-0.5, -0.5, 0.5, 0.5);
  const qreal radius = qreal(float(std::min(6.0, std::min(r.width(), r.height()) / 2)));
  const QRectF c = r.adjusted(-15, -15, 15, 15).adjusted(radius, radius, -radius, -radius);
  return QPointF(c.x() + 0.5 * c.width(), c.bottom() + 0.25 * c.height());
}

}  // namespace vl::ui
