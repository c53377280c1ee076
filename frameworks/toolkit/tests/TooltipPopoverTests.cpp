// The tooltip popover: the view and the popover take the label's size plus 20 points.
#include <brvtoolkit/TooltipPopover.h>

#include "WidgetTestSupport.h"

#include <QLabel>

#include <gtest/gtest.h>

#include <memory>

namespace brv {
namespace {

class TooltipPopoverTest : public ::testing::Test {
 protected:
  void SetUp() override { test::application(); }
};

TEST_F(TooltipPopoverTest, ViewAndPopoverFitTheLabelPlusMargins) {
  // The factory returns a plain pointer that the caller owns.
  std::unique_ptr<BRVTooltipPopoverViewController> controller(BRVTooltipPopoverViewController::viewController());
  BRVPopover popover;
  controller->setContainingPopover(&popover);
  controller->setTooltipString(QStringLiteral("Peaks repaired in this file"));
  EXPECT_FALSE(controller->isViewLoaded());  // stored only
  // Showing the controller in the popover loads its view. Only then does the stored text reach the
  // label and set both sizes.
  popover.setContentViewController(controller.get());
  QLabel* label = controller->label();
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->text(), "Peaks repaired in this file");
  const QSize fitted = label->sizeHint();
  EXPECT_EQ(controller->view()->size(), fitted + QSize(20, 20));
  EXPECT_EQ(popover.contentSize(), fitted + QSize(20, 20));

  // A label that fits its text in 120 by 17 gives 140 by 37.
  label->setFixedSize(120, 17);
  // Changing the label directly does not refit anything by itself, so the test asks for it.
  controller->sizeViewToFitLabel();
  EXPECT_EQ(controller->view()->size(), QSize(140, 37));
  EXPECT_EQ(popover.contentSize(), QSize(140, 37));
}

// The setter compares the string's shared data, not its characters. QString copies share one
// buffer, so handing back tooltipString() counts as no change, while fromLatin1 builds a new
// buffer with equal text and is applied.
TEST_F(TooltipPopoverTest, OnlyANewTextObjectRefits) {
  std::unique_ptr<BRVTooltipPopoverViewController> controller(BRVTooltipPopoverViewController::viewController());
  const QString text = QStringLiteral("Loudness");
  controller->setTooltipString(text);
  controller->view();
  QLabel* label = controller->label();
  // A marker that survives only if the setter leaves the label alone.
  label->setText("changed elsewhere");
  controller->setTooltipString(controller->tooltipString());  // the very same text: nothing
  EXPECT_EQ(label->text(), "changed elsewhere");
  controller->setTooltipString(QString::fromLatin1("Loudness"));  // equal but distinct
  EXPECT_EQ(label->text(), "Loudness");
  controller->setTooltipString(QStringLiteral("A much longer tool tip text"));
  // The new text widens the view without a separate call to refit it.
  EXPECT_EQ(controller->view()->width(), label->sizeHint().width() + 20);
}

}  // namespace
}  // namespace brv
