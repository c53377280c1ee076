// Panels sliding in at the window's edges: where they start, where they end and what the main
// view keeps. Every slide is brought to its end at once; nothing waits.
#include <brvtoolkit/Window.h>

#include "WidgetTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

namespace brv {
namespace {

struct Panel : BRVSlideUpPanelController {
  Panel(int height, long style) : style(style) {
    widget = std::make_unique<QWidget>();
    widget->resize(10, height);
  }
  QWidget* view() override { return widget.get(); }
  long presentationStyle() const override { return style; }
  std::unique_ptr<QWidget> widget;
  long style;
};

std::shared_ptr<Panel> panel(int height, long style = 0) { return std::make_shared<Panel>(height, style); }

class SlideUpWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::application();
    window_ = std::make_unique<BRVWindow>();
    content_ = new QWidget;
    window_->setCentralWidget(content_);
    window_->resize(400, 400);
    window_->show();
    QCoreApplication::processEvents();
    ASSERT_EQ(content_->geometry(), QRect(0, 0, 400, 400));
  }
  void present(const SlideUpPanelPtr& p) {
    window_->presentSlideUpPanelController(p);
    window_->finishAnimations();
  }
  void dismiss(const SlideUpPanelPtr& p) {
    window_->dismissSlideUpPanelController(p);
    window_->finishAnimations();
  }
  std::unique_ptr<BRVWindow> window_;
  QWidget* content_ = nullptr;
};

TEST_F(SlideUpWindowTest, BottomPanelSlidesUpFromBelowTheEdge) {
  auto p = panel(60);
  window_->presentSlideUpPanelController(p);
  EXPECT_TRUE(window_->hasEncapsulatedMainView());
  EXPECT_EQ(window_->mainView(), content_);
  EXPECT_NE(window_->centralWidget(), content_);
  EXPECT_EQ(p->widget->geometry(), QRect(0, 400, 400, 60));  // just below the bottom edge
  EXPECT_TRUE(window_->isAnimating());
  EXPECT_TRUE(window_->bottomSlideUpPanelControllers().empty());  // joins its list at the end
  window_->finishAnimations();
  EXPECT_FALSE(window_->isAnimating());
  EXPECT_EQ(p->widget->geometry(), QRect(0, 340, 400, 60));
  EXPECT_EQ(content_->geometry(), QRect(0, 0, 400, 340));
  ASSERT_EQ(window_->bottomSlideUpPanelControllers().size(), 1u);
  EXPECT_TRUE(window_->topSlideUpPanelControllers().empty());
}

TEST_F(SlideUpWindowTest, SecondBottomPanelPushesTheFirstUp) {
  auto first = panel(60);
  auto second = panel(40);
  present(first);
  present(second);
  EXPECT_EQ(first->widget->geometry(), QRect(0, 300, 400, 60));
  EXPECT_EQ(second->widget->geometry(), QRect(0, 360, 400, 40));
  EXPECT_EQ(content_->geometry(), QRect(0, 0, 400, 300));
  EXPECT_EQ(window_->bottomSlideUpPanelControllers(), (std::vector<SlideUpPanelPtr>{first, second}));
}

TEST_F(SlideUpWindowTest, TopPanelSlidesDownFromAboveTheEdge) {
  for (long style : {1L, 2L}) {  // the toolkit's window takes any style but 0 as the top
    auto p = panel(50, style);
    window_->presentSlideUpPanelController(p);
    EXPECT_EQ(p->widget->geometry(), QRect(0, -50, 400, 50));
    window_->finishAnimations();
    EXPECT_EQ(p->widget->geometry(), QRect(0, 0, 400, 50));
    EXPECT_EQ(content_->geometry(), QRect(0, 50, 400, 350));
    ASSERT_EQ(window_->topSlideUpPanelControllers().size(), 1u);
    dismiss(p);
    EXPECT_EQ(window_->centralWidget(), content_);
  }
}

