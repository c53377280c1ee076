#include <vlui/PopupButton.h>

#include <vlui/Colors.h>
#include <vlui/Fonts.h>

#include <brvtoolkit/Buttons.h>

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace vl::ui {

VLPopupButton::VLPopupButton(QWidget* parent) : QComboBox(parent) {
  setFocusPolicy(Qt::StrongFocus);
  applyDefaults();
  setGraphicsEffect(new VLLayeredShadowEffect([this] { return std::pair{appearance_, cornerRadius()}; }, this));
}

void VLPopupButton::applyDefaults() {
  hasFocus = false;
  appearance_ = VLLayeredAppearance::textFieldDefaults();
  borderColorFocused = VLColors::buttonBezelColorFocused();
  textColor = VLColors::defaultTextColor();
  highlightedTextColor = VLColors::defaultTextColorHighlighted();
  disabledTextColor = VLColors::defaultTextColorDisabled();
  if (testAttribute(Qt::WA_Resized)) {
    setCornerRadius(6);
  } else {
    cornerRadius_ = 6;  // limited once the button has a size
  }
  titleTransform = 2;
  textPaddingHorizontal = 20;
}

double VLPopupButton::viewRadius() const { return std::min(width(), height()) / 2.0; }

double VLPopupButton::cornerRadius() {
  const double m = std::max(0.0, std::trunc(viewRadius()));
  if (std::trunc(cornerRadius_) > m) cornerRadius_ = m;
  appearance_.cornerRadius = cornerRadius_;
  return cornerRadius_;
}

void VLPopupButton::setCornerRadius(double radius) {
  const double m = std::max(0.0, std::trunc(viewRadius()));
  const double n = std::trunc(radius);
  // Zero or less asks for fully rounded ends.
  cornerRadius_ = n <= 0 ? m : n > m ? m : radius;
  appearance_.cornerRadius = cornerRadius_;
}

QColor VLPopupButton::currentBorderColor() const {
  return (hasFocus || QWidget::hasFocus()) && isEnabled() ? borderColorFocused : appearance_.borderColor;
}

QRectF VLPopupButton::titleRect(QSizeF f, qreal h) {
  return QRectF(20, std::floor((f.height() - h) / 2), f.width() - 42, h);
}

QFont VLPopupButton::titleFont(const QString& title) {
  if (title == QString(QChar(kGearGlyph))) return iconFont(14);
  return fontNamed(QStringLiteral("Jost-Book"), 14);
}

QString VLPopupButton::shortenedTitle(const QString& title, const QFont& font, qreal width) {
  QString s = title;
  if (s.size() < 2) return s;
  const QFontMetricsF fm(font);
  bool first = true;
  while (s.size() > 1) {
    if (fm.horizontalAdvance(s) <= width) break;
    if (first) {
      s.back() = QChar(0x2026);
      first = false;
    } else {
      s.remove(s.size() - 2, 1);
    }
  }
  return s;
}

QRectF VLPopupButton::caretRect(QSizeF f) {
  const QFontMetricsF fm(iconFont(11));
  const QString caret = QString(QChar(kCaretDownGlyph));
  const qreal w = fm.horizontalAdvance(caret);
  const qreal h = fm.height();
  return QRectF(f.width() - (10 + w), (f.height() - h) / 2, w, h);
}

QRectF VLPopupButton::iconRect() const {
  if (itemIcon(currentIndex()).isNull()) return {};
  const QSizeF icon(iconSize());
  return QRectF(QPointF(20, std::floor((height() - icon.height()) / 2)), icon);
}

QString VLPopupButton::shownTitle() const {
  const QString title = currentText();
  const QFont font = titleFont(title);
  return shortenedTitle(title, font, titleDrawingRect(title).width());
}

int VLPopupButton::widthForTitles() const {
  qreal widest = 0;
  for (int i = 0; i < count(); ++i)
    widest = std::max(widest, QFontMetricsF(titleFont(itemText(i))).horizontalAdvance(itemText(i)));
  // The title rectangle leaves 42 points of the frame to the caret and the margins.
  return int(std::ceil(widest)) + 43;
}

QRectF VLPopupButton::titleDrawingRect(const QString& title) const {
  QRectF r = titleRect(size(), QFontMetricsF(titleFont(title)).height());
  // The item's picture, where it has one, goes before its title (a built-in template's mark).
  if (const QRectF icon = iconRect(); !icon.isNull()) r.setLeft(icon.right() + 6);
  return title == QString(QChar(kGearGlyph)) ? r.translated(0, 4) : r;
}

QSize VLPopupButton::sizeHint() const {
  QSize s = QComboBox::sizeHint();
  if (textPaddingHorizontal > 0) s.rwidth() += int(std::lround(2 * textPaddingHorizontal));
  return s;  // the platform's height, unchanged
}

QSize VLPopupButton::minimumSizeHint() const { return QSize(60, 24); }

void VLPopupButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF b(rect());
  const double r = cornerRadius();
  appearance_.paintInnerShadow(p, b, r);
  // The border layer carries the popup's visible fill.
  appearance_.paintPlate(p, b, r, VLColors::buttonBackgroundColor());
  appearance_.paintBorder(p, b, r, currentBorderColor());

  const QString title = currentText();
  p.setFont(titleFont(title));
  // Title, picture and caret in the text colour whether or not the pop-up is enabled; the
  // disabled colour is kept for those who ask for it. White reads at 6:1 or more on the plate.
  p.setPen(textColor);
  if (const QRectF icon = iconRect(); !icon.isNull())
    itemIcon(currentIndex()).paint(&p, icon.toRect(), Qt::AlignCenter, QIcon::Normal);
  const bool icons = iconFontAvailable();
  if (title == QString(QChar(kGearGlyph)) && !icons) {
    // Without the icon font the gear would be an empty box: the text font's own gear stands in.
    p.setFont(fontNamed(QStringLiteral("Jost-Book"), 14));
    p.drawText(titleDrawingRect(title), Qt::AlignLeft | Qt::AlignTop, QString(QChar(0x2699)));
  } else {
    p.drawText(titleDrawingRect(title), Qt::AlignLeft | Qt::AlignTop, shownTitle());
  }
  if (icons) {
    p.setFont(iconFont(11));
    p.drawText(caretRect(size()), Qt::AlignLeft | Qt::AlignTop, QString(QChar(kCaretDownGlyph)));
  } else {
    drawCaretStandIn(p, caretRect(size()), false);
  }
  // The keyboard's place, as on the other Tab stops: the focused border alone was a shade apart.
  if (QWidget::hasFocus() && isEnabled()) brv::drawFocusRing(p, b.adjusted(3, 3, -3, -3), std::max(0.0, r - 3));
}

void VLPopupButton::focusInEvent(QFocusEvent* event) {
  QComboBox::focusInEvent(event);
  update();
}

void VLPopupButton::focusOutEvent(QFocusEvent* event) {
  QComboBox::focusOutEvent(event);
  update();
}

}  // namespace vl::ui
