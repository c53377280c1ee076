/*
 * Draws and drives two kinds of scroller and the scroll areas that use them. BRVScroller is a real
 * QScrollBar that paints itself and turns pointer positions into slider values.
 * BRVExternalScroller is a separate widget: a zero-sized proxy scroll bar receives the slider
 * changes and forwards them as a proportion and a fraction from 0 to 1. A drag runs the other way,
 * from pointer to fraction to the scroll area's bar, and a flag stops the change from echoing
 * back. Both kinds share the knob geometry and the slider conversions.
 */
#include "brvtoolkit/Scrollers.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace brv {

namespace {

QColor hsb(double h, double s, double b) { return QColor::fromHsvF(float(h), float(s), float(b), 1.0f); }
QColor knobColor() { return QColor::fromRgbF(float(83 / 255.0), float(95 / 255.0), float(115 / 255.0)); }

// The colour blended a fraction of the way towards another.
QColor blended(const QColor& from, const QColor& to, double f) {
  // Channels move linearly and alpha stays that of the first colour: at 0.1 towards white, a red
  // of 83/255 becomes about 100/255.
  return QColor::fromRgbF(float(from.redF() + (to.redF() - from.redF()) * f),
                          float(from.greenF() + (to.greenF() - from.greenF()) * f),
                          float(from.blueF() + (to.blueF() - from.blueF()) * f), from.alphaF());
}

void fillRoundedRect(QPainter& p, const QRectF& r, const QColor& color) {
  // A hidden knob is an empty rectangle, and insets can make a tiny one negative in size, so
  // callers need not test for either.
  if (r.isEmpty() || !color.isValid()) return;
  const qreal radius = qreal(float(std::min(r.width(), r.height()) / 2));
  QPainterPath path;
  path.addRoundedRect(r, radius, radius);
  p.fillPath(path, color);
}

double sliderFraction(const QAbstractSlider& s) {
  const int range = s.maximum() - s.minimum();
  return range <= 0 ? 0.0 : double(s.value() - s.minimum()) / range;
}

// The page step counts as the visible length and range plus page step as the whole: a page step of
// 100 over a range of 300 gives 100/400 = 0.25.
double sliderProportion(const QAbstractSlider& s) {
  const int range = s.maximum() - s.minimum();
  // A document that fits shows no knob.
  return range <= 0 ? 0.0 : double(s.pageStep()) / (range + s.pageStep());
}

void setSliderFraction(QAbstractSlider& s, double v) {
  v = std::clamp(v, 0.0, 1.0);
  s.setValue(s.minimum() + int(std::lround(v * (s.maximum() - s.minimum()))));
}

}  // namespace

// The value places the knob within the length it leaves free, not within the whole slot. A slot of
// 200 with proportion 0.25 gives a knob of 50 (if that is above the minimum), and value 0.5 puts
// it at 0.5 * (200 - 50) = 75.
QRectF BRVScrollerGeometry::knobInSlot(const QRectF& slot, bool vertical, double value, double proportion) {
  if (proportion <= 0.0) return {};
  const double length = vertical ? slot.height() : slot.width();
  // The slot length is the outer limit, so in a slot shorter than the minimum the knob fills it
  // and the offset becomes 0.
  const double knob = std::min(length, std::max(kMinimumKnobLength, length * std::min(proportion, 1.0)));
  const double offset = std::clamp(value, 0.0, 1.0) * (length - knob);
  return vertical ? QRectF(slot.x(), slot.y() + offset, slot.width(), knob)
                  : QRectF(slot.x() + offset, slot.y(), knob, slot.height());
}

// ---- BRVScroller ----

BRVScroller::BRVScroller(Qt::Orientation orientation, QWidget* parent) : QScrollBar(orientation, parent) {
  backgroundColor = hsb(0.609, 0.19, 0.118);
  controlColor = knobColor();
  highlightColor = blended(controlColor, Qt::white, 0.1);
  arrowColor = hsb(0.611, 0.24, 0.09);
  trackColor = hsb(0.579, 0.452, 0.1);
}

QColor BRVScroller::topLeftBorderColor() { return hsb(0.598, 0.144, 0.212); }
QColor BRVScroller::bottomRightBorderColor() { return hsb(0.598, 0.217, 0.121); }

QSize BRVScroller::sizeHint() const {
  return orientation() == Qt::Vertical ? QSize(int(kWidth), 100) : QSize(100, int(kWidth));
}

double BRVScroller::doubleValue() const { return sliderFraction(*this); }
double BRVScroller::knobProportion() const { return sliderProportion(*this); }

