/*
 * Draws check boxes, radio buttons and a stepper by hand while keeping Qt's button and focus
 * behaviour. The toggle button stores a three-way state beside Qt's on/off one and realigns the
 * two whenever either changes. A separate title label can attach to a button, following its colour
 * by signal and passing clicks on to it. The stepper turns presses, held presses and arrow keys
 * into steps, all of which go through one setter that limits the value and reports changes.
 */
#include <vlui/ToggleControls.h>

#include <vlui/Colors.h>
#include <vlui/LayeredAppearance.h>

#include <brvtoolkit/Buttons.h>

#include <QEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace vl::ui {

VLToggleButton::VLToggleButton(Kind kind, QWidget* parent) : QAbstractButton(parent), kind_(kind) {
  setCheckable(true);
  // Checking one radio button unchecks the others with the same parent.
  setAutoExclusive(kind == Kind::Radio);
  setFocusPolicy(Qt::StrongFocus);
}

// The 15-point box sits 1 point above the vertical middle: in a button 20 high it starts at y =
// 1.5.
QRectF VLToggleButton::imageRectForBounds(const QRectF& f) { return QRectF(f.x() + 1, f.y() + (f.height() - 15) / 2 - 1, 15, 15); }

QRectF VLToggleButton::textRect(qreal h, const QRectF& f) {
  const QRectF box = imageRectForBounds(f);
  const qreal inset = (f.height() - h) / 2 - 2.5;
  return f.translated(2 * box.x() + box.width() + 8, 0).adjusted(0, inset, 0, -inset);
}

QColor VLToggleButton::themeColorForTitle() const {
  return isEnabled() ? VLColors::defaultTextColor() : VLColors::defaultTextColorDisabled();
}

// setChecked runs checkStateSet, which knows only two states and turns a partial one into checked.
// The second assignment restores it.
void VLToggleButton::setCheckState(Qt::CheckState state) {
  checkState_ = state;
  QAbstractButton::setChecked(state != Qt::Unchecked);
  checkState_ = state;  // the check above reports on/off only
  update();
}

void VLToggleButton::checkStateSet() {
  checkState_ = isChecked() ? Qt::Checked : Qt::Unchecked;
  update();
}

// A partial state counts as checked for Qt, so clicking a partly checked box clears it.
void VLToggleButton::nextCheckState() {
  QAbstractButton::nextCheckState();
  checkState_ = isChecked() ? Qt::Checked : Qt::Unchecked;
}

// Tells an attached title label to change colour along with the button.
void VLToggleButton::changeEvent(QEvent* event) {
  if (event->type() == QEvent::EnabledChange) emit themeColorForTitleChanged(themeColorForTitle());
  QAbstractButton::changeEvent(event);
}

// Return and Enter press the button too; other keys, Space included, are left to Qt.
void VLToggleButton::keyPressEvent(QKeyEvent* event) {
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && isEnabled()) {
    animateClick();
    return;
  }
  QAbstractButton::keyPressEvent(event);
}

QSize VLToggleButton::sizeHint() const {
  const QFontMetricsF fm(font());
  return QSize(int(std::ceil(25 + fm.horizontalAdvance(text()))) + 4, std::max(20, int(std::ceil(fm.height())) + 4));
}

void drawToggleMark(QPainter& p, const QRectF& box, VLToggleButton::Kind kind, bool marked, const QColor& colour) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(colour, 1.0));
  p.setBrush(Qt::NoBrush);
  if (kind == VLToggleButton::Kind::Radio) {
    p.drawEllipse(box);
    if (marked) {
      p.setPen(Qt::NoPen);
      p.setBrush(colour);
      // Insets of 3.5 leave a dot 8 points wide in the 15-point ring.
      p.drawEllipse(box.adjusted(3.5, 3.5, -3.5, -3.5));
    }
  } else {
    p.drawRoundedRect(box, 2.5, 2.5);
    if (marked) {
      const QString check = QString(QChar(kCheckGlyph));
      const QFont font = iconFontAvailable() ? iconFont(10) : p.font();
      const QFontMetricsF fm(font);
      p.setFont(font);
      p.setPen(colour);
      p.drawText(QRectF(box.topLeft() + QPointF(2.5, 0), QSizeF(fm.horizontalAdvance(check), fm.height())),
                 Qt::AlignLeft | Qt::AlignTop, check);
    }
  }
  p.restore();
}

void VLToggleButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF f(rect());
  const QRectF box = imageRectForBounds(f);
  drawToggleMark(p, box, kind_, showsMark(), themeColorForDrawing());
  p.setFont(font());
  p.setPen(themeColorForTitle());
  const QFontMetricsF fm(font());
  // The title starts at the top of its rectangle, which reaches 2.5 points above and below the line.
  p.drawText(textRect(fm.height(), f), Qt::AlignLeft | Qt::AlignTop, text());
  if (QWidget::hasFocus() && window()->isActiveWindow()) {
    brv::drawFocusRing(p, box, kind_ == Kind::Radio ? 7.5 : 2.5);
  }
}

VLButtonTitleTextField::VLButtonTitleTextField(const QString& text, QWidget* parent) : QLabel(text, parent) {}

// Drops the link to the former button first, so that only the current one can recolour the label.
// Null just detaches.
void VLButtonTitleTextField::setButtonCell(VLToggleButton* button) {
  if (button == button_) return;
  disconnect(link_);
  button_ = button;
  if (!button) return;
  link_ = connect(button, &VLToggleButton::themeColorForTitleChanged, this, &VLButtonTitleTextField::follow);
  follow(button->themeColorForTitle());  // the current colour at once
}

void VLButtonTitleTextField::follow(const QColor& color) {
  QPalette p = palette();
  p.setColor(QPalette::WindowText, color);
  setPalette(p);
}