TEST_F(SlideUpWindowTest, DismissingEitherOfTwoBottomPanels) {
  struct Case {
    bool nearerFirst;
    QRect remaining;  // the panel still shown after the first dismissal
    QRect main;
  } cases[] = {
      // The nearer one leaves below the edge; the farther one moves down into its place.
      {true, QRect(0, 340, 400, 60), QRect(0, 0, 400, 340)},
      // The farther one slides down behind the nearer one, which stays.
      {false, QRect(0, 360, 400, 40), QRect(0, 0, 400, 360)},
  };
  for (const auto& c : cases) {
    auto farther = panel(60);
    auto nearer = panel(40);
    present(farther);
    present(nearer);
    const auto gone = c.nearerFirst ? nearer : farther;
    const auto stays = c.nearerFirst ? farther : nearer;
    window_->dismissSlideUpPanelController(gone);
    window_->finishAnimations();
    EXPECT_EQ(stays->widget->geometry(), c.remaining);
    EXPECT_EQ(content_->geometry(), c.main);
    EXPECT_EQ(gone->widget->parentWidget(), nullptr);
    EXPECT_EQ(window_->bottomSlideUpPanelControllers(), std::vector<SlideUpPanelPtr>{stays});
    EXPECT_TRUE(window_->hasEncapsulatedMainView());

    // The last one leaves: the former content is the window's content again.
    dismiss(stays);
    EXPECT_FALSE(window_->hasEncapsulatedMainView());
    EXPECT_EQ(window_->mainView(), nullptr);
    EXPECT_EQ(window_->centralWidget(), content_);
    EXPECT_TRUE(window_->slideUpPanelControllers().empty());
    QCoreApplication::processEvents();
    EXPECT_EQ(content_->geometry(), QRect(0, 0, 400, 400));
  }
}

TEST_F(SlideUpWindowTest, PresentingTwiceOrDismissingAStrangerDoesNothing) {
  auto p = panel(60);
  window_->presentSlideUpPanelController(p);
  window_->presentSlideUpPanelController(p);  // still sliding
  window_->finishAnimations();
  present(p);
  EXPECT_EQ(window_->bottomSlideUpPanelControllers().size(), 1u);
  EXPECT_EQ(content_->geometry(), QRect(0, 0, 400, 340));

  auto stranger = panel(30);
  dismiss(stranger);
  EXPECT_EQ(window_->bottomSlideUpPanelControllers().size(), 1u);
  EXPECT_EQ(content_->geometry(), QRect(0, 0, 400, 340));
}

TEST_F(SlideUpWindowTest, DismissalDuringThePresentationEndsUnwrapped) {
  auto p = panel(60);
  window_->presentSlideUpPanelController(p);
  window_->dismissSlideUpPanelController(p);
  window_->finishAnimations();
  EXPECT_TRUE(window_->slideUpPanelControllers().empty());
  EXPECT_EQ(window_->centralWidget(), content_);
  EXPECT_EQ(p->widget->parentWidget(), nullptr);
}

TEST_F(SlideUpWindowTest, TopPanelsAreListedBeforeBottomPanelsAndFollowTheWindowSize) {
  auto bottom = panel(60, 0);
  auto top = panel(50, 1);
  present(bottom);
  present(top);
  EXPECT_EQ(window_->slideUpPanelControllers(), (std::vector<SlideUpPanelPtr>{top, bottom}));
  EXPECT_EQ(content_->geometry(), QRect(0, 50, 400, 290));

  window_->resize(500, 500);
  QCoreApplication::processEvents();
  EXPECT_EQ(bottom->widget->geometry(), QRect(0, 440, 500, 60));  // keeps its distance to the bottom
  EXPECT_EQ(top->widget->geometry(), QRect(0, 0, 500, 50));       // and to the top
  EXPECT_EQ(content_->geometry(), QRect(0, 50, 500, 390));
}

TEST(SlideUpWindowKeys, ExportedKeysHaveTheirNames) {
  EXPECT_STREQ(BRVNSWindowMainViewKey, "BRVNSWindowMainViewKey");
  EXPECT_STREQ(BRVNSWindowSlideUpPanelControllersKey, "BRVNSWindowSlideUpPanelControllersKey");
}

}  // namespace
}  // namespace brv