// Painting and mouse handling both use these rectangles, so what is drawn is what can be grabbed.
QRectF BRVScroller::rectForPart(BRVScrollerPart part) const {
  const QRectF b(rect());
  const bool vertical = orientation() == Qt::Vertical;
  const QRectF slot = vertical ? b.adjusted(5, 3, -5, -3) : b.adjusted(3, 5, -3, -5);
  if (part == BRVScrollerPart::KnobSlot) return slot;
  if (part == BRVScrollerPart::Knob) {
    return BRVScrollerGeometry::knobInSlot(slot, vertical, doubleValue(), knobProportion());
  }
  return {};
}

void BRVScroller::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.fillRect(rect(), backgroundColor);
  fillRoundedRect(p, rectForPart(BRVScrollerPart::KnobSlot), trackColor);
  fillRoundedRect(p, rectForPart(BRVScrollerPart::Knob), mouseDown_ && onKnob_ ? highlightColor : controlColor);
}

// Takes the point where the knob's centre should go. In a vertical slot from 3 to 197 with a knob
// of 50, the centre can travel from 28 over 144, so y = 100 gives 72/144 = 0.5.
void BRVScroller::setFromLocation(QPointF p) {
  const QRectF slot = rectForPart(BRVScrollerPart::KnobSlot);
  const QRectF knob = rectForPart(BRVScrollerPart::Knob);
  const bool vertical = orientation() == Qt::Vertical;
  const double start = vertical ? slot.y() + knob.height() / 2 : slot.x() + knob.width() / 2;
  const double length = vertical ? slot.height() - knob.height() : slot.width() - knob.width();
  if (length <= 0) return;
  const double at = (vertical ? p.y() : p.x()) - start;
  setSliderFraction(*this, std::clamp(at, 0.0, length) / length);
}

void BRVScroller::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  mouseDown_ = true;
  const QRectF knob = rectForPart(BRVScrollerPart::Knob);
  onKnob_ = knob.contains(event->position());
  // Keeps the pointer's distance from the knob's centre, so that a drag does not make the knob
  // jump to the pointer.
  grab_ = onKnob_ ? event->position() - knob.center() : QPointF();
  if (!onKnob_) setFromLocation(event->position());
  // After a press in the slot the knob has moved to the pointer, so it counts as held and is
  // painted highlighted.
  onKnob_ = true;
  setSliderDown(true);
  update();
}

void BRVScroller::mouseMoveEvent(QMouseEvent* event) {
  if (mouseDown_) setFromLocation(event->position() - grab_);
}

void BRVScroller::mouseReleaseEvent(QMouseEvent*) {
  mouseDown_ = false;
  onKnob_ = false;
  setSliderDown(false);
  update();
}

// ---- BRVExternalScrollerProxy ----

BRVExternalScrollerProxy::BRVExternalScrollerProxy(Qt::Orientation orientation, BRVExternalScroller* real)
    : QScrollBar(orientation, real), real_(real) {
  setFixedSize(0, 0);
}

// Qt calls this for range, step and value changes alike. The base class goes first, then both
// numbers are sent on, as a range change alters the proportion and the fraction.
void BRVExternalScrollerProxy::sliderChange(SliderChange change) {
  QScrollBar::sliderChange(change);
  forward();
}

BRVExternalScroller* BRVExternalScrollerProxy::realScroller() const { return real_; }

// The argument is ignored and the base class is not called: the request shows the real scroller
// and leaves the proxy's own visibility alone.
void BRVExternalScrollerProxy::setVisible(bool) {
  if (real_) real_->setVisible(true);
}

double BRVExternalScrollerProxy::doubleValue() const { return sliderFraction(*this); }
double BRVExternalScrollerProxy::knobProportion() const { return sliderProportion(*this); }

void BRVExternalScrollerProxy::forward() {
  if (!real_) return;
  real_->setKnobProportion(knobProportion());
  real_->setDoubleValue(doubleValue());
}

// ---- BRVExternalScroller ----

BRVExternalScroller::BRVExternalScroller(QWidget* parent) : QWidget(parent) {
  backgroundColor = hsb(0.609, 0.218, 0.098);
  controlColor = knobColor();
  highlightColor = blended(controlColor, Qt::white, 0.1);
  trackColor = hsb(0.579, 0.452, 0.1);
}

BRVExternalScroller::~BRVExternalScroller() {
  // A proxy adopted by a scroll area outlives this scroller there and forwards nothing.
}

