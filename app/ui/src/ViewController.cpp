#include <vlui/ViewController.h>

#include <vlui/Colors.h>

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>
#include <stdexcept>

namespace vl::ui {

namespace {

[[noreturn]] void notInside(const char* operation) {
  char reason[256];
  std::snprintf(reason, sizeof reason, "View argument to %s must be a descendent of the receiver's view.", operation);
  throw std::logic_error(reason);
}

bool isInside(QWidget* view, QWidget* ancestor) { return view && ancestor && (view == ancestor || ancestor->isAncestorOf(view)); }

}  // namespace

VLViewController::VLViewController(QObject* parent) : QObject(parent) {}

VLViewController::~VLViewController() {
  if (parent_) {
    auto& siblings = parent_->children_;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
  }
  for (auto& child : children_)
    if (child) child->parent_ = nullptr;
}

QWidget* VLViewController::loadView() { return new QWidget; }

QWidget* VLViewController::view() {
  if (!viewLoaded_) {
    viewLoaded_ = false;
    viewWillLoad();
    setView(loadView());
    viewLoaded_ = true;
    viewDidLoad();
  }
  return view_;
}

void VLViewController::setView(QWidget* view) {
  if (view_) view_->removeEventFilter(this);
  view_ = view;
  if (view_) view_->installEventFilter(this);
}

bool VLViewController::eventFilter(QObject* watched, QEvent* event) {
  if (watched == view_ && event->type() == QEvent::Resize) viewDidResize();
  return QObject::eventFilter(watched, event);
}

void VLViewController::placeChildViewController(VLViewController* child, QWidget* container) {
  if (!child || !container) return;
  if (!isInside(container, view())) notInside("-[VLViewController placeChildViewController:inView:]");
  QWidget* childView = child->view();
  auto* layout = container->layout();
  if (!layout) {
    layout = new QVBoxLayout(container);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
  }
  layout->addWidget(childView);  // pinned to all four edges
  childView->show();
  addChildViewController(child);
}

void VLViewController::replaceView(QWidget* oldView, QWidget* newView) {
  if (!isInside(oldView, view()) || oldView == view()) notInside("-[VLViewController replaceView:withView:]");
  if (!newView) return;
  QWidget* parent = oldView->parentWidget();
  const QRect frame = oldView->geometry();
  if (auto* layout = parent->layout(); layout && layout->indexOf(oldView) >= 0) {
    delete layout->replaceWidget(oldView, newView);
  } else {
    newView->setParent(parent);
    newView->setGeometry(frame);
  }
  oldView->hide();
  oldView->setParent(nullptr);
  newView->show();
}

void VLViewController::replaceViewWithViewControllerView(QWidget* oldView, VLViewController* controller) {
  if (!controller) return;
  replaceView(oldView, controller->view());
  addChildViewController(controller);
}

void VLViewController::addChildViewController(VLViewController* child) {
  if (!child || child == this) return;
  if (child->parent_ && child->parent_ != this) child->removeFromParentViewController();
  if (std::find(children_.begin(), children_.end(), child) == children_.end()) children_.emplace_back(child);
  child->parent_ = this;
}

void VLViewController::removeFromParentViewController() {
  if (!parent_) return;
  VLViewController* parent = parent_;
  if (view_ && parent->view_ && parent->view_->isAncestorOf(view_)) {
    view_->hide();
    view_->setParent(nullptr);
  }
  auto& siblings = parent->children_;
  siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
  parent_ = nullptr;
}

void VLViewController::removeChildViewControllerAtIndex(std::size_t index) {
  if (index >= children_.size()) return;
  VLViewController* child = children_[index];
  if (child && child->view_ && view_ && view_->isAncestorOf(child->view_)) {
    child->view_->hide();
    child->view_->setParent(nullptr);
  }
  children_.erase(children_.begin() + std::ptrdiff_t(index));
  if (child) child->parent_ = nullptr;
}

std::vector<VLViewController*> VLViewController::childViewControllers() const {
  std::vector<VLViewController*> list;
  for (const auto& child : children_)
    if (child) list.push_back(child);
  return list;
}

// --- action panel ----------------------------------------------------------------------------

VLActionPanel::VLActionPanel(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_Hover); }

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

void VLActionPanel::mousePressEvent(QMouseEvent* event) {
  if (!action || event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  tracking_ = true;
  setOpacity(0.08);
}

void VLActionPanel::mouseMoveEvent(QMouseEvent* event) {
  if (!tracking_) return QWidget::mouseMoveEvent(event);
  setOpacity(rect().contains(event->position().toPoint()) ? 0.08 : 0.10);
}

void VLActionPanel::mouseReleaseEvent(QMouseEvent* event) {
  if (!tracking_) return QWidget::mouseReleaseEvent(event);
  tracking_ = false;
  setOpacity(0.10);
  if (rect().contains(event->position().toPoint()) && action) action(*this);
}

// --- navigation strip ------------------------------------------------------------------------

VLNavigationView::VLNavigationView(QWidget* parent) : QWidget(parent) { setObjectName(QStringLiteral("navigationView")); }

QColor VLNavigationView::backgroundColor() const { return ColorConstructors::colorFromColor(ColorConstructors::whiteColor(), 0.06); }

void VLNavigationView::paintEvent(QPaintEvent*) { QPainter(this).fillRect(rect(), backgroundColor()); }

}  // namespace vl::ui
