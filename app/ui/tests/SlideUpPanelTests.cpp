// The application's panels: the strip's rounded buttons and layout, and the overlay that covers
// the window at once. Slides are brought to their end at once; nothing waits.
#include <vlui/Colors.h>
#include <vlui/Fonts.h>
#include <vlui/MainWindow.h>
#include <vlui/RoundedButton.h>
#include <vlui/SlideUpPanel.h>

#include "UiTestSupport.h"

#include <QFontMetricsF>
#include <QLabel>
#include <QTextBrowser>

#include <gtest/gtest.h>

namespace vl::ui {
namespace {

// Fixture for the panel tests: each test gets its own shown 700 by 500 window, and the literal
// sizes and positions below are worked out from it. A panel is built by one of the controller's
// factories, put into the window, and then read back through its view, fields and buttons.
class VLSlideUpPanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window.setCentralWidget(content);
    window.resize(700, 500);
    window.show();
  }
  // Running the slide to its end here lets a test read final geometry on the next line. A test
  // that checks whether an animation was started has to call presentInWindow itself.
  void present(const std::shared_ptr<VLSlideUpPanelViewController>& panel) {
    panel->presentInWindow(&window);
    window.finishAnimations();
  }
  // The application exists before the window.
  QApplication& app = test::application();
  VLWindow window;
  // Kept as a pointer so tests can check that the same widget is central again once the panels are
  // gone.
  QWidget* content = new QWidget;
};

// Buttons fill the strip from the right, and the last one added stands outermost: Later ends at
// 700 - 12 = 688, and Install ends 12 before Later begins. QRect::right() is the last column
// inside the rectangle, hence the + 1.
TEST_F(VLSlideUpPanelTest, InstallAndLaterStandAtTheRightWithTheFirstFocused) {
  auto panel = VLSlideUpPanelViewController::slideUpPanelViewControllerWithPrompt("Update?", nullptr);
  EXPECT_FALSE(panel->showsCloseButton());
  auto* install = qobject_cast<VLRoundedButton*>(panel->addButtonWithTitle("Install", {}));
  auto* later = qobject_cast<VLRoundedButton*>(panel->addButtonWithTitle("Later", {}));
  ASSERT_TRUE(install && later);
  present(panel);
  const int width = panel->view()->width();
  EXPECT_EQ(width, 700);
  EXPECT_FALSE(panel->closeButton()->isVisible());
  EXPECT_EQ(later->geometry().right() + 1, width - 12);
  EXPECT_EQ(install->geometry().right() + 1, later->x() - 12);
  // Centred in the 60-high strip: a button 36 high stands at y = 12.
  EXPECT_EQ(later->y(), (60 - later->height()) / 2);
  // The first button has the focus look: white, black title; the other the plain one.
  EXPECT_TRUE(install->hasFocus);
  EXPECT_EQ(install->appearance().fillColor, QColor(Qt::white));
  EXPECT_EQ(install->textColor(), QColor(Qt::black));
  // Read as a member of the button, not through QWidget's hasFocus() call.
  EXPECT_FALSE(later->hasFocus);
  EXPECT_EQ(later->appearance().fillColor, QColor(237, 237, 237));
  EXPECT_EQ(later->appearance().borderColor, VLColors::buttonBezelColor());
  EXPECT_EQ(later->textColor(), ColorConstructors::opaqueColorFromHex("3b6c82"));
  EXPECT_EQ(panel->backgroundColor(), ColorConstructors::opaqueColorFromHex("3b6c82"));
}

