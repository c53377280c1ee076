/*
 * Slides panels in at the top or bottom edge of a main window, or lays them over its whole content
 * as overlays. The first panel moves the central widget into a plain container, and the last
 * dismissal moves it back out. Presenting and dismissing each build one animation group from the
 * current geometries, and the panel lists change when that group finishes, except that a presented
 * overlay is listed at once. The main view's final place is then worked out from the heights of
 * the listed panels. A slide still running is kept in a map by panel, so that a dismissal can
 * complete it first.
 */
#include <brvtoolkit/Window.h>

#include <QEasingCurve>
#include <QParallelAnimationGroup>
#include <QPauseAnimation>
#include <QPropertyAnimation>
#include <QResizeEvent>

#include <algorithm>

namespace brv {

const char* const BRVNSWindowMainViewKey = "BRVNSWindowMainViewKey";
const char* const BRVNSWindowSlideUpPanelControllersKey = "BRVNSWindowSlideUpPanelControllersKey";

BRVSlideUpPanelController::~BRVSlideUpPanelController() = default;
BRVSlideUpPanelPresenter::~BRVSlideUpPanelPresenter() = default;

namespace {

// How a child of the container follows the container's size.
enum Resizing { FillBoth = 0, WidthKeepBottom = 1, WidthKeepTop = 2 };
// A child without this property reads as 0, which is FillBoth.
constexpr const char* kResizing = "brvResizing";

// The plain view that holds the main view and the panels while panels are shown; its children
// follow its size by the rule each carries.
class PanelContainer : public QWidget {
 public:
  using QWidget::QWidget;
  // The size the children were last placed for.
  QSize laidOut;

 protected:
  // Changes are measured from laidOut, not from the event's old size; while laidOut is invalid, an
  // event only records the size. Going from 800x600 to 900x650 gives dw 100 and dh 50: a bottom
  // panel at y 500 moves to 550 and widens by 100, while a FillBoth child grows by both.
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    const QSize old = laidOut;
    laidOut = event->size();
    if (!old.isValid()) return;
    const int dw = event->size().width() - old.width();
    const int dh = event->size().height() - old.height();
    for (QObject* object : children()) {
      auto* child = qobject_cast<QWidget*>(object);
      if (!child || child->isWindow()) continue;
      QRect r = child->geometry();
      switch (child->property(kResizing).toInt()) {
        case FillBoth: r.setSize(r.size() + QSize(dw, dh)); break;
        case WidthKeepBottom: r = QRect(r.x(), r.y() + dh, r.width() + dw, r.height()); break;
        case WidthKeepTop: r.setWidth(r.width() + dw); break;
      }
      child->setGeometry(r);
    }
  }
};

void animate(QParallelAnimationGroup* group, QWidget* view, const QRect& to) {
  auto* slide = new QPropertyAnimation(view, "geometry", group);
  slide->setDuration(BRVWindow::kAnimationDuration);
  slide->setEasingCurve(QEasingCurve::InOutQuad);
  slide->setStartValue(view->geometry());
  slide->setEndValue(to);
  group->addAnimation(slide);
}

bool contains(const std::vector<SlideUpPanelPtr>& list, const SlideUpPanelPtr& panel) {
  return std::find(list.begin(), list.end(), panel) != list.end();
}

}  // namespace

BRVWindow::BRVWindow(QWidget* parent) : QMainWindow(parent) {}

BRVWindow::~BRVWindow() {
  // Stopping short of the end emits no finished signal, so the completions do not run on a window
  // that is being torn down.
  for (auto& animation : running_)
    if (animation) animation->stop();
  // The panels' views belong to their controllers, not to this window.
  for (const auto& panel : slideUpPanelControllers())
    if (QWidget* view = panel->view(); view && container() && container()->isAncestorOf(view)) {
      view->hide();
      // Qt deletes a widget's children with it, so a view left in the container would be destroyed
      // under its controller.
      view->setParent(nullptr);
    }
}

// Returns a copy, top panels first. A panel that is still sliding in is in neither list yet, so it
// is not included.
std::vector<SlideUpPanelPtr> BRVWindow::slideUpPanelControllers() const {
  std::vector<SlideUpPanelPtr> all(top_);
  all.insert(all.end(), bottom_.begin(), bottom_.end());
  return all;
}