// The orientation is read from the bounds once, at the first call, so the scroller needs its long
// shape before then.
BRVExternalScrollerProxy* BRVExternalScroller::proxyScroller() {
  if (!proxy_) {
    proxy_ = new BRVExternalScrollerProxy(orientationFromBounds() ? Qt::Vertical : Qt::Horizontal, this);
    // Named with its class to bypass the override, which would show the real scroller instead of
    // hiding the proxy.
    proxy_->QScrollBar::setVisible(false);
  }
  return proxy_;
}

void BRVExternalScroller::setKnobProportion(double proportion) {
  proportion_ = std::clamp(proportion, 0.0, 1.0);
  update();
}

void BRVExternalScroller::setDoubleValue(double value) {
  // Scrolling the view below can come back here through the proxy. Without this return, the
  // fraction rounded to whole slider steps would replace the pointer's exact one during a drag.
  if (preventSetDoubleValueRecursion_) return;
  value_ = std::clamp(value, 0.0, 1.0);
  update();
  // Only a drag scrolls the view; a value that arrives while the mouse is up came from the view
  // and just moves the knob.
  if (mouseDown_) {
    preventSetDoubleValueRecursion_ = true;
    scrollScrollViewForValue(value_);
    preventSetDoubleValueRecursion_ = false;
  }
}

// For a 16 by 200 widget the slot is 12 by 192 at (2, 4). With proportion 0.25 and value 0.5, a
// knob of 50 at 75 shrinks to 12 by 46 at (2, 77).
QRectF BRVExternalScroller::rectForPart(BRVScrollerPart part) const {
  const QRectF b(rect());
  const bool vertical = orientationFromBounds() == 1;
  if (part != BRVScrollerPart::Knob && part != BRVScrollerPart::KnobSlot) return {};
  if (part == BRVScrollerPart::Knob && proportion_ == 0.0) return {};
  QRectF r = part == BRVScrollerPart::Knob ? BRVScrollerGeometry::knobInSlot(b, vertical, value_, proportion_) : b;
  const double along = part == BRVScrollerPart::Knob ? 2.0 : 4.0;
  if (vertical) {
    r.moveLeft(b.x() + (b.width() - r.width()) / 2);
    r.adjust(2.0, along, -2.0, -along);
  } else {
    r.moveTop(b.y() + (b.height() - r.height()) / 2);
    r.adjust(along, 2.0, -along, -2.0);
  }
  r.moveTo(std::floor(r.x() + 0.5), std::floor(r.y() + 0.5));
  return r;
}

// Maps the wanted knob centre to a fraction. With the slot from 4 to 196 and a knob of 46, the
// centre's track runs from 27 over 146, so y = 100 gives 73/146 = 0.5.
double BRVExternalScroller::valueForLocation(QPointF p) const {
  const QRectF k = rectForPart(BRVScrollerPart::Knob);
  const QRectF s = rectForPart(BRVScrollerPart::KnobSlot);
  if (orientationFromBounds() == 1) {
    const QRectF t = s.adjusted(0, k.height() / 2, 0, -k.height() / 2);
    if (t.height() <= 0) return 0.0;
    return (std::min(std::max(p.y(), t.y()), t.y() + t.height()) - t.y()) / t.height();
  }
  const QRectF t = s.adjusted(k.width() / 2, 0, -k.width() / 2, 0);
  if (t.width() <= 0) return 0.0;
  return (std::min(std::max(p.x(), t.x()), t.x() + t.width()) - t.x()) / t.width();
}

void BRVExternalScroller::scrollScrollViewForValue(double value) {
  value = std::clamp(value, 0.0, 1.0);
  if (!scrollView_) return;
  QScrollBar* bar = orientationFromBounds() == 1 ? scrollView_->verticalScrollBar()
                                                 : scrollView_->horizontalScrollBar();
  if (bar) setSliderFraction(*bar, value);
}

void BRVExternalScroller::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.fillRect(rect(), backgroundColor);
  const auto clipped = [](QRectF r) {
    if (r.y() < 0) r.adjust(0, -r.y(), 0, r.y());
    return r;
  };
  fillRoundedRect(p, clipped(rectForPart(BRVScrollerPart::KnobSlot)), trackColor);
  fillRoundedRect(p, clipped(rectForPart(BRVScrollerPart::Knob)), mouseDown_ ? highlightColor : controlColor);
}

