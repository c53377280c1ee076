/*
 * Draws a checkable text button with a marker bar that slides in from the top edge, and a widget
 * filled with a three-colour gradient. Hover and check events all lead to updateControl, which
 * picks the bar's target frame and colours from the current state and hands over to
 * animateMarkerToTarget. Painting reads the shown frame and colour, not the target, so the bar can
 * be anywhere between two states when a paint arrives. The gradient widget repaints when a setter
 * really changes a value, and stays blank until its three colours are set.
 */
#include <vlui/HoverButton.h>

#include <vlui/Colors.h>

#include <brvtoolkit/Buttons.h>
#include <brvtoolkit/Drawing.h>

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace vl::ui {

VLHoverButton::VLHoverButton(QWidget* parent) : QAbstractButton(parent) {
  setAttribute(Qt::WA_Hover);
  setCheckable(true);
  updateControl();
}

QString VLHoverButton::transformedTitle() const { return applyTitleTransform(text(), titleTransform); }

// Centred on the widget but not bounded by it, so a long title gives a rectangle wider than the
// button.
QRectF VLHoverButton::titleRect() const {
  const QFontMetricsF fm(font());
  const qreal w = fm.horizontalAdvance(text()) + 2 * textPaddingHorizontal;
  const qreal h = fm.height();
  const QRectF b(rect());
  return QRectF(b.center().x() - w / 2, b.center().y() - h / 2, w, h);
}

QRectF VLHoverButton::markerRect() const {
  return QRectF(0, 0, width() + 2 * textPaddingHorizontal, markerHeight);
}

// Checked wins over hovered: a checked button under the pointer keeps markerColor and the plain
// text colour. The state must be up to date before this runs, because isChecked() and hovered_ are
// read here and nowhere later.
void VLHoverButton::updateControl() {
  titleForeground_ = textColor;
  if (isChecked()) {
    markerFrame_ = markerRect();
    markerBackground_ = markerColor;
  } else if (hovered_) {
    markerFrame_ = markerRect();
    markerBackground_ = markerColorHovered;
    titleForeground_ = highlightedTextColor;
  } else {
    // Out of sight just beyond the edge; its colour stays as it was.
    markerFrame_ = markerRect().translated(0, -markerHeight);
  }
  animateMarkerToTarget();
}

void VLHoverButton::animateMarkerToTarget() {
  // The first placement, and any while the button is not on screen, puts the bar in place at
  // once: only a change the user can see slides.
  if (!markerShownOnce_ || !isVisible()) {
    markerShownOnce_ = true;
    shownMarkerFrame_ = markerFrame_;
    shownMarkerBackground_ = markerBackground_;
    update();
    return;
  }
  if (shownMarkerFrame_ == markerFrame_ && shownMarkerBackground_ == markerBackground_) {
    // The bar is already in place, but the title colour may have changed, so a repaint is still
    // due.
    update();
    return;
  }
  // Made on first need and owned by the button. The handler reads the from and target members at
  // every tick, so one connection serves all later runs.
  if (!markerAnimation_) {
    markerAnimation_ = new QVariantAnimation(this);
    markerAnimation_->setStartValue(0.0);
    markerAnimation_->setEndValue(1.0);
    markerAnimation_->setDuration(kMarkerAnimationMilliseconds);
    connect(markerAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
      const double t = value.toDouble();
      // Linear blend: a bar moving from y = -4 to y = 0 stands at -3 when t is 0.25.
      const auto mix = [t](double a, double b) { return a + (b - a) * t; };
      shownMarkerFrame_ = QRectF(mix(fromMarkerFrame_.x(), markerFrame_.x()), mix(fromMarkerFrame_.y(), markerFrame_.y()),
                                 mix(fromMarkerFrame_.width(), markerFrame_.width()),
                                 mix(fromMarkerFrame_.height(), markerFrame_.height()));
      // An invalid colour counts as fully transparent, so the bar fades in or out; its raw
      // components would read as opaque black.
      const QColor from = fromMarkerBackground_.isValid() ? fromMarkerBackground_ : QColor(0, 0, 0, 0);
      const QColor to = markerBackground_.isValid() ? markerBackground_ : QColor(0, 0, 0, 0);
      shownMarkerBackground_ = QColor::fromRgbF(float(mix(from.redF(), to.redF())), float(mix(from.greenF(), to.greenF())),
                                                float(mix(from.blueF(), to.blueF())), float(mix(from.alphaF(), to.alphaF())));
      update();
    });
  }
  // A change while the bar moves starts from where it is drawn now.
  markerAnimation_->stop();
  fromMarkerFrame_ = shownMarkerFrame_;
  fromMarkerBackground_ = shownMarkerBackground_;
  // Rewinding can call the handler with t = 0, so the from values must be stored first, or the bar
  // would jump to its previous start.
  markerAnimation_->setCurrentTime(0);
  markerAnimation_->start();
}

