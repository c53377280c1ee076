/*
 * Paints push buttons, radio buttons and check boxes on Qt widgets, and tints images. The push
 * button copies its title, enabled, pressed and default state into its cell at the start of each
 * paint, and the cell then draws fill, outline and title from that copy alone, so a new piece of
 * state must be passed on there to show. Radio and check boxes instead fill one style option, used
 * for both measuring and painting, and let the platform style draw it. Colours come from shared
 * grey helpers, and geometry is in logical points rather than device pixels.
 */
#include "brvtoolkit/Buttons.h"

#include "brvtoolkit/TextFields.h"

#include <QDialog>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QStyleOptionButton>

#include <cmath>

namespace brv {

namespace {

QColor grey(double white, double alpha = 1.0) { return QColor::fromRgbF(float(white), float(white), float(white), float(alpha)); }

// The system's dark and light greys.
QColor darkGrey() { return grey(1.0 / 3.0); }
QColor lightGrey() { return grey(2.0 / 3.0); }

// A blurred shadow of a filled path, painted under it.
void drawPathShadow(QPainter& painter, const QPainterPath& path, QPointF offset, qreal blur, const QColor& color) {
  // Layers of equal faint paint, each grown further past the outline, overlap into a soft edge.
  // With blur 1.5 and alpha 0.5 there are 2 steps of alpha 0.25, reaching 0.75 and 1.5 beyond the
  // path: two layers lie under the shape and one at the rim.
  if (!color.isValid() || color.alpha() == 0) return;
  painter.save();
  painter.setPen(Qt::NoPen);
  // At least one step, so that a blur of 0 does not divide by zero below.
  const int steps = std::max(1, int(std::ceil(blur)));
  QColor c = color;
  c.setAlphaF(color.alphaF() / float(steps));
  painter.setBrush(c);
  for (int i = 0; i < steps; ++i) {
    QPainterPathStroker stroker;
    // A stroke straddles the path, so only half its width lies outside; hence the factor 2.
    stroker.setWidth(2.0 * (blur * (i + 1) / steps));
    QPainterPath grown = path.united(stroker.createStroke(path));
    painter.drawPath(grown.translated(offset));
  }
  painter.restore();
}

}  // namespace

QColor BRVButtonCell::textColor() const { return darkGrey(); }
QColor BRVButtonCell::textShadowColor() const { return QColor(Qt::white); }

QFont BRVButtonCell::font() const {
  // Helvetica Neue where it is installed; otherwise Nimbus Sans, its stand-in of the same metrics.
  // Weight 6 of the font manager's scale is Helvetica Neue's medium face; Nimbus Sans has none, so
  // there the nearest face, its regular, is drawn.
  QFont f;
  f.setFamilies({QStringLiteral("Helvetica Neue"), QStringLiteral("Nimbus Sans")});
  f.setPixelSize(13);
  f.setWeight(QFont::Medium);
  return f;
}

BRVAttributedTitle BRVButtonCell::attributedTitle() const {
  BRVAttributedTitle t;
  t.text = title_.value_or(QStringLiteral("title"));
  t.font = font();
  // Disabled is tested first, so a disabled default button is light grey and not blue.
  t.color = !enabled_ ? lightGrey() : defaultButtonCell_ ? QColor::fromRgbF(0.2f, 0.518f, 0.773f) : textColor();
  t.shadowColor = textShadowColor();
  t.shadowOffset = QPointF(0, 1);  // one point down
  t.shadowBlur = 1.0;
  return t;
}

std::pair<QColor, QColor> BRVButtonCell::gradientColors() const {
  // Pressing darkens both ends alike: 0.89 and 0.95 become about 0.79 and 0.85.
  const double d = highlighted_ ? double(0.1f) : 0.0;
  return {grey(0.89 - d), grey(0.95 - d)};
}

// Centres the capitals rather than the whole line height, so descenders do not push the title up.
// In a frame at 0,0 of 100 by 29, a title 40 wide with capitals 9 high starts at x 30, y 10; moved
// down by its own height, the rectangle's top is then the baseline at 19, before any rounding to
// device pixels.
QRectF BRVButtonCell::titleRect(const BRVAttributedTitle& title, const QRectF& f, qreal dpr) const {
  const QFontMetricsF fm(title.font);
  const qreal tw = title.text.isEmpty() ? 0.0 : fm.tightBoundingRect(title.text).width();
  const qreal capH = fm.capHeight();
  const qreal y = f.y() + f.height() / 2 - capH / 2;
  qreal x;
  if (alignment_ & Qt::AlignRight) {
    x = f.x() + f.width() - tw - 2;
  } else if ((alignment_ & Qt::AlignLeft) && !(alignment_ & Qt::AlignJustify)) {
    x = f.x() + 2;
  } else {
    x = f.x() + f.width() / 2 - tw / 2;
  }
  QRectF r = BRVStringDrawing::alignedOutward(QRectF(x, y, tw + 2, capH), dpr);
  // Widgets are flipped: the baseline lies one cap height below the top.
  r.moveTop(r.y() + r.height());
  return r;
}

void BRVButtonCell::drawSingleLineTitle(QPainter& painter, const BRVAttributedTitle& title, const QRectF& frame) const {
  // A painter without a device has no pixel ratio to ask for, so 1 is used.
  const QRectF r = titleRect(title, frame, painter.device() ? painter.device()->devicePixelRatioF() : 1.0);
  BRVStringDrawing::drawTitleAtBaseline(painter, title, r.topLeft());
}

void BRVButtonCell::drawInteriorWithFrame(QPainter& painter, const QRectF& f) const {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath outline;
  outline.addRoundedRect(f, 2.0, 2.0);
  // A disabled button gets no shadow and no fill, just the light line, the outline and the title.
  if (enabled_) {
    painter.save();
    drawPathShadow(painter, outline, QPointF(0, 1), 1.5, grey(0.6, 0.5));
    painter.fillPath(outline, grey(0.5));
    // The clip has to follow the shadow, which lies outside the outline, and must be gone again
    // before the outline is stroked, or the outer half of that stroke would be cut off. The inner
    // save and restore see to that.
    painter.setClipPath(outline);
    const auto [top, bottom] = gradientColors();
    QLinearGradient gradient(f.topLeft(), f.bottomLeft());
    gradient.setColorAt(0, top);
    gradient.setColorAt(1, bottom);
    painter.fillRect(f, gradient);
    painter.restore();
  }
  // The outline's stroke covers half a point either side of the frame's top edge, so this line
  // starts at 0.5 to sit right beneath it.
  painter.fillRect(QRectF(f.x(), f.y() + 0.5, f.width(), 1.0), grey(1.0));
  painter.setPen(QPen(grey(0.75), 1.0));
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(outline);
  painter.restore();
  drawSingleLineTitle(painter, attributedTitle(), f);
}

QRectF BRVButtonCell::adjustedFrameForBigSurDrawingWorkaround(const QRectF& frame, bool newerStyle) {
  return newerStyle ? frame.translated(0, 3.0) : frame;
}

BRVButton::BRVButton(QWidget* parent) : QAbstractButton(parent) {
  setFocusPolicy(Qt::StrongFocus);
  // The pressed look is read from isDown() while painting, so both changes must ask for a repaint.
  // The empty overload list picks the update() without arguments.
  connect(this, &QAbstractButton::pressed, this, qOverload<>(&QWidget::update));
  connect(this, &QAbstractButton::released, this, qOverload<>(&QWidget::update));
}

BRVButton::BRVButton(const QString& title, QWidget* parent) : BRVButton(parent) { setText(title); }

void BRVButton::setWindowDefault(bool value) {
  windowDefault_ = value;
  update();
}

// Inside a dialog the window default flag is not consulted: what counts is a key equivalent whose
// first character has code 27. In other windows the flag alone decides.
bool BRVButton::isDefaultButton() const {
  if (qobject_cast<const QDialog*>(window())) {
    return !keyEquivalent_.isEmpty() && keyEquivalent_.at(0).unicode() == 27;
  }
  return windowDefault_;
}

// The half points put the middle of the one-point outline between pixels, so at a ratio of 1 its
// straight edges fill whole pixels: an edge at 2.5 covers 2 to 3.
QRectF BRVButton::interiorRect() const { return QRectF(rect()).adjusted(2.5, 1.5, -2.5, -1.5); }

QSize BRVButton::sizeHint() const {
  const QFontMetricsF fm(cell_.font());
  // Rounded up so that the title is not squeezed: an advance of 40.2 gives a width of 73. The
  // height of 32 leaves 29 for the interior.
  return QSize(int(std::ceil(fm.horizontalAdvance(text()) + 32)), 32);
}

void BRVButton::paintEvent(QPaintEvent*) {
  cell_.setDefaultButtonCell(isDefaultButton());
  cell_.setTitle(text());
  cell_.setEnabled(isEnabled());
  cell_.setHighlighted(isDown());
  QPainter painter(this);
  const QRectF r = interiorRect();
  cell_.drawInteriorWithFrame(painter, r);
  if (hasFocus() && window()->isActiveWindow()) drawFocusRing(painter, r, 2.0);
}

void BRVButton::keyPressEvent(QKeyEvent* event) {
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && isEnabled()) {
    // animateClick shows the button pressed for a moment before it clicks. Other keys, such as
    // Space, are left to the base class.
    animateClick();
    return;
  }
  QAbstractButton::keyPressEvent(event);
}

