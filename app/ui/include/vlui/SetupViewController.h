#pragma once

#include <vlui/ViewController.h>

#include <QPointer>

#include <functional>
#include <vector>

class QPropertyAnimation;

namespace vl::ui {

// The output setup assistant, laid over the whole content of the main window. For now it holds
// its frame only: it covers the container, hides what was there and gives it back on closing.
class VL_EXPORT VLSetupViewController : public VLViewController {
  Q_OBJECT
 public:
  static VLSetupViewController* viewController();
  ~VLSetupViewController() override;

  // Covers the container (following its size) and hides its other views. Nothing without one.
  void showInView(QWidget* container);
  // Shows the container's views again, fades out over 0.5 s, then leaves and calls onClose.
  void closeView();
  // Ends a running fade at once (tests never wait).
  void finishAnimations();

  // Called after the assistant has closed; its owner drops it here.
  std::function<void()> onClose;

 protected:
  QWidget* loadView() override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void didClose();
  QPointer<QWidget> container_;
  std::vector<QPointer<QWidget>> hidden_;
  QPointer<QPropertyAnimation> fade_;
  bool closing_ = false;
};

}  // namespace vl::ui
