/*
 * Shows a short text in a popup that fits itself around its label. A builder registered at
 * start-up supplies the view, the controller fills in the text and measures the label, and the
 * resulting size goes to both the view and the popover that contains it.
 */
#include <brvtoolkit/TooltipPopover.h>

#include <QLabel>
#include <QVBoxLayout>

namespace brv {

namespace {

QWidget* buildTooltipPopoverView() {
  auto* root = new QWidget;
  root->resize(140, 37);
  auto* label = new QLabel(root);
  label->setObjectName(QStringLiteral("label"));
  label->setWordWrap(false);
  label->move(BRVTooltipPopoverViewController::kMargin, BRVTooltipPopoverViewController::kMargin);
  return root;
}

// Runs during static initialisation, so the builder is known before a controller created later
// asks for its view.
const bool tooltipPopoverTypeRegistered = [] {
  registerInterfaceFile(kToolkitBundle, BRVTooltipPopoverViewController::classNibName(), buildTooltipPopoverView);
  return true;
}();

}  // namespace

BRVPopover::BRVPopover(QWidget* parent) : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
}

void BRVPopover::setContentViewController(BRVViewController* controller) {
  // Checking isViewLoaded first avoids building the old controller's view just to take it out.
  if (content_ && content_->isViewLoaded()) layout()->removeWidget(content_->view());
  content_ = controller;
  if (controller) layout()->addWidget(controller->view());
}

void BRVPopover::setContentSize(const QSize& size) {
  contentSize_ = size;
  resize(size);
}

void BRVPopover::showRelativeToRect(const QRect& rect, QWidget* view) {
  // Centres the popover under the rectangle using its current width, so size it first. For a
  // rectangle at (100, 20) of 40 by 10 and a width of 140, the point is (119 - 70, 29 + 1) = (49,
  // 30) in the view's coordinates.
  if (view) move(view->mapToGlobal(QPoint(rect.center().x() - width() / 2, rect.bottom() + 1)));
  show();
}

BRVTooltipPopoverViewController* BRVTooltipPopoverViewController::viewController() {
  return new BRVTooltipPopoverViewController;
}

BRVTooltipPopoverViewController::BRVTooltipPopoverViewController()
    : BRVViewController(classNibName(), kToolkitBundle) {
  (void)tooltipPopoverTypeRegistered;
}

QLabel* BRVTooltipPopoverViewController::label() const { return outlet<QLabel>("label"); }

void BRVTooltipPopoverViewController::viewDidLoad() {
  BRVViewController::viewDidLoad();
  // Text set before the view existed was only stored, and reaches the label here.
  if (QLabel* l = label()) l->setText(tooltipString_);
  sizeViewToFitLabel();
}

void BRVTooltipPopoverViewController::setTooltipString(const QString& text) {
  // The very text already shown changes nothing; an equal copy is stored and refitted.
  if (text.constData() == tooltipString_.constData() && !text.isNull()) return;
  tooltipString_ = text;
  if (!isViewLoaded()) return;
  if (QLabel* l = label()) l->setText(text);
  sizeViewToFitLabel();
}

void BRVTooltipPopoverViewController::sizeViewToFitLabel() {
  if (!isViewLoaded()) return;
  QLabel* l = label();
  if (!l) return;
  // The label must take its new size before its width and height are read below.
  l->adjustSize();
  const QSize size(l->width() + 2 * kMargin, l->height() + 2 * kMargin);
  view()->resize(size);
  if (containingPopover_) containingPopover_->setContentSize(size);
}

}  // namespace brv