void VLButtonTitleTextField::mousePressEvent(QMouseEvent* event) {
  if (button_ && button_->isEnabled()) button_->click();
  event->accept();  // a disabled button's title swallows the click
}

VLStepper::VLStepper(QWidget* parent) : QWidget(parent) {
  setFocusPolicy(Qt::StrongFocus);
  setMouseTracking(false);
  repeat_.setInterval(100);
  // The first tick comes after the 400 ms set on press and shortens the interval to 50 ms. A step
  // is made only while the pointer is over the arrow first pressed: dragging away pauses the
  // repeat, coming back resumes it.
  connect(&repeat_, &QTimer::timeout, this, [this] {
    repeat_.setInterval(50);
    if (trackedArrow_ == 1 && upArrowPressed()) step(1);
    if (trackedArrow_ == -1 && downArrowPressed()) step(-1);
  });
}

// Out-of-range values are pulled to the nearest limit. An unchanged value emits nothing, so
// stepping against a limit stays silent.
void VLStepper::setValue(double value) {
  value = std::clamp(value, minimum, maximum);
  if (value == value_) return;
  value_ = value;
  emit valueChanged(value_);
}

// With wrapping on a range of 0 to 10, one step up from 10 gives 0 and one down from 0 gives 10.
// The excess is not carried over: 9 plus 3 also lands on 0. Without wrapping, setValue stops at
// the limit.
void VLStepper::step(int direction) {
  double next = value_ + direction * increment;
  if (valueWraps) {
    if (next > maximum) next = minimum;
    if (next < minimum) next = maximum;
  }
  setValue(next);
}

// Measured with y pointing up. At height 20 this spans 9 to 19, which flipped turns into 1 to 11
// on screen; the down arrow ends up at 9 to 19, so the two share a 2-point strip.
QRectF VLStepper::upArrowRect() const {
  const qreal h = height();
  return QRectF(0, h / 2 - 1, width(), h / 2);
}

QRectF VLStepper::downArrowRect() const { return QRectF(0, 0 + 1, width(), height() / 2.0); }

QRectF VLStepper::flipped(const QRectF& r) const { return QRectF(r.x(), height() - r.bottom(), r.width(), r.height()); }

QRectF VLStepper::upArrowWidgetRect() const { return flipped(upArrowRect()); }
QRectF VLStepper::downArrowWidgetRect() const { return flipped(downArrowRect()); }

bool VLStepper::upArrowPressed() const { return upArrowWidgetRect().contains(mouse_); }
bool VLStepper::downArrowPressed() const { return downArrowWidgetRect().contains(mouse_); }

QRectF VLStepper::glyphRect(const QRectF& arrow, QSizeF glyph) {
  return QRectF(arrow.x() + (arrow.width() - glyph.width()) / 2, arrow.y() - 1, glyph.width(), glyph.height());
}

QRectF VLStepper::glyphWidgetRect(const QRectF& arrow, QSizeF glyph) const { return flipped(glyphRect(arrow, glyph)); }

void VLStepper::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // Source mode replaces pixels instead of blending, which is what lets a transparent fill clear
  // the background. Normal blending must return before the arrows are drawn.
  p.setCompositionMode(QPainter::CompositionMode_Source);
  p.fillRect(rect(), Qt::transparent);
  p.setCompositionMode(QPainter::CompositionMode_SourceOver);
  const QFont font = iconFont(11);
  const QFontMetricsF fm(font);
  p.setFont(font);
  const bool icons = iconFontAvailable();
  const auto arrow = [&](char16_t glyph, const QRectF& r, bool highlight) {
    const QString s(QChar{glyph});
    p.setPen(highlight ? QColor(0, 0, 0, 128) : VLColors::defaultTextColor());
    // Without the icon font the arrows would be empty boxes: triangles stand in.
    if (!icons) drawCaretStandIn(p, flipped(r), glyph == kCaretUpGlyph);
    else p.drawText(glyphWidgetRect(r, QSizeF(fm.horizontalAdvance(s), fm.height())), Qt::AlignLeft | Qt::AlignTop, s);
  };
  // The arrow rectangles are y-up; each glyph's rectangle is placed in them and then turned into
  // widget coordinates, so the upper arrow is the one higher on screen.
  arrow(kCaretUpGlyph, upArrowRect(), tracking_ && upArrowPressed());
  arrow(kCaretDownGlyph, downArrowRect(), tracking_ && downArrowPressed());
  if (hasFocus() && window()->isActiveWindow()) brv::drawFocusRing(p, QRectF(rect()).adjusted(1, 1, -1, -1), 2);
}

void VLStepper::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !isEnabled()) return;
  mouse_ = event->position();
  tracking_ = true;
  // Where the two overlap the upper arrow wins.
  trackedArrow_ = upArrowPressed() ? 1 : downArrowPressed() ? -1 : 0;
  // The first step happens on the press itself, so a short click counts once. The longer first
  // delay keeps such a click from repeating.
  if (trackedArrow_ != 0) step(trackedArrow_);
  if (autorepeat && trackedArrow_ != 0) {
    repeat_.setInterval(400);
    repeat_.start();
  }
  update();
}

// Mouse tracking is off, so moves arrive only while a button is held. The new position decides
// both the arrow's highlight and whether the timer goes on stepping.
void VLStepper::mouseMoveEvent(QMouseEvent* event) {
  mouse_ = event->position();
  update();
}

void VLStepper::mouseReleaseEvent(QMouseEvent*) {
  tracking_ = false;
  trackedArrow_ = 0;
  repeat_.stop();
  update();
}

void VLStepper::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Up) return step(1);
  if (event->key() == Qt::Key_Down) return step(-1);
  QWidget::keyPressEvent(event);
}

}  // namespace vl::ui
