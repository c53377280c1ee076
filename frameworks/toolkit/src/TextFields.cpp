/*
 * Measures and paints single-line titles, and builds text widgets on the same Qt painting. Title
 * drawing goes from measured width to a device-aligned rectangle whose top is the baseline, and
 * then to the text itself. The editable field paints its own rounded box under a transparent
 * QLineEdit and derives its text margins from that box's drawing rectangle. The clickable field
 * keeps styled runs, and its painting, cursor and click test share the same left origin and font
 * metrics.
 */
#include "brvtoolkit/TextFields.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionFrame>

#include <cmath>

namespace brv {

// Grows the rectangle to whole device pixels and never shrinks it. At a ratio of 2, a left edge of
// 10.3 becomes floor(20.6) / 2 = 10 and a right edge of 20.1 becomes ceil(40.2) / 2 = 20.5. A
// ratio of zero or less gives an empty rectangle.
QRectF BRVStringDrawing::alignedOutward(const QRectF& r, qreal dpr) {
  if (dpr <= 0) return {};
  const qreal left = std::floor(r.left() * dpr) / dpr;
  const qreal top = std::floor(r.top() * dpr) / dpr;
  const qreal right = std::ceil(r.right() * dpr) / dpr;
  const qreal bottom = std::ceil(r.bottom() * dpr) / dpr;
  return QRectF(QPointF(left, top), QPointF(right, bottom));
}

qreal BRVStringDrawing::measuredWidth(const BRVAttributedTitle& title) {
  if (title.text.isEmpty()) return 0.0;
  const QFontMetricsF fm(title.font);
  // Families whose name starts with this prefix are measured by advance, which includes the side
  // bearings; other fonts by their inked width.
  if (title.font.family().startsWith(QLatin1String("Material"))) return fm.horizontalAdvance(title.text);
  return fm.tightBoundingRect(title.text).width();
}

QRectF BRVStringDrawing::rectForSingleLineTitle(const BRVAttributedTitle& title, qreal dpr, const QRectF& r,
                                                Qt::Alignment alignment) {
  if (title.text.isEmpty()) return {};
  const qreal tw = measuredWidth(title);
  const qreal capH = QFontMetricsF(title.font).capHeight();
  // Centres the cap height, not the full line height, and lifts it a quarter point. With r.y 0,
  // height 20 and cap height 9 this gives (20 - 9 - 0.5) / 2 = 5.25.
  const qreal y = (r.height() + 2 * r.y() - capH - 0.5) / 2;
  qreal x;
  if (alignment & Qt::AlignRight) {
    x = r.x() + r.width() - tw;
  } else if ((alignment & Qt::AlignLeft) && !(alignment & Qt::AlignJustify)) {
    x = r.x();
  } else {
    // Left combined with justify lands here too and is centred.
    x = r.x() + (r.width() - tw) / 2;
  }
  QRectF out = alignedOutward(QRectF(x, y, tw, capH), dpr);
  if (out.isNull()) return out;
  // Continuing from y 5.25 and cap height 9 at ratio 1, the box spans 5 to 15, so the returned top
  // is 15.
  out.moveTop(out.y() + out.height());  // widgets are flipped: origin on the baseline
  return out;
}

void BRVStringDrawing::drawSingleLineTitle(QPainter& painter, const BRVAttributedTitle& title, const QRectF& frame,
                                           Qt::Alignment alignment) {
  if (title.text.isEmpty()) return;
  const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 0.0;
  QRectF r = rectForSingleLineTitle(title, dpr, frame, alignment);
  r.setWidth(r.width() + 2.0);
  if (alignment & Qt::AlignRight) {
    r.translate(-2.0, 0);
  } else if (!(alignment & Qt::AlignLeft) || (alignment & Qt::AlignJustify)) {
    r.translate(-1.0, 0);
  }
  drawTitleAtBaseline(painter, title, r.topLeft());
}

// The origin is the left end of the baseline. The shadow goes first so that the title covers it,
// and an invalid or fully transparent shadow colour skips it. The caller's font and pen are
// restored.
void BRVStringDrawing::drawTitleAtBaseline(QPainter& painter, const BRVAttributedTitle& title, QPointF origin) {
  painter.save();
  painter.setFont(title.font);
  if (title.shadowColor.isValid() && title.shadowColor.alpha() > 0) {
    QColor shadow = title.shadowColor;
    painter.setPen(shadow);
    painter.drawText(origin + title.shadowOffset, title.text);
  }
  painter.setPen(title.color);
  painter.drawText(origin, title.text);
  painter.restore();
}

// Bounds of 100 by 40 at the origin give a rectangle at (10, 11) of 80 by 20.
QRectF BRVTextFieldCell::drawingRectForBounds(const QRectF& bounds) {
  return bounds.adjusted(10, 10, -10, -10).translated(0, 1);
}

void BRVTextFieldCell::drawWithFrame(QPainter& painter, const QRectF& frame, const QColor& background) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath box;
  // The inset of 1.5 centres the one-point stroke so that it covers the band from 1 to 2 points
  // inside the frame.
  box.addRoundedRect(frame.adjusted(1.5, 1.5, -1.5, -1.5), 2.0, 2.0);
  painter.fillPath(box, background);
  painter.setPen(QPen(QColor::fromRgbF(0.75f, 0.75f, 0.75f), 1.0));
  painter.drawPath(box);
  painter.restore();
}