// Measures the title as drawn, after its case change. An advance of 50.2, a height of 17 and a
// padding of 10 give 51 + 16 + 20 = 87 by 33.
QSize VLHoverButton::sizeHint() const {
  const QFontMetricsF fm(font());
  QSize s(int(std::ceil(fm.horizontalAdvance(transformedTitle()))) + 16, int(std::ceil(fm.height())) + 16);
  if (textPaddingHorizontal > 0) s.rwidth() += int(std::lround(2 * textPaddingHorizontal));
  return s;
}

void VLHoverButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (shownMarkerBackground_.isValid()) p.fillRect(shownMarkerFrame_, shownMarkerBackground_);
  p.setFont(font());
  // The title takes its new colour at once, while the bar's colour blends over the animation.
  p.setPen(titleForeground_.isValid() ? titleForeground_ : palette().color(QPalette::ButtonText));
  // The rectangle is measured on the title as set; a cased title may be wider, and is not cut.
  p.drawText(titleRect(), Qt::AlignCenter | Qt::TextDontClip, transformedTitle());
  // Keyboard focus shows as a ring round the title.
  if (hasFocus() && window()->isActiveWindow()) {
    p.setRenderHint(QPainter::Antialiasing);
    // The intersection keeps the ring's rectangle a pixel inside the widget when the title nearly
    // fills it.
    brv::drawFocusRing(p, titleRect().adjusted(-4, -2, 4, 2).intersected(QRectF(rect()).adjusted(1, 1, -1, -1)), 3);
  }
}

void VLHoverButton::enterEvent(QEnterEvent* event) {
  // The callback is optional and is asked on entry only; the answer holds until the pointer leaves
  // or enters again.
  hovered_ = !(isInteractionDisabled && isInteractionDisabled());
  updateControl();
  QAbstractButton::enterEvent(event);
}

void VLHoverButton::leaveEvent(QEvent* event) {
  hovered_ = false;
  updateControl();
  QAbstractButton::leaveEvent(event);
}

void VLHoverButton::checkStateSet() { updateControl(); }

// During a click Qt holds back checkStateSet, so the refresh is made here. The base call comes
// first because it flips the state that updateControl reads.
void VLHoverButton::nextCheckState() {
  QAbstractButton::nextCheckState();
  updateControl();
}

VLGradientBackgroundView::VLGradientBackgroundView(QWidget* parent) : QWidget(parent) { applyDefaults(); }

void VLGradientBackgroundView::applyDefaults() {
  applyDefaultGradientAngle();
  applyDefaultGradientColors();
}

void VLGradientBackgroundView::applyDefaultGradientAngle() { setGradientAngle(135); }

void VLGradientBackgroundView::applyDefaultGradientColors() {
  setStartColor(VLColors::backgroundGradientStartColor());
  setIntermediateColor(VLColors::backgroundGradientIntermediateColor());
  setEndColor(VLColors::backgroundGradientEndColor());
}

void VLGradientBackgroundView::setGradientAngle(double angle) {
  if (angle == angle_) return;  // NaN never equals: it always redraws
  angle_ = angle;
  markNeedsDisplay();
}

// Shared by the three colour setters; setting an equal value costs no repaint. An empty optional
// is a legal value and makes paintEvent draw nothing.
void VLGradientBackgroundView::setColor(std::optional<QColor>& slot, std::optional<QColor> color) {
  if (slot == color) return;
  slot = std::move(color);
  markNeedsDisplay();
}

void VLGradientBackgroundView::setStartColor(std::optional<QColor> color) { setColor(start_, std::move(color)); }
void VLGradientBackgroundView::setIntermediateColor(std::optional<QColor> color) {
  setColor(middle_, std::move(color));
}
void VLGradientBackgroundView::setEndColor(std::optional<QColor> color) { setColor(end_, std::move(color)); }

// The colours sit at the start, middle and end of the gradient. The default angle of 135 is passed
// on as -(135 - 90) = -45.
void VLGradientBackgroundView::paintEvent(QPaintEvent*) {
  if (!start_ || !middle_ || !end_) return;
  QPainter p(this);
  QPainterPath all;
  all.addRect(QRectF(rect()));
  // The view is flipped: an angle measured downward from the x axis.
  brv::drawGradientInPath(p, {{0.0, *start_}, {0.5, *middle_}, {1.0, *end_}}, all, -(angle_ - 90));
}

}  // namespace vl::ui
