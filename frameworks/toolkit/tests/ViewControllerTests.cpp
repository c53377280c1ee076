// The toolkit's view controller base: views from interface files, the resize hook, embedding
// child controllers and the errors for views outside the controller.
#include <brvtoolkit/ViewController.h>

#include "WidgetTestSupport.h"

#include <QLabel>

#include <gtest/gtest.h>

namespace brv {
namespace {

// Exposes the base class's protected hooks as a log of load calls and a count of resizes.
class Counting : public BRVViewController {
 public:
  using BRVViewController::BRVViewController;
  int resizes = 0;
  std::vector<std::string> calls;

 protected:
  void viewWillLoad() override { calls.push_back("will"); }
  void viewDidLoad() override { calls.push_back("did"); }
  void viewDidResize() override { ++resizes; }
};

class ViewControllerTest : public ::testing::Test {
 protected:
  void SetUp() override { test::application(); }
};

TEST_F(ViewControllerTest, ViewComesFromTheInterfaceFileOfItsBundle) {
  // The factory is stored under bundle and name together. It must be registered before view() is
  // first called, because that is when the controller looks it up.
  registerInterfaceFile("OtherBundle", "Pane", [] {
    auto* root = new QWidget;
    auto* label = new QLabel(QStringLiteral("from the other bundle"), root);
    label->setObjectName("title");
    return root;
  });
  Counting fromOther("Pane", "OtherBundle");
  // The call to view() does the loading, with one hook before it and one after.
  ASSERT_NE(fromOther.view()->findChild<QLabel*>("title"), nullptr);
  EXPECT_EQ(fromOther.calls, (std::vector<std::string>{"will", "did"}));
  EXPECT_TRUE(fromOther.isViewLoaded());

  Counting wrongBundle("Pane");  // the main bundle has no "Pane"
  // An unknown name still yields a usable view, only without the label.
  EXPECT_EQ(wrongBundle.view()->findChild<QLabel*>("title"), nullptr);
  EXPECT_EQ(BRVViewController().currentPage(), "");
}

TEST_F(ViewControllerTest, ResizeHookFollowsOnlyTheOwnView) {
  Counting controller;
  QWidget* v = controller.view();
  v->show();  // a hidden widget hears of its size only when shown
  auto* inner = new QWidget(v);
  // Showing the widget may already have counted, so the steps below are measured from here.
  const int shown = controller.resizes;
  v->resize(100, 50);
  EXPECT_EQ(controller.resizes, shown + 1);
  v->resize(120, 50);
  EXPECT_EQ(controller.resizes, shown + 2);
  // A child's resize must not count as the controller's own.
  inner->resize(10, 10);
  EXPECT_EQ(controller.resizes, shown + 2);
  auto* other = new QWidget;
  other->show();
  controller.setView(other);  // the old view is no longer watched
  v->resize(10, 10);
  EXPECT_EQ(controller.resizes, shown + 2);
  other->resize(30, 30);
  EXPECT_EQ(controller.resizes, shown + 3);
  // A move alone changes the frame too (it was not heard).
  other->move(other->pos() + QPoint(7, 3));
  EXPECT_EQ(controller.resizes, shown + 4);
  // The controller let go of this view when it was replaced, so the test deletes it, and `inner`
  // goes along as its child.
  delete v;
}

TEST_F(ViewControllerTest, ChildrenGoOnlyIntoViewsInsideTheController) {
  BRVViewController parent;
  BRVViewController child;
  QWidget elsewhere;
  auto* container = new QWidget(parent.view());
  // `elsewhere` is not under the parent's view, so the call must throw.
  try {
    parent.placeChildViewController(&child, &elsewhere);
    FAIL() << "no exception";
  } catch (const BRVInternalInconsistency& e) {
    EXPECT_STREQ(e.what(),
                 "View argument to -[BRVViewController placeChildViewController:inView:] must be a descendent of the "
                 "receiver's view.");
  }
  // The check comes before any change, so a refused child is not left half added.
  EXPECT_TRUE(parent.childViewControllers().empty());
  parent.placeChildViewController(nullptr, container);  // nothing, no exception
  EXPECT_TRUE(parent.childViewControllers().empty());

  container->resize(200, 100);
  parent.placeChildViewController(&child, container);
  EXPECT_EQ(child.view()->parentWidget(), container);
  EXPECT_EQ(parent.childViewControllers(), std::vector<BRVViewController*>{&child});
  EXPECT_EQ(child.parentViewController(), &parent);
  // Removal undoes both links, the one between the controllers and the one between the widgets,
  // and the child keeps its view.
  child.removeFromParentViewController();
  EXPECT_TRUE(parent.childViewControllers().empty());
  EXPECT_EQ(child.parentViewController(), nullptr);
  EXPECT_EQ(child.view()->parentWidget(), nullptr);
}

TEST_F(ViewControllerTest, ReplacedViewHandsOverItsFrame) {
  BRVViewController controller;
  auto* old = new QWidget(controller.view());
  old->setGeometry(10, 20, 30, 40);
  auto* replacement = new QWidget;
  // The new widget takes over the parent and frame of the old one, which is left without a parent
  // for the caller to delete.
  controller.replaceView(old, replacement);
  EXPECT_EQ(replacement->parentWidget(), controller.view());
  EXPECT_EQ(replacement->geometry(), QRect(10, 20, 30, 40));
  EXPECT_EQ(old->parentWidget(), nullptr);
  delete old;
  QWidget outside;
  // The rejected replacement is a child of `outside`, so it is freed with it although the call
  // throws.
  EXPECT_THROW(controller.replaceView(&outside, new QWidget(&outside)), BRVInternalInconsistency);
}

}  // namespace
}  // namespace brv