BRVTextField::BRVTextField(QWidget* parent) : QLineEdit(parent) {
  setFrame(false);
  QPalette p = palette();
  // An opaque base would let QLineEdit paint over the box that paintEvent draws first.
  p.setColor(QPalette::Base, Qt::transparent);
  setPalette(p);
  setAttribute(Qt::WA_MacShowFocusRect, false);
}

void BRVTextField::setBackgroundColor(const QColor& color) {
  background_ = color;
  update();
}

// Ten points of inset above and below plus two spare, so at this height resizeEvent takes the
// branch with the full margins.
QSize BRVTextField::sizeHint() const { return QSize(160, 22 + fontMetrics().height()); }

void BRVTextField::resizeEvent(QResizeEvent* event) {
  // The text sits in the cell's drawing rectangle: ten points in from every edge, one lower.
  const QRectF inner = BRVTextFieldCell::drawingRectForBounds(QRectF(rect()));
  const int top = int(std::floor(inner.top()));
  const int bottom = int(std::floor(height() - inner.bottom()));
  // Too short a field keeps the text visible rather than squeezed to nothing.
  if (inner.height() >= fontMetrics().height()) {
    // The inner rectangle starts 11 below the top and ends 9 above the bottom, so the vertical
    // margins come to 10 and 8.
    setTextMargins(8, top - 1, 8, bottom - 1);
  } else {
    setTextMargins(8, 0, 8, 0);
  }
  QLineEdit::resizeEvent(event);
}

void BRVTextField::paintEvent(QPaintEvent* event) {
  {
    // This painter must end before QLineEdit opens its own on the same widget, hence the inner
    // scope.
    QPainter p(this);
    BRVTextFieldCell::drawWithFrame(p, QRectF(rect()), background_);
  }
  QLineEdit::paintEvent(event);
  if (hasFocus() && window()->isActiveWindow()) {
    QPainter p(this);
    drawFocusRing(p, QRectF(rect()).adjusted(3, 3, -3, -3), 2.0);
  }
}

BRVSecureTextField::BRVSecureTextField(QWidget* parent) : BRVTextField(parent) { setEchoMode(QLineEdit::Password); }

// Without tracking, moves would arrive only while a button is held and the cursor would not follow
// the pointer.
BRVClickableTextField::BRVClickableTextField(QWidget* parent) : QWidget(parent) { setMouseTracking(true); }

void BRVClickableTextField::setRuns(std::vector<BRVTextRun> runs) {
  runs_ = std::move(runs);
  update();
}

QString BRVClickableTextField::text() const {
  QString s;
  for (const auto& r : runs_) s += r.text;
  return s;
}

