/*
 * Narrows the toolkit's controller tree to this library's own controllers and paints two
 * translucent white backgrounds, one of them clickable. The action panel follows a press from
 * mouse down to release, showing it through its opacity, and runs its action only when the release
 * lands inside.
 */
#include <vlui/ViewController.h>

#include <vlui/Colors.h>

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace vl::ui {

VLViewController::VLViewController(QObject* parent) : brv::BRVViewController({}, brv::kMainBundle, parent) {}

VLViewController::~VLViewController() = default;

// Children of other controller types are left out, so this list can be shorter than the base
// class's.
std::vector<VLViewController*> VLViewController::childViewControllers() const {
  std::vector<VLViewController*> list;
  for (brv::BRVViewController* child : brv::BRVViewController::childViewControllers())
    if (auto* own = qobject_cast<VLViewController*>(child)) list.push_back(own);
  return list;
}

// Null both when there is no parent and when the parent is of another controller type.
VLViewController* VLViewController::parentViewController() const {
  return qobject_cast<VLViewController*>(brv::BRVViewController::parentViewController());
}

// --- action panel ----------------------------------------------------------------------------

VLActionPanel::VLActionPanel(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_Hover); }

// Only schedules a repaint; paintEvent reads the new opacity later.
void VLActionPanel::setOpacity(double opacity) {
  opacity_ = opacity;
  update();
}

void VLActionPanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()), 6, 6);
  painter.fillPath(path, ColorConstructors::colorFromColor(ColorConstructors::whiteColor(), opacity_));
}

// Without an action, or with another button, the press goes to the base class and tracking never
// starts, so the later move and release go there too.
void VLActionPanel::mousePressEvent(QMouseEvent* event) {
  if (!action || event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  tracking_ = true;
  setOpacity(0.08);
}

void VLActionPanel::mouseMoveEvent(QMouseEvent* event) {
  if (!tracking_) return QWidget::mouseMoveEvent(event);
  // Dragging out shows the resting 0.10 and dragging back in the pressed 0.08, which tells the
  // user whether letting go will act.
  setOpacity(rect().contains(event->position().toPoint()) ? 0.08 : 0.10);
}

void VLActionPanel::mouseReleaseEvent(QMouseEvent* event) {
  if (!tracking_) return QWidget::mouseReleaseEvent(event);
  tracking_ = false;
  setOpacity(0.10);
  // The action is tested again because it may have been cleared since the press. It runs last,
  // after tracking and opacity are back at rest.
  if (rect().contains(event->position().toPoint()) && action) action(*this);
}

// --- navigation strip ------------------------------------------------------------------------

VLNavigationView::VLNavigationView(QWidget* parent) : QWidget(parent) { setObjectName(QStringLiteral("navigationView")); }

QColor VLNavigationView::backgroundColor() const { return ColorConstructors::colorFromColor(ColorConstructors::whiteColor(), 0.06); }

void VLNavigationView::paintEvent(QPaintEvent*) { QPainter(this).fillRect(rect(), backgroundColor()); }

}  // namespace vl::ui
