#include <vlui/TextFieldViews.h>

#include <vlui/Colors.h>
#include <vlui/Fonts.h>

#include <QFontDatabase>
#include <QFocusEvent>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace vl::ui {

namespace {

QFont defaultCellFont() {
  const QFont jost = fontNamed(QStringLiteral("Jost-Book"), 14);
  if (QFontDatabase::families().contains(jost.family())) return jost;
  return QFontDatabase::systemFont(QFontDatabase::GeneralFont);
}

}  // namespace

VLTextField::VLTextField(QWidget* parent) : QLineEdit(parent) {
  setFrame(false);
  setAttribute(Qt::WA_MacShowFocusRect, false);
  applyDefaults();
  setFont(cellFont());
  setGraphicsEffect(new VLLayeredShadowEffect(
      [this] { return std::pair{appearance_, appearance_.cornerRadius}; }, this));
  configureAppearance();
}

void VLTextField::applyDefaults() {
  appearance_ = VLLayeredAppearance::textFieldDefaults();
  appearance_.radiiBoundedByBounds = true;  // the field's shadow paths round by R(x)
}

void VLTextField::configureAppearance() {
  // White text and caret over the plate; Qt's own base is left clear.
  QPalette p = palette();
  for (auto group : {QPalette::Active, QPalette::Inactive}) {
    p.setColor(group, QPalette::Text, VLColors::defaultTextColor());
    p.setColor(group, QPalette::Base, QColor(0, 0, 0, 0));
  }
  p.setColor(QPalette::Disabled, QPalette::Base, QColor(0, 0, 0, 0));
  setPalette(p);
  updateMargins();
  update();
}

QRectF VLTextField::titleRectForBounds(const QRectF& b) const {
  const qreal h = QFontMetricsF(cellFont()).height();
  QRectF r = b.adjusted(0, (b.height() - h) / 2, 0, -(b.height() - h) / 2);
  if (hasSecondaryControl_) return r.adjusted(20, 0, -20, 0).translated(-5, 0);
  return r.adjusted(10, 0, -10, 0);
}

QRectF VLTextField::fieldEditorRect() const {
  return titleRectForBounds(QRectF(rect())).translated(-editorShift_, 0);
}

namespace {

// Focus that comes and goes with the window, a popup or a menu: the edit goes on as it was.
bool keepsTheEdit(Qt::FocusReason reason) {
  return reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason || reason == Qt::MenuBarFocusReason;
}

}  // namespace

void VLTextField::focusInEvent(QFocusEvent* event) {
  // A click edits in place; anything else selects the text and edits it 2 points further left.
  if (!keepsTheEdit(event->reason())) {
    editorShift_ = event->reason() == Qt::MouseFocusReason ? 0 : selectingShift();
    updateMargins();
  }
  QLineEdit::focusInEvent(event);
}

void VLTextField::focusOutEvent(QFocusEvent* event) {
  QLineEdit::focusOutEvent(event);
  if (keepsTheEdit(event->reason())) return;
  editorShift_ = 0;
  updateMargins();
}

void VLTextField::setHasSecondaryControl(bool value) {
  hasSecondaryControl_ = value;
  updateMargins();
}

QFont VLTextField::cellFont() const {
  if (!cellFont_) cellFont_ = defaultCellFont();
  return *cellFont_;
}

void VLTextField::setCellFont(const std::optional<QFont>& font) {
  cellFont_ = font.value_or(defaultCellFont());
  setFont(*cellFont_);
  updateMargins();
}

void VLTextField::setActionHandler(std::function<void(VLTextField*)> handler) {
  action_ = std::move(handler);
  // With an action a single click must not start editing, so the click alone takes no focus.
  setFocusPolicy(action_ && clicksRunTheAction() ? Qt::TabFocus : Qt::StrongFocus);
}

void VLTextField::updateMargins() {
  const QRectF b(rect());
  const QRectF t = fieldEditorRect();
  // Qt's line edit keeps a small margin of its own on each side.
  setTextMargins(std::max(0, int(std::lround(t.left())) - 2), 0,
                 std::max(0, int(std::lround(b.right() - t.right())) - 2), 0);
}

void VLTextField::resizeEvent(QResizeEvent* event) {
  QLineEdit::resizeEvent(event);
  updateMargins();
}

void VLTextField::paintEvent(QPaintEvent* event) {
  const QRectF b(rect());
  const double r = appearance_.cornerRadius;
  {
    QPainter p(this);
    // The cell's plate: radius 6 over the whole view.
    appearance_.paintPlate(p, b, 6.0, cellBackgroundColor());
  }
  QLineEdit::paintEvent(event);
  QPainter p(this);
  appearance_.paintBorder(p, b, constrainRadius(r, b), appearance_.borderColor);
  appearance_.paintInnerShadow(p, b, r);
}

void VLTextField::mousePressEvent(QMouseEvent* event) {
  if (action_ && clicksRunTheAction() && event->button() == Qt::LeftButton) {
    action_(this);
    return;
  }
  QLineEdit::mousePressEvent(event);
}

void VLTextField::mouseDoubleClickEvent(QMouseEvent* event) {
  // The second click of a double click edits.
  if (action_ && clicksRunTheAction()) setFocus(Qt::MouseFocusReason);
  QLineEdit::mouseDoubleClickEvent(event);
}

VLSecureTextField::VLSecureTextField(QWidget* parent) : VLTextField(parent) { setEchoMode(QLineEdit::Password); }

VLRoundedBoxView::VLRoundedBoxView(QWidget* parent) : QWidget(parent) { applyDefaults(); }

void VLRoundedBoxView::applyDefaults() {
  borderWidth = 0;
  borderColor = ColorConstructors::clearColor();
  // A view not sized yet has no radius to limit to: the limit applies once it has a size.
  if (testAttribute(Qt::WA_Resized)) {
    setCornerRadius(6);
  } else {
    cornerRadius_ = 6;
  }
  fillColor = VLColors::boxViewBackgroundColor();
  update();
}

double VLRoundedBoxView::viewRadius() const { return std::min(width(), height()) / 2.0; }

double VLRoundedBoxView::cornerRadius() {
  const double m = std::floor(viewRadius());
  if (std::trunc(cornerRadius_) > m) cornerRadius_ = m;
  return cornerRadius_;
}

void VLRoundedBoxView::setCornerRadius(double radius) {
  if (radius < 0) radius = 6;
  const double m = std::floor(viewRadius());
  cornerRadius_ = std::trunc(radius) > m ? m : radius;
  update();
}

void VLRoundedBoxView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QRectF b(rect());
  const double r = cornerRadius();
  VLLayeredAppearance look;
  look.borderWidth = borderWidth;
  look.paintPlate(p, b, r, fillColor);
  look.paintBorder(p, b, r, borderColor);
}

}  // namespace vl::ui