TEST_F(VLSlideUpPanelTest, ButtonsAreAtLeast120By36) {
  struct Case {
    QString title;
    QSizeF padding;
  };
  // A zero padding width stands for the default of 20, while a zero padding height adds nothing.
  // The long titles exceed the minimum width and the short ones fall back to it.
  const std::vector<Case> cases = {
      {"OK", {0, 0}},  // fits in far less than 60 points: 120 × 36
      {"Install the newest version of the application now", {0, 0}},
      {"Later", {30, 20}},
      {"Download and install the update in the background", {40, 0}},
  };
  auto panel = VLSlideUpPanelViewController::slideUpPanelViewController();
  for (const auto& c : cases) {
    auto* button = qobject_cast<VLRoundedButton*>(panel->addButtonWithTitle(c.title, c.padding, {}));
    ASSERT_NE(button, nullptr);
    const QFontMetricsF metrics(button->font());
    // Measured on the title the button shows, in the button's own font, so the expected width
    // follows the fonts of the machine.
    const double fitted = std::ceil(metrics.horizontalAdvance(button->shownTitle()));
    const double horizontal = c.padding.width() == 0 ? 20 : c.padding.width();
    // With the default padding, a title 60 wide needs 80 and gets 120, while one 130 wide gets
    // 150. The title is added to the message so that a failure names its case.
    EXPECT_EQ(button->width(), std::lround(std::max(120.0, fitted + horizontal))) << c.title.toStdString();
    EXPECT_EQ(button->height(), std::lround(std::max(36.0, std::ceil(metrics.height()) + c.padding.height())));
    EXPECT_EQ(button->font(), fontNamed("Jost-Medium", 14));
  }
  EXPECT_EQ(panel->buttons().front()->size(), QSize(120, 36));
}

TEST_F(VLSlideUpPanelTest, PromptsSitBelowTheMiddleAndWrapOnTwoLines) {
  auto panel = VLSlideUpPanelViewController::slideUpPanelViewControllerWithPrompt("Short prompt", nullptr);
  present(panel);
  QLabel* field = panel->promptTextField();
  const int th = QFontMetrics(field->font()).height();
  EXPECT_EQ(field->height(), th);
  EXPECT_EQ(field->y(), std::lround((60 - th) * 0.5 + 2));

  auto wrapped = VLSlideUpPanelViewController::slideUpPanelViewControllerWithPrompt(QString(), nullptr);
  // Doubled so that the text is too long for one line of the 662 points it is given.
  wrapped->setMultiLinePrompt(QString("A newer version of Velmora is available with better limiting, faster "
                                      "analysis and a dozen small repairs that users asked for.").repeated(2));
  present(wrapped);
  QTextBrowser* text = wrapped->multiLinePromptTextView();
  EXPECT_TRUE(text->isVisible());
  EXPECT_FALSE(wrapped->promptTextField()->isVisible());  // empty fields take no room
  const double lineHeight = QFontMetricsF(text->font()).lineSpacing();
  // The block is two lines high and centred 3 below the middle: with lines of 20 it starts at 30 -
  // 20 + 3 = 13 and is 40 high. toAlignedRect rounds outwards, so a fractional line height
  // enlarges the rectangle rather than cutting it.
  EXPECT_EQ(text->geometry(), QRectF(26, 30 - lineHeight + 3, 700 - 12 - 26, 2 * lineHeight).toAlignedRect());
}