QWidget* BRVWindow::container() const { return centralWidget(); }

void BRVWindow::encapsulateMainView() {
  if (hasEncapsulatedMainView_) return;
  // The widget is taken out first because setCentralWidget deletes the central widget it replaces.
  QWidget* view = takeCentralWidget();
  const QRect frame = view ? view->geometry() : rect();
  auto* wrapper = new PanelContainer;
  wrapper->setObjectName(QStringLiteral("BRVPanelContainer"));
  setCentralWidget(wrapper);
  wrapper->setGeometry(frame);
  // Recorded before show(), so a resize event delivered for this same size yields zero deltas and
  // leaves the children alone.
  wrapper->laidOut = frame.size();
  wrapper->show();
  if (view) {
    view->setParent(wrapper);
    view->setProperty(kResizing, int(FillBoth));
    view->setGeometry(QRect(QPoint(0, 0), frame.size()));
    view->show();
  }
  mainView_ = view;
  hasEncapsulatedMainView_ = true;
}

void BRVWindow::deEncapsulateMainView() {
  if (!hasEncapsulatedMainView_) return;
  QWidget* wrapper = takeCentralWidget();
  QWidget* view = mainView_;
  if (view) {
    // The view must leave the container before that is deleted, or it would go with it.
    // Reparenting also hides a widget, hence the show() below.
    view->setParent(nullptr);
    setCentralWidget(view);
    if (wrapper) view->setGeometry(wrapper->geometry());
    view->show();
  }
  if (wrapper) wrapper->deleteLater();
  mainView_ = nullptr;
  hasEncapsulatedMainView_ = false;
}

void BRVWindow::run(QAbstractAnimation* animation) {
  running_.erase(std::remove_if(running_.begin(), running_.end(), [](const auto& a) { return a.isNull(); }),
                 running_.end());
  running_.emplace_back(animation);
  animation->start(QAbstractAnimation::DeleteWhenStopped);
}

// Jumping a running group to its end stops it and emits finished at once, so the completions have
// already run when this returns.
void BRVWindow::finishAnimations() {
  // A completion may start nothing new, but copy: finishing removes entries.
  const auto animations = running_;
  for (const auto& animation : animations)
    if (animation && animation->state() != QAbstractAnimation::Stopped)
      animation->setCurrentTime(animation->totalDuration());
}

bool BRVWindow::isAnimating() const {
  // A stopped group lives on until its deferred deletion, so a non-null entry alone does not mean
  // that something moves.
  return std::any_of(running_.begin(), running_.end(),
                     [](const auto& a) { return a && a->state() != QAbstractAnimation::Stopped; });
}

// In a container 600 high with a top panel of 40 and bottom panels of 100 and 60, the main view
// gets y 40 and height 400. Overlays take no room, and panels taller than the container leave a
// height of 0, not a negative one.
void BRVWindow::layOutAfterPanels() {
  QWidget* main = mainView_;
  QWidget* wrapper = container();
  if (!main || !wrapper) return;
  int above = 0;
  int below = 0;
  for (const auto& panel : top_)
    if (!isOverlay(*panel)) above += panel->view()->height();
  for (const auto& panel : bottom_) below += panel->view()->height();
  main->setGeometry(0, above, wrapper->width(), std::max(0, wrapper->height() - above - below));
}

