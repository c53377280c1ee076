#pragma once

#include <brvtoolkit/ViewController.h>
#include <vlplatform/Export.h>

#include <QColor>
#include <QObject>
#include <QWidget>

#include <functional>
#include <vector>

namespace vl::ui {

// The base of the application's view controllers: the toolkit's controller (view, loading
// hooks, resize hook, child controllers) under the application's name. Its children and parent
// are given as application controllers; its error texts name this class.
class VL_EXPORT VLViewController : public brv::BRVViewController {
  Q_OBJECT
 public:
  explicit VLViewController(QObject* parent = nullptr);
  ~VLViewController() override;

  // The child controllers that are application controllers, in the order they were added.
  std::vector<VLViewController*> childViewControllers() const;
  VLViewController* parentViewController() const;

 protected:
  const char* className() const override { return "VLViewController"; }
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