TEST_F(VLSlideUpPanelTest, OverlayCoversAtOnceAndLeavesAfterItsTime) {
  int installs = 0;
  auto overlay = VLSlideUpPanelViewController::overlayPanelViewControllerWithMessage("Headline", "Click", nullptr);
  // The target captures the counter by reference, so the counter is declared before the overlay
  // and outlives it.
  overlay->setDownloadButtonTarget([&] { ++installs; });
  EXPECT_EQ(overlay->presentationStyle(), 2);
  EXPECT_FALSE(overlay->showsCloseButton());
  // Called directly instead of through present(), which would finish a slide and so hide that one
  // had begun.
  overlay->presentInWindow(&window);
  EXPECT_FALSE(window.isAnimating());  // no slide
  EXPECT_EQ(window.topSlideUpPanelControllers().size(), 1u);
  EXPECT_EQ(overlay->view()->geometry(), QRect(0, 0, 700, 500));
  EXPECT_EQ(content->geometry(), QRect(0, 0, 700, 500));  // the main view stays
  EXPECT_EQ(overlay->messageTextField()->text(), "Headline");
  EXPECT_EQ(overlay->promptTextField()->text(), "Click");
  EXPECT_FALSE(overlay->closeButton()->isVisible());
  EXPECT_TRUE(overlay->isVisible());
  auto* download = qobject_cast<VLRoundedButton*>(overlay->downloadButton());
  ASSERT_NE(download, nullptr);
  EXPECT_EQ(download->highlightedTextColor(), ColorConstructors::colorFromHex("3b6c82", 0.5));
  download->click();
  EXPECT_EQ(installs, 1);

  window.resize(900, 600);
  // Lets pending resize and layout events run before the overlay's new geometry is read.
  QCoreApplication::processEvents();
  EXPECT_EQ(overlay->view()->geometry(), QRect(0, 0, 900, 600));
  auto* block = overlay->view()->findChild<QWidget*>("overlayContent");
  // Both centres come from QRect's integer rounding; for the window it is (449, 299), since the
  // last column and row are 899 and 599.
  EXPECT_EQ(block->geometry().center(), QRect(0, 0, 900, 600).center());

  // Unlike presenting, dismissing is not immediate: the overlay stays visible until the animation
  // is finished, and only then is the content checked as the central widget again.
  overlay->dismiss();
  EXPECT_TRUE(window.isAnimating());  // it leaves after 0.4 s
  EXPECT_TRUE(overlay->isVisible());
  window.finishAnimations();
  EXPECT_FALSE(overlay->isVisible());
  EXPECT_EQ(window.centralWidget(), content);
  EXPECT_EQ(window.mainView(), nullptr);
}

TEST_F(VLSlideUpPanelTest, DismissingTheLastPanelRestoresTheMainView) {
  auto bottom = VLSlideUpPanelViewController::slideUpPanelViewControllerWithPrompt("Bottom", nullptr);
  auto top = VLSlideUpPanelViewController::slideUpPanelViewControllerWithPrompt("Top", nullptr);
  top->setPresentationStyle(VLSlideUpPanelViewController::kStyleTop);
  present(bottom);
  present(top);
  // Each strip takes 60 from its own edge, which leaves 500 - 120 = 380 for the content, starting
  // at y = 60.
  EXPECT_EQ(content->geometry(), QRect(0, 60, 700, 380));
  EXPECT_EQ(top->view()->geometry(), QRect(0, 0, 700, 60));
  EXPECT_EQ(bottom->view()->geometry(), QRect(0, 440, 700, 60));
  bottom->dismiss();
  window.finishAnimations();
  // Only the bottom strip's room is given back: the content still starts at 60 and now reaches the
  // window's lower edge.
  EXPECT_EQ(content->geometry(), QRect(0, 60, 700, 440));
  top->dismiss();
  window.finishAnimations();
  EXPECT_EQ(window.centralWidget(), content);
  EXPECT_EQ(content->geometry().size(), QSize(700, 500));
  EXPECT_FALSE(window.hasEncapsulatedMainView());
}

TEST_F(VLSlideUpPanelTest, CloseButtonShowsOnlyWhenAskedFor) {
  auto panel = VLSlideUpPanelViewController::slideUpPanelViewControllerWithPrompt("Closable", nullptr);
  panel->setShowsCloseButton(true);
  present(panel);
  EXPECT_TRUE(panel->closeButton()->isVisible());
  // Added after the panel is shown and measured at once, so adding a button must lay out the strip
  // again by itself. With the close button visible, the row ends 12 before it instead of 12 before
  // the window's edge.
  auto* button = panel->addButtonWithTitle("OK", {});
  EXPECT_EQ(button->geometry().right() + 1, panel->closeButton()->x() - 12);
  panel->closeButton()->click();
  // The click only starts the dismissal; the panel counts as hidden once the animation has ended.
  window.finishAnimations();
  EXPECT_FALSE(panel->isVisible());
}

}  // namespace
}  // namespace vl::ui