void BRVExternalScroller::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  // Must be set before setDoubleValue, which scrolls the view only while the mouse is down.
  mouseDown_ = true;
  const QPointF p = event->position();
  const QRectF knob = rectForPart(BRVScrollerPart::Knob);
  if (knob.contains(p)) {
    grab_ = p - knob.center();
  } else {
    // The knob jumps under the pointer and the document follows; a drag continues from there.
    grab_ = QPointF();
    setDoubleValue(valueForLocation(p));
  }
  update();
}

void BRVExternalScroller::mouseMoveEvent(QMouseEvent* event) {
  if (mouseDown_) setDoubleValue(valueForLocation(event->position() - grab_));
}

void BRVExternalScroller::mouseReleaseEvent(QMouseEvent*) {
  mouseDown_ = false;
  update();
}

// ---- BRVScrollView ----

BRVScrollView::BRVScrollView(QWidget* parent) : QScrollArea(parent) {
  setVerticalScrollBar(new BRVScroller(Qt::Vertical));
  setHorizontalScrollBar(new BRVScroller(Qt::Horizontal));
  setFrameShape(QFrame::NoFrame);
  // Leaves a ring one pixel wide around the viewport, which would otherwise cover the border.
  setViewportMargins(1, 1, 1, 1);
  viewport()->setAutoFillBackground(false);
}

void BRVScrollView::setHasBorder(bool border) {
  border_ = border;
  const int m = border ? 1 : 0;
  setViewportMargins(m, m, m, m);
  update();
}

void BRVScrollView::setDrawsBackground(bool draws) {
  drawsBackground_ = draws;
  update();
}

// In a 200 by 100 view, bars at (185, 0, 15, 85) and (0, 85, 185, 15) give the corner (185, 85,
// 15, 15), or 14 by 14 with a border. A single bar yields a zero width or height and so no corner.
std::optional<QRectF> BRVScrollView::cornerRect(const QRectF& b, std::optional<QRectF> v, std::optional<QRectF> h,
                                                bool border) {
  if (!v && !h) return std::nullopt;
  const QRectF vf = v.value_or(QRectF());
  const QRectF hf = h.value_or(QRectF());
  QRectF c = QRectF(hf.x() + hf.width(), hf.y(), vf.width(), hf.height()).intersected(b);
  if (c.isNull() || c.right() != b.right() || c.bottom() != b.bottom()) return std::nullopt;
  if (border) {
    c.setWidth(std::max(c.width() - 1, 0.0));
    c.setHeight(std::max(c.height() - 1, 0.0));
  }
  return c;
}

void BRVScrollView::resizeEvent(QResizeEvent* event) {
  QScrollArea::resizeEvent(event);
  update();
}

// QAbstractScrollArea passes the viewport's paint events to paintEvent, so the area's own frame
// and corner have to be drawn here.
bool BRVScrollView::event(QEvent* event) {
  if (event->type() == QEvent::Paint) {
    QPainter p(this);
    drawFrame(p);
    return true;
  }
  return QScrollArea::event(event);
}

void BRVScrollView::drawFrame(QPainter& p) {
  const auto frameOf = [this](QScrollBar* bar) -> std::optional<QRectF> {
    if (!bar || !bar->isVisible()) return std::nullopt;
    return QRectF(QRect(bar->mapTo(this, QPoint(0, 0)), bar->size()));
  };
  const auto corner = cornerRect(QRectF(rect()), frameOf(verticalScrollBar()), frameOf(horizontalScrollBar()), border_);
  if (corner) {
    auto* h = qobject_cast<BRVScroller*>(horizontalScrollBar());
    p.fillRect(*corner, h ? h->backgroundColor : QColor(Qt::black));
  }
  if (border_) {
    p.setPen(QPen(Qt::black, 1.0));
    p.setBrush(Qt::NoBrush);
    // The half-pixel inset centres the one-pixel pen on the outermost pixels.
    p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
  }
}

void BRVScrollView::paintEvent(QPaintEvent* event) {
  QPainter p(viewport());
  if (drawsBackground_) p.fillRect(event->rect(), Qt::black);
}

BRVLayerBackedScrollView::BRVLayerBackedScrollView(QWidget* parent) : BRVScrollView(parent) {
  setHasBorder(false);
  setBackgroundColor(palette().color(QPalette::Button));
}

void BRVLayerBackedScrollView::setBackgroundColor(const QColor& color) {
  background_ = color;
  // The viewport is a widget of its own, so updating the scroll area alone would not repaint it.
  viewport()->update();
  update();
}

void BRVLayerBackedScrollView::paintEvent(QPaintEvent* event) {
  QPainter p(viewport());
  if (drawsBackground()) p.fillRect(event->rect(), background_);
}

}  // namespace brv
