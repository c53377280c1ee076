/*
 * Keeps a table of functions that build widget trees by bundle and name, and controllers that load
 * such a tree on first use. Asking a controller for its view runs the load hooks once and installs
 * an event filter that reports moves and resizes. Placing, replacing and removing children changes
 * the widget tree and the controller tree together, with each child's parent pointer and its
 * parent's list kept in step.
 */
#include <brvtoolkit/ViewController.h>

#include <QEvent>
#include <QHash>
#include <QLayout>
#include <QMutex>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>

namespace brv {

namespace {

struct InterfaceFiles {
  QMutex mutex;
  QHash<QString, InterfaceBuilder> builders;
};

// Built on first call, so other files can register builders during their own static
// initialisation.
InterfaceFiles& interfaceFiles() {
  static InterfaceFiles files;
  return files;
}

// A view counts as inside itself, and null is inside nothing. Qt's isAncestorOf also requires both
// widgets to be in the same window.
bool isInside(const QWidget* view, const QWidget* ancestor) {
  return view && ancestor && (view == ancestor || ancestor->isAncestorOf(view));
}

QString key(const QString& bundle, const QString& name) { return bundle + u'/' + name; }

}  // namespace

void registerInterfaceFile(const QString& bundle, const QString& name, InterfaceBuilder builder) {
  auto& files = interfaceFiles();
  QMutexLocker lock(&files.mutex);
  // A second registration under the same key replaces the first.
  files.builders.insert(key(bundle, name), std::move(builder));
}

bool hasInterfaceFile(const QString& bundle, const QString& name) {
  auto& files = interfaceFiles();
  QMutexLocker lock(&files.mutex);
  return files.builders.contains(key(bundle, name));
}

QWidget* loadInterfaceFile(const QString& bundle, const QString& name) {
  InterfaceBuilder builder;
  {
    auto& files = interfaceFiles();
    QMutexLocker lock(&files.mutex);
    // The builder is copied out and run after the lock is released, so it may use this table
    // itself; the mutex is not recursive. An unknown key yields an empty builder and a null
    // result.
    builder = files.builders.value(key(bundle, name));
  }
  return builder ? builder() : nullptr;
}

BRVViewController::BRVViewController(const QString& nibName, const QString& nibBundle, QObject* parent)
    : QObject(parent), nibName_(nibName), nibBundle_(nibBundle) {}

BRVViewController::~BRVViewController() {
  if (view_) {
    view_->removeEventFilter(this);
    // A view no window holds belongs to its controller.
    if (!view_->parentWidget()) delete view_.data();
  }
  if (parent_) {
    auto& siblings = parent_->children_;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
  }
  // Child controllers are detached, not deleted.
  for (auto& child : children_)
    if (child) child->parent_ = nullptr;
}

// Falls back to a plain widget when the name is empty or nothing comes back for it.
QWidget* BRVViewController::loadView() {
  const QString name = nibName();
  if (!name.isEmpty())
    if (QWidget* tree = loadInterfaceFile(nibBundle(), name)) return tree;
  return new QWidget;
}

QWidget* BRVViewController::view() {
  // While loading_ is set, a hook that calls view() gets the current pointer instead of starting a
  // second load.
  if (!viewLoaded_ && !loading_) {
    loading_ = true;
    viewWillLoad();
    setView(loadView());
    // Set before viewDidLoad, so that hook can already treat the view as loaded.
    viewLoaded_ = true;
    loading_ = false;
    viewDidLoad();
  }
  return view_;
}

void BRVViewController::setView(QWidget* view) {
  if (view_) view_->removeEventFilter(this);
  view_ = view;
  if (view_) view_->installEventFilter(this);
}

bool BRVViewController::eventFilter(QObject* watched, QEvent* event) {
  // The frame is origin and size: a move alone is a change of it too.
  if (watched == view_ && (event->type() == QEvent::Resize || event->type() == QEvent::Move)) viewDidResize();
  return QObject::eventFilter(watched, event);
}

// The method's name carries the class that implements it: the application's own view-controller
// class, which shares this code, names itself (className); the toolkit's classes name this one.
void BRVViewController::notInside(const char* method) const {
  char name[160];
  // The method text is itself the format, and its single %s takes the class name.
  std::snprintf(name, sizeof name, method, className());
  char reason[320];
  std::snprintf(reason, sizeof reason, "View argument to %s must be a descendent of the receiver's view.", name);
  throw BRVInternalInconsistency(reason);
}

void BRVViewController::placeChildViewController(BRVViewController* child, QWidget* container) {
  if (!child || !container) return;
  // Checked before the child's view is requested, so a refused container does not load it.
  if (!isInside(container, view())) notInside("-[%s placeChildViewController:inView:]");
  QWidget* childView = child->view();
  QLayout* layout = container->layout();
  if (!layout) {
    layout = new QVBoxLayout(container);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
  }
  layout->addWidget(childView);  // pinned to all four edges
  childView->show();
  // The child's view already sits in the container, so a former parent whose view does not hold
  // that container leaves it there.
  addChildViewController(child);
}

void BRVViewController::replaceView(QWidget* oldView, QWidget* newView) {
  // The controller's own view is refused as well, which guarantees that oldView has a parent
  // below.
  if (!isInside(oldView, view()) || oldView == view()) notInside("-[%s replaceView:withView:]");
  if (!newView) return;
  QWidget* parent = oldView->parentWidget();
  const QRect frame = oldView->geometry();
  const QSizePolicy policy = oldView->sizePolicy();
  if (QLayout* layout = parent->layout(); layout && layout->indexOf(oldView) >= 0) {
    // replaceWidget hands back the layout item of the old widget; deleting it leaves the widget
    // alone.
    delete layout->replaceWidget(oldView, newView);
  } else {
    newView->setParent(parent);
    newView->setGeometry(frame);
  }
  newView->setSizePolicy(policy);
  oldView->hide();
  // The old view ends up hidden and without a parent, but is not deleted.
  oldView->setParent(nullptr);
  newView->show();
}

void BRVViewController::replaceViewWithViewControllerView(QWidget* oldView, BRVViewController* controller) {
  if (!controller) return;
  replaceView(oldView, controller->view());
  addChildViewController(controller);
}

// A child has one parent at a time: it leaves a different one first, and adding it again to the
// same one makes no second entry.
void BRVViewController::addChildViewController(BRVViewController* child) {
  if (!child || child == this) return;
  if (child->parent_ && child->parent_ != this) child->removeFromParentViewController();
  if (std::find(children_.begin(), children_.end(), child) == children_.end()) children_.emplace_back(child);
  child->parent_ = this;
}

void BRVViewController::removeFromParentViewController() {
  if (!parent_) return;
  BRVViewController* parent = parent_;
  // Uses view_ rather than view(), so detaching never triggers a load.
  if (view_ && parent->view_ && parent->view_->isAncestorOf(view_)) {
    view_->hide();
    view_->setParent(nullptr);
  }
  auto& siblings = parent->children_;
  siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
  parent_ = nullptr;
}

void BRVViewController::removeChildViewControllerAtIndex(std::size_t index) {
  if (index >= children_.size()) return;
  // Copied out because the list entry is erased before the parent pointer is cleared.
  BRVViewController* child = children_[index];
  if (child && child->view_ && view_ && view_->isAncestorOf(child->view_)) {
    child->view_->hide();
    child->view_->setParent(nullptr);
  }
  children_.erase(children_.begin() + std::ptrdiff_t(index));
  if (child) child->parent_ = nullptr;
}

// Returns a separate list, so a caller can add or remove children while walking it.
std::vector<BRVViewController*> BRVViewController::childViewControllers() const {
  std::vector<BRVViewController*> list;
  for (const auto& child : children_)
    if (child) list.push_back(child);
  return list;
}

}  // namespace brv
