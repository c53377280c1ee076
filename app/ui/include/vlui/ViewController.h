#pragma once

#include <vlplatform/Export.h>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

namespace vl::ui {

// The base of the application's view controllers: a view, loading hooks, a resize hook and its
// own list of child controllers (a child's view lives inside its parent's view).
class VL_EXPORT VLViewController : public QObject {
  Q_OBJECT
 public:
  explicit VLViewController(QObject* parent = nullptr);
  ~VLViewController() override;

  // The view, loaded on first use (viewWillLoad, loadView, viewDidLoad).
  QWidget* view();
  bool isViewLoaded() const { return viewLoaded_; }
  void setView(QWidget* view);

  // Puts the child's view into the container (the controller's view or a view inside it),
  // filling it, and adopts the child. Throws std::logic_error when the container lies outside.
  void placeChildViewController(VLViewController* child, QWidget* container);
  // Swaps a view inside the controller's view for another that takes its place and size.
  void replaceView(QWidget* oldView, QWidget* newView);
  void replaceViewWithViewControllerView(QWidget* oldView, VLViewController* controller);

  void addChildViewController(VLViewController* child);
  void removeFromParentViewController();
  void removeChildViewControllerAtIndex(std::size_t index);
  std::vector<VLViewController*> childViewControllers() const;
  VLViewController* parentViewController() const { return parent_; }

  // The name analytics uses for the page; none here.
  virtual QString currentPage() const { return {}; }

 protected:
  // Makes the view; a plain widget unless overridden.
  virtual QWidget* loadView();
  virtual void viewWillLoad() {}
  virtual void viewDidLoad() {}
  virtual void viewDidResize() {}
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<QWidget> view_;
  bool viewLoaded_ = false;
  std::vector<QPointer<VLViewController>> children_;
  VLViewController* parent_ = nullptr;
};

// A translucent plate that acts like a button: white at 10 % opacity, 8 % while pressed with
// the pointer inside; releasing inside sends the action.
class VL_EXPORT VLActionPanel : public QWidget {
  Q_OBJECT
 public:
  explicit VLActionPanel(QWidget* parent = nullptr);
  std::function<void(VLActionPanel&)> action;
  double backgroundOpacity() const { return opacity_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void setOpacity(double opacity);
  double opacity_ = 0.10;
  bool tracking_ = false;
};

// The navigation strip behind the panel buttons: white at 6 % opacity.
class VL_EXPORT VLNavigationView : public QWidget {
  Q_OBJECT
 public:
  explicit VLNavigationView(QWidget* parent = nullptr);
  QColor backgroundColor() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace vl::ui