void BRVWindow::presentSlideUpPanelController(const SlideUpPanelPtr& panel) {
  if (!panel) return;
  QWidget* view = panel->view();
  if (!view || (centralWidget() && centralWidget()->isAncestorOf(view))) return;
  encapsulateMainView();
  QWidget* wrapper = container();
  QWidget* main = mainView_;
  if (!wrapper) return;

  if (isOverlay(*panel)) {
    top_.push_back(panel);
    view->setParent(wrapper);
    view->setProperty(kResizing, int(FillBoth));
    view->setGeometry(wrapper->rect());
    view->raise();
    view->show();
    return;
  }

  const bool bottom = panel->presentationStyle() == 0;
  const QRect m = main ? main->geometry() : wrapper->rect();
  const int h = view->height();
  const int height = wrapper->height();
  // With a container 600 high and a panel of 100, a bottom panel travels from y 600 to 500 and a
  // top panel from -100 to 0.
  const QRect target(0, bottom ? height - h : 0, m.width(), h);

  // Just off the edge, above every other child.
  view->setParent(wrapper);
  view->setProperty(kResizing, int(bottom ? WidthKeepBottom : WidthKeepTop));
  view->setGeometry(0, bottom ? height : -h, m.width(), h);
  view->raise();
  view->show();

  const QRect mainTarget = bottom ? m.adjusted(0, 0, 0, -h) : m.adjusted(0, h, 0, 0);
  auto* group = new QParallelAnimationGroup(this);
  // The newest panel takes the edge and pushes the earlier ones inward: a bottom panel at y 540
  // goes to 440 when one of height 100 arrives.
  for (const auto& shown : bottom ? bottom_ : top_) {
    QWidget* other = shown->view();
    animate(group, other, other->geometry().translated(0, bottom ? -h : h));
  }
  if (main) animate(group, main, mainTarget);
  animate(group, view, target);

  presenting_[panel.get()] = group;
  QPointer<QWidget> guardView(view);
  connect(group, &QAbstractAnimation::finished, this, [this, panel, bottom, guardView, width = m.width()] {
    // The panel has to be in its list before layOutAfterPanels() runs, or its height would not be
    // counted.
    presenting_.erase(panel.get());
    (bottom ? bottom_ : top_).push_back(panel);
    QWidget* wrapper = container();
    if (!guardView || !wrapper) return;
    const int h = guardView->height();
    // The container's height is read again here because the window may have been resized during
    // the slide.
    guardView->setGeometry(0, bottom ? wrapper->height() - h : 0, width, h);
    layOutAfterPanels();
  });
  run(group);
}

void BRVWindow::dismissSlideUpPanelController(const SlideUpPanelPtr& panel) {
  if (!panel) return;
  QWidget* wrapper = container();
  QWidget* view = panel->view();
  if (!view || !wrapper || !wrapper->isAncestorOf(view)) return;
  // A panel still sliding in joins its list first, so its dismissal finds it.
  if (const auto pending = presenting_.find(panel.get()); pending != presenting_.end()) {
    // This runs the presentation's completion synchronously, which lists the panel and removes its
    // map entry. The iterator is invalid from then on, so the erase below goes by key and does
    // nothing if the entry is gone.
    if (QAbstractAnimation* slide = pending->second)
      slide->setCurrentTime(slide->totalDuration());
    presenting_.erase(panel.get());
  }

  // Runs once the group has ended. The view is detached before the container can be given up,
  // since the container's deletion would take its children along.
  auto finish = [this, panel] {
    if (QWidget* view = panel->view()) {
      view->hide();
      view->setParent(nullptr);
    }
    for (auto* list : {&top_, &bottom_}) list->erase(std::remove(list->begin(), list->end(), panel), list->end());
    if (slideUpPanelControllers().empty())
      deEncapsulateMainView();
    else
      layOutAfterPanels();
  };

  auto* group = new QParallelAnimationGroup(this);
  if (contains(top_, panel) && isOverlay(*panel)) {
    // An overlay leaves after the usual time; the main view stays where it is.
    group->addAnimation(new QPauseAnimation(kAnimationDuration, group));
  } else {
    const bool bottom = contains(bottom_, panel);
    const int h = view->height();
    const QRect p = view->geometry();
    // The dismissed panel meets its own condition and moves too. With A (height 60) at y 440 and B
    // (height 100) at 500 in a container 600 high, dismissing B sends A to 540 and B to 600.
    // Dismissing A leaves B in place and moves A to 500, where it ends behind B, which was raised
    // later.
    for (const auto& shown : bottom ? bottom_ : top_) {
      QWidget* other = shown->view();
      const QRect r = other->geometry();
      // Bottom: panels whose lower edge is at or above the dismissed one's move down by h, so it
      // leaves past the edge and the farther ones close the gap. Top: the mirror image.
      if (bottom && r.bottom() <= p.bottom()) animate(group, other, r.translated(0, h));
      if (!bottom && r.top() >= p.top()) animate(group, other, r.translated(0, -h));
    }
    if (QWidget* main = mainView_) {
      const QRect m = main->geometry();
      animate(group, main, bottom ? m.adjusted(0, 0, 0, h) : m.adjusted(0, -h, 0, 0));
    }
  }
  connect(group, &QAbstractAnimation::finished, this, finish);
  run(group);
}

}  // namespace brv
