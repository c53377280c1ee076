#pragma once

#include <vlplatform/Export.h>

#include <QMainWindow>
#include <QPointer>

#include <map>
#include <memory>
#include <vector>

class QAbstractAnimation;

// A window whose content makes room for panels that slide in at its bottom or top edge.
//
// The content view is the window's central widget. While a panel is shown the content is wrapped:
// a plain container becomes the central widget and holds the former content (the main view) and
// one child per panel, each newer panel above the older ones. Geometry is Qt's: origin at the
// top left, y growing downward; a bottom panel starts just below the container (y = height) and
// ends flush with its bottom edge, a top panel starts just above it (y = -h) and ends at y 0.
namespace brv {

// What the window needs of a panel: its view (whose height the window never changes) and where it
// shows. 0 is the bottom edge; any other value the top edge (a window that knows overlays treats
// its overlay style apart, see BRVWindow::isOverlay).
class VL_EXPORT BRVSlideUpPanelController {
 public:
  virtual ~BRVSlideUpPanelController();
  virtual QWidget* view() = 0;
  virtual long presentationStyle() const { return 0; }
};

using SlideUpPanelPtr = std::shared_ptr<BRVSlideUpPanelController>;

class VL_EXPORT BRVSlideUpPanelPresenter {
 public:
  virtual ~BRVSlideUpPanelPresenter();
  virtual void presentSlideUpPanelController(const SlideUpPanelPtr& panel) = 0;
  virtual void dismissSlideUpPanelController(const SlideUpPanelPtr& panel) = 0;
};

// Keys the toolkit's clients may use to name the window's main view and its panels.
VL_EXPORT extern const char* const BRVNSWindowMainViewKey;
VL_EXPORT extern const char* const BRVNSWindowSlideUpPanelControllersKey;

class VL_EXPORT BRVWindow : public QMainWindow, public BRVSlideUpPanelPresenter {
  Q_OBJECT
 public:
  // One slide lasts this long (milliseconds).
  static constexpr int kAnimationDuration = 400;

  explicit BRVWindow(QWidget* parent = nullptr);
  ~BRVWindow() override;

  void presentSlideUpPanelController(const SlideUpPanelPtr& panel) override;
  void dismissSlideUpPanelController(const SlideUpPanelPtr& panel) override;

  // The top panels followed by the bottom panels, each list oldest first.
  std::vector<SlideUpPanelPtr> slideUpPanelControllers() const;
  const std::vector<SlideUpPanelPtr>& topSlideUpPanelControllers() const { return top_; }
  const std::vector<SlideUpPanelPtr>& bottomSlideUpPanelControllers() const { return bottom_; }

  // While wrapped: the former content view; otherwise none.
  QWidget* mainView() const { return mainView_; }
  void setMainView(QWidget* view) { mainView_ = view; }
  bool hasEncapsulatedMainView() const { return hasEncapsulatedMainView_; }

  void encapsulateMainView();
  void deEncapsulateMainView();

  // Brings every running slide to its end at once, with its completion (tests and quitting).
  void finishAnimations();
  bool isAnimating() const;

 protected:
  // An overlay covers the whole content at once and is kept in the top list. The toolkit's own
  // window has none; the application's window names its overlay style.
  virtual bool isOverlay(const BRVSlideUpPanelController&) const { return false; }

 private:
  enum class Side { Bottom, Top };
  void run(QAbstractAnimation* animation);
  void layOutAfterPanels();
  QWidget* container() const;

  bool hasEncapsulatedMainView_ = false;
  std::vector<SlideUpPanelPtr> top_;
  std::vector<SlideUpPanelPtr> bottom_;
  QPointer<QWidget> mainView_;
  std::vector<QPointer<QAbstractAnimation>> running_;
  // Panels whose presentation is still sliding, with that slide.
  std::map<BRVSlideUpPanelController*, QPointer<QAbstractAnimation>> presenting_;
};

}  // namespace brv
