#pragma once

#include <vlplatform/Export.h>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <stdexcept>
#include <vector>

// The base of the toolkit's view controllers: a view made from the interface file the class
// names, a resize hook, helpers that embed a child controller's view, and child bookkeeping.
namespace brv {

// Interface files. A controller's view is built by the builder registered under its bundle and
// interface name: the toolkit registers its own files in its bundle, the application its files
// in the main bundle. The builder makes the widget tree and names the outlets (object names).
using InterfaceBuilder = std::function<QWidget*()>;
inline constexpr const char* kToolkitBundle = "BRVToolkit";
inline constexpr const char* kMainBundle = "main";
VL_EXPORT void registerInterfaceFile(const QString& bundle, const QString& name, InterfaceBuilder builder);
VL_EXPORT bool hasInterfaceFile(const QString& bundle, const QString& name);
// A new widget tree from the named file, or nullptr when the bundle has no such file.
VL_EXPORT QWidget* loadInterfaceFile(const QString& bundle, const QString& name);

// Raised when a view argument lies outside the controller's view.
class VL_EXPORT BRVInternalInconsistency : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

class VL_EXPORT BRVViewController : public QObject {
  Q_OBJECT
 public:
  // The interface file the view is made from and the bundle that holds it (by default the
  // application's main bundle); the base names none (a plain view).
  explicit BRVViewController(const QString& nibName = {}, const QString& nibBundle = kMainBundle,
                             QObject* parent = nullptr);
  ~BRVViewController() override;

  virtual QString nibName() const { return nibName_; }
  virtual QString nibBundle() const { return nibBundle_; }

  // The view, loaded on first use (viewWillLoad, loadView, viewDidLoad).
  QWidget* view();
  bool isViewLoaded() const { return viewLoaded_; }
  // Sets the view and watches its frame: every change of its size or place calls viewDidResize.
  // (Qt keeps no per-controller restorable state: what the window restores — its frame, the
  // panel shown — the application delegate saves and restores itself, so there is no state
  // coder to hand down to child controllers.)
  void setView(QWidget* view);

  // Puts the child's view into the container (the controller's view or a view inside it),
  // filling it, and adopts the child. Nothing when either is missing; raises
  // BRVInternalInconsistency when the container lies outside.
  void placeChildViewController(BRVViewController* child, QWidget* container);
  // Swaps a view inside the controller's view for another that takes its frame.
  void replaceView(QWidget* oldView, QWidget* newView);
  void replaceViewWithViewControllerView(QWidget* oldView, BRVViewController* controller);

  void addChildViewController(BRVViewController* child);
  void removeFromParentViewController();
  void removeChildViewControllerAtIndex(std::size_t index);
  std::vector<BRVViewController*> childViewControllers() const;
  BRVViewController* parentViewController() const { return parent_; }

  // The page the controller shows, for analytics; none here.
  virtual QString currentPage() const { return {}; }

 protected:
  // Makes the view: the interface file's tree, or a plain view when there is none.
  virtual QWidget* loadView();
  virtual void viewWillLoad() {}
  virtual void viewDidLoad() {}
  // Called whenever the size of the controller's view changes.
  virtual void viewDidResize() {}
  // The class name the exception texts carry.
  virtual const char* className() const { return "BRVViewController"; }
  bool eventFilter(QObject* watched, QEvent* event) override;

  // The widget of the view tree with that object name (an outlet), or nullptr.
  template <typename T>
  T* outlet(const char* name) const {
    if (!view_) return nullptr;
    if (view_->objectName() == QLatin1String(name)) return qobject_cast<T*>(view_.data());
    return view_->findChild<T*>(QLatin1String(name));
  }

 private:
  [[noreturn]] void notInside(const char* method) const;
  QString nibName_;
  QString nibBundle_;
  QPointer<QWidget> view_;
  bool viewLoaded_ = false;
  bool loading_ = false;
  std::vector<QPointer<BRVViewController>> children_;
  BRVViewController* parent_ = nullptr;
};

}  // namespace brv