BRVRadioCheckboxButton::BRVRadioCheckboxButton(Kind kind, QWidget* parent) : QAbstractButton(parent), kind_(kind) {
  setCheckable(true);
  // Auto-exclusive buttons under one parent uncheck each other, which radio buttons need and check
  // boxes must not have.
  setAutoExclusive(kind == Kind::Radio);
  setFocusPolicy(Qt::StrongFocus);
}

void BRVRadioCheckboxButton::setTextColor(const QColor& color) {
  textColor_ = color;
  update();
}

// The indicator, the title and the focus mark are the platform style's ordinary radio or check
// box; only the title's colour is ours.
QStyleOptionButton BRVRadioCheckboxButton::styleOption() const {
  QStyleOptionButton option;
  option.initFrom(this);
  // The alternate title replaces the text only while checked and only if it is set. As sizeHint()
  // uses the same option, the wanted size can change with the check state.
  option.text = isChecked() && !alternateTitle_.isEmpty() ? alternateTitle_ : text();
  option.icon = icon();
  option.iconSize = iconSize();
  option.state |= isChecked() ? QStyle::State_On : QStyle::State_Off;
  if (isDown()) option.state |= QStyle::State_Sunken;
  // Both roles are set because styles differ in which one they draw the label with.
  option.palette.setColor(QPalette::WindowText, textColor());
  option.palette.setColor(QPalette::ButtonText, textColor());
  return option;
}