// Returns location and length in UTF-16 units of the joined text. Runs "See " (0), "the " (1) and
// "terms" (1) give {4, 9}. Empty underlined runs are passed over, and a length of 0 means nothing
// is underlined.
std::pair<int, int> BRVClickableTextField::firstUnderlinedRange() const {
  // Neighbouring runs of the same style form one effective range.
  int location = 0;
  for (std::size_t i = 0; i < runs_.size();) {
    int length = 0;
    std::size_t j = i;
    while (j < runs_.size() && runs_[j].underline == runs_[i].underline) length += int(runs_[j++].text.size());
    if (runs_[i].underline > 0 && length > 0) return {location, length};
    location += length;
    i = j;
  }
  return {0, 0};
}

QRectF BRVClickableTextField::titleRectForBounds(const QRectF& b) const {
  const qreal h = QFontMetricsF(font()).height();
  return QRectF(b.x(), b.y() + (b.height() - h) / 2, b.width(), h);
}

QRectF BRVClickableTextField::rectOfFirstUnderlinedString() const {
  const auto [loc, len] = firstUnderlinedRange();
  if (len == 0) return {};
  const QRectF t = titleRectForBounds(QRectF(rect()));
  const QFontMetricsF fm(font());
  const QString s = text();
  // Measured from x = 0, where paintEvent starts its first run; the two must agree or clicks miss
  // the drawn text.
  const qreal px = loc == 0 ? 0.0 : fm.horizontalAdvance(s.left(loc));
  const qreal w = fm.horizontalAdvance(s.mid(loc, len));
  return QRectF(px, t.y(), w, t.height());
}

Qt::CursorShape BRVClickableTextField::cursorAt(QPointF p) const {
  const QRectF r = rectOfFirstUnderlinedString();
  return !r.isEmpty() && r.contains(p) ? Qt::PointingHandCursor : Qt::ArrowCursor;
}

QSize BRVClickableTextField::sizeHint() const {
  const QFontMetricsF fm(font());
  return QSize(int(std::ceil(fm.horizontalAdvance(text()))) + 2, int(std::ceil(fm.height())) + 4);
}

void BRVClickableTextField::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setPen(palette().color(QPalette::WindowText));
  const QRectF t = titleRectForBounds(QRectF(rect()));
  const QFontMetricsF fm(font());
  qreal x = 0;
  for (const auto& run : runs_) {
    QFont f = font();
    f.setUnderline(run.underline > 0);
    p.setFont(f);
    // drawText takes the baseline, so the ascent is added to the top of the line.
    p.drawText(QPointF(x, t.y() + fm.ascent()), run.text);
    x += fm.horizontalAdvance(run.text);
  }
}

void BRVClickableTextField::mousePressEvent(QMouseEvent* event) {
  if (!isEnabled()) return;
  const QRectF r = rectOfFirstUnderlinedString();
  // With no underlined text the whole widget takes the click.
  if (r.isEmpty() || r.contains(event->position())) emit action(this);
}

void BRVClickableTextField::mouseMoveEvent(QMouseEvent* event) {
  setCursor(cursorAt(event->position()));
  QWidget::mouseMoveEvent(event);
}

BRVLinkTextField::BRVLinkTextField(const QString& text, QWidget* parent) : QLabel(text, parent) {
  setCursor(Qt::PointingHandCursor);
}

void BRVLinkTextField::paintEvent(QPaintEvent* event) {
  QLabel::paintEvent(event);
  QPainter p(this);
  // A one-point line centred on the bottom edge: the widget's clip keeps its inner half, a
  // half-covered pixel row at 1x and one full device row on a 2x screen.
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(palette().color(QPalette::WindowText));
  const qreal y = height();
  p.drawLine(QPointF(2, y), QPointF(width() - 2, y));
}

void BRVLinkTextField::mousePressEvent(QMouseEvent*) { clickCount_ = 1; }
void BRVLinkTextField::mouseDoubleClickEvent(QMouseEvent*) { clickCount_ = 2; }

// Qt sends a double click as press, release, double click, release. The first release finds 1 and
// emits; the second finds 2 and stays silent, so a double click acts once.
void BRVLinkTextField::mouseReleaseEvent(QMouseEvent*) {
  const int clicks = clickCount_;
  clickCount_ = 0;
  if (clicks == 1) emit action(this);
}

}  // namespace brv
