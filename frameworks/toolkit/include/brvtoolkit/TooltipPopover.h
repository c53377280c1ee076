#pragma once

#include <brvtoolkit/ViewController.h>

#include <vlplatform/Export.h>

#include <QPointer>
#include <QString>
#include <QWidget>

class QLabel;

// A rich tool tip: a popover whose content is one text label, sized to the text plus a margin.
namespace brv {

// A small borderless window that holds a view controller's view next to a place on screen and
// closes when the user works outside it.
class VL_EXPORT BRVPopover : public QWidget {
  Q_OBJECT
 public:
  explicit BRVPopover(QWidget* parent = nullptr);
  BRVViewController* contentViewController() const { return content_; }
  void setContentViewController(BRVViewController* controller);
  QSize contentSize() const { return contentSize_; }
  void setContentSize(const QSize& size);
  // Shows the popover beside the rectangle of the view (view coordinates), below it.
  void showRelativeToRect(const QRect& rect, QWidget* view);

 private:
  QPointer<BRVViewController> content_;
  QSize contentSize_;
};

class VL_EXPORT BRVTooltipPopoverViewController : public BRVViewController {
  Q_OBJECT
 public:
  // The label's margin on every side.
  static constexpr int kMargin = 10;

  static QString classNibName() { return QStringLiteral("TooltipPopoverView"); }
  // A new controller with the class's interface file from the toolkit.
  static BRVTooltipPopoverViewController* viewController();
  BRVTooltipPopoverViewController();

  BRVPopover* containingPopover() const { return containingPopover_; }
  void setContainingPopover(BRVPopover* popover) { containingPopover_ = popover; }
  QString tooltipString() const { return tooltipString_; }
  // A new text (not the very one stored) goes to the label and refits the view.
  void setTooltipString(const QString& text);
  QLabel* label() const;
  // The view and the popover's content take the label's fitted size plus the margins.
  void sizeViewToFitLabel();

 protected:
  void viewDidLoad() override;

 private:
  QPointer<BRVPopover> containingPopover_;
  QString tooltipString_;
};

}  // namespace brv