QSize BRVRadioCheckboxButton::sizeHint() const {
  const QStyleOptionButton option = styleOption();
  // The flag makes a mnemonic's ampersand count as an underline mark and not as a character to
  // measure.
  const QSize text = style()->itemTextRect(option.fontMetrics, QRect(), Qt::TextShowMnemonic, false, option.text).size();
  return style()->sizeFromContents(kind_ == Kind::Radio ? QStyle::CT_RadioButton : QStyle::CT_CheckBox, &option, text, this);
}

void BRVRadioCheckboxButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QStyleOptionButton option = styleOption();
  style()->drawControl(kind_ == Kind::Radio ? QStyle::CE_RadioButton : QStyle::CE_CheckBox, &option, &p, this);
}

void BRVRadioCheckboxButton::keyPressEvent(QKeyEvent* event) {
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && isEnabled()) {
    animateClick();
    return;
  }
  QAbstractButton::keyPressEvent(event);
}

QImage BRVColoredImage(const QImage& image, const QColor& color) {
  // No image, nothing to colour: a painter on a null image only logs its warning.
  if (image.isNull()) return image;
  QImage c = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  QPainter p(&c);
  // SourceAtop keeps the alpha already in the image: clear pixels stay clear, opaque ones take the
  // colour.
  p.setCompositionMode(QPainter::CompositionMode_SourceAtop);
  // The painter works in logical points, so an image 64 pixels wide with ratio 2 is filled over a
  // width of 32.
  p.fillRect(QRectF(QPointF(0, 0), QSizeF(c.size()) / c.devicePixelRatio()), color);
  p.end();
  return c;
}

QPixmap BRVColoredImage(const QPixmap& image, const QColor& color) {
  return QPixmap::fromImage(BRVColoredImage(image.toImage(), color));
}

void drawFocusRing(QPainter& painter, const QRectF& rect, qreal radius) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(QColor(59, 153, 252, 170), 3.0));
  // A pen 3 wide, centred 1.5 outside, has its inner edge exactly on the rectangle. The radius
  // grows by the same 1.5 to keep the corners parallel: 2 becomes 3.5.
  painter.drawRoundedRect(rect.adjusted(-1.5, -1.5, 1.5, 1.5), radius + 1.5, radius + 1.5);
  painter.restore();
}

}  // namespace brv
