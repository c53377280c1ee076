// The toolkit's slide-up panel: button sizes, the row at the right end, the prompts, links and
// the close button, in a window whose slides are brought to their end at once.
#include <brvtoolkit/SlideUpPanel.h>

#include "WidgetTestSupport.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QPointer>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QTextBrowser>

#include <gtest/gtest.h>

namespace brv {
namespace {

// A button whose fitted size is whatever the test says.
class SizedButton : public QAbstractButton {
 public:
  // The button comes without a parent, and the size given here is the only thing a case varies.
  explicit SizedButton(QSize fitted) : fitted_(fitted) {}
  // The expected sizes in the tests start from this hint, so no font or style can shift their
  // numbers.
  QSize sizeHint() const override { return fitted_; }

 protected:
  // QAbstractButton leaves this pure virtual, so a body is needed to create the class. It can stay
  // empty because the tests read geometry and text, not pixels.
  void paintEvent(QPaintEvent*) override {}

 private:
  QSize fitted_;
};

// Stands in for the panel's owner. It supplies buttons for the titles listed in `sizes` and keeps
// a record of the links and dismissals it hears of, which the tests read afterwards.
struct RecordingDelegate : BRVSlideUpPanelViewControllerDelegate {
  std::map<QString, QSize> sizes;  // titles the delegate makes buttons for, with their fitted size
  bool takesLinks = false;
  std::vector<QUrl> links;
  int dismissedByUser = 0;
  // Null means "no button of mine", and the panel then builds its own, as the "OK" button in the
  // size test shows. A title must be in `sizes` before the panel is asked to add it.
  QAbstractButton* buttonForTitle(const QString& title) override {
    const auto it = sizes.find(title);
    return it == sizes.end() ? nullptr : new SizedButton(it->second);
  }
  void slideUpPanelControllerWasDismissedByUser(BRVSlideUpPanelViewController&) override { ++dismissedByUser; }
  // A refused link is not recorded either, so `links` holds just those for which this returned
  // true.
  bool slideUpPanelControllerLinkWasClicked(BRVSlideUpPanelViewController&, const QUrl& link) override {
    if (!takesLinks) return false;
    links.push_back(link);
    return true;
  }
};

// googletest builds a new fixture for each test, so the delegate starts empty every time. As a
// member it also outlives the panels that are local to a test body and point to it.
class SlideUpPanelTest : public ::testing::Test {
 protected:
  void SetUp() override { test::application(); }
  // A loaded panel whose view is `width` wide.
  std::shared_ptr<BRVSlideUpPanelViewController> panel(int width, BRVSlideUpPanelViewControllerDelegate* delegate = nullptr) {
    // The null prompt keeps the default text out, so a row test starts with nothing at the left.
    auto p = BRVSlideUpPanelViewController::slideUpPanelViewControllerWithPrompt(QString(), delegate);
    p->view()->show();  // a hidden view hears of its new size only when shown
    // The vertical numbers in the tests rest on this height of 60, whose middle is 30.
    p->view()->resize(width, 60);
    return p;
  }
  RecordingDelegate delegate;
};

TEST_F(SlideUpPanelTest, DefaultPanelAsksNothingAndShowsTheDefaultPrompt) {
  auto p = BRVSlideUpPanelViewController::slideUpPanelViewController();
  EXPECT_EQ(p->prompt(), "Default Prompt");
  EXPECT_EQ(p->delegate(), nullptr);
  EXPECT_EQ(p->presentationStyle(), 0);
  EXPECT_TRUE(p->showsCloseButton());
  // The prompt can be read before there is a view. The first call of view() loads it and copies
  // the stored prompt into the text field.
  EXPECT_FALSE(p->viewHasBeenLoaded());
  p->view();
  EXPECT_TRUE(p->viewHasBeenLoaded());
  EXPECT_EQ(p->promptTextField()->text(), "Default Prompt");
  EXPECT_FALSE(p->textViewClickedOnLink(QUrl("https://example.com/")));  // nobody to take it
}

// Each side is the fitted size plus the padding, raised to the minimum where it falls short. For
// 90 by 22 with padding 20 by 10 that is 110 by 32, and the height then becomes 39.
TEST_F(SlideUpPanelTest, ButtonsAreAtLeast80By39AndGrowByTheirPadding) {
  struct Case {
    QSize fitted;
    QSizeF padding;
    QSize expected;
  };
  const std::vector<Case> cases = {
      {{30, 20}, {0, 0}, {80, 39}},     // a short word
      {{90, 22}, {20, 10}, {110, 39}},  // width from the padding, height from the minimum
      {{70, 30}, {0, 12}, {80, 42}},
      {{150, 25}, {0, 0}, {150, 39}},
  };
  auto p = panel(600, &delegate);
  for (const auto& c : cases) {
    // The title is made from the fitted size, so each case has its own key in the delegate's map.
    const QString title = QStringLiteral("%1x%2").arg(c.fitted.width()).arg(c.fitted.height());
    delegate.sizes[title] = c.fitted;
    QAbstractButton* b = p->addButtonWithTitle(title, c.padding, {});
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->size(), c.expected) << title.toStdString();
    EXPECT_EQ(b->text(), title);
  }
  // Without the delegate's button the panel makes its own, at least as large.
  QAbstractButton* own = p->addButtonWithTitle(QStringLiteral("OK"), {});
  EXPECT_GE(own->width(), 80);
  EXPECT_GE(own->height(), 39);
}

// Buttons run left to right in the order they were added, and the row is anchored at its right end
// with gaps of 12. The close button is at 500, so B, 100 wide, covers 388 to 488, and A, 80 wide,
// covers 296 to 376.
TEST_F(SlideUpPanelTest, TheRowEndsAtTheCloseButtonOrTheRightEdge) {
  delegate.sizes = {{"A", {80, 20}}, {"B", {100, 20}}};
  auto p = panel(536, &delegate);
  // The positions below are all counted from here, so the test stops if this one is off.
  ASSERT_EQ(p->closeButton()->x(), 500);
  QAbstractButton* a = p->addButtonWithTitle("A", {});
  QAbstractButton* b = p->addButtonWithTitle("B", {});
  EXPECT_EQ(b->x(), 388);
  EXPECT_EQ(b->x() + b->width(), 488);
  EXPECT_EQ(a->x(), 296);
  EXPECT_EQ(a->x() + a->width(), 376);
  EXPECT_EQ(a->y(), (60 - 39) / 2 + 1);  // vertically centred (10.5 rounds up)

  auto wide = panel(600, &delegate);
  wide->setShowsCloseButton(false);
  QAbstractButton* only = wide->addButtonWithTitle("B", {});
  // With no close button the panel's edge takes its place: 600 - 12 = 588.
  EXPECT_EQ(only->x() + only->width(), 588);

  // A wider panel keeps the close button at its distance from the edge and the row with it.
  p->view()->resize(636, 60);
  // The panel grew by 100, so the close button moves from 500 to 600 and the row's end from 488 to
  // 588. No layoutButtons() call is needed, since the resize itself lays out the row.
  EXPECT_EQ(p->closeButton()->x(), 600);
  EXPECT_EQ(b->x() + b->width(), 588);
}

// Removal changes the list at once but moves nothing. C covers 398 to 488, B 286 to 386 and A 194
// to 274. After B goes, A stays at 194 until layoutButtons() closes the gap and puts it at 306 to
// 386.
TEST_F(SlideUpPanelTest, RemovedButtonsLeaveTheOthersUntilTheNextLayout) {
  delegate.sizes = {{"A", {80, 20}}, {"B", {100, 20}}, {"C", {90, 20}}};
  auto p = panel(536, &delegate);
  QSignalSpy changes(p.get(), &BRVSlideUpPanelViewController::buttonsChanged);
  QAbstractButton* a = p->addButtonWithTitle("A", {});
  p->addButtonWithTitle("B", {});
  QAbstractButton* c = p->addButtonWithTitle("C", {});
  const QRect before = a->geometry();
  p->removeButtonWithTitle("B");
  EXPECT_EQ(p->buttons(), (std::vector<QAbstractButton*>{a, c}));
  EXPECT_EQ(a->geometry(), before);
  p->layoutButtons();
  EXPECT_EQ(a->x() + a->width(), c->x() - 12);
  // Three additions and one removal make four; the explicit layout sends no signal.
  EXPECT_EQ(changes.count(), 4);
  p->removeAllButtons();
  EXPECT_TRUE(p->buttons().empty());
}

// A removed button was destroyed on the next turn, under the caller that still held it.
TEST_F(SlideUpPanelTest, ARemovedButtonLivesOnToBeAddedAgainAndGoesWithThePanel) {
  // QPointer turns null when its object is destroyed, so the test can ask whether the button lives
  // without touching freed memory.
  QPointer<QAbstractButton> a;
  {
    auto p = panel(536, &delegate);
    a = p->addButtonWithTitle("A", {});
    p->removeButton(a);
    // Runs any pending deleteLater() now. A removal that only postponed the destruction would be
    // caught by the next line.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(a);
    EXPECT_TRUE(p->buttons().empty());
    // Without a parent widget Qt's object tree no longer deletes the button, so the panel has to
    // keep hold of it.
    EXPECT_FALSE(a->parentWidget());
    p->addButton(a);
    EXPECT_EQ(p->buttons(), std::vector<QAbstractButton*>{a.data()});
    // Taken out once more, so that the end of the block tests a button that is no longer in the
    // view.
    p->removeButton(a);
  }
  EXPECT_FALSE(a) << "the panel's own button goes with it";
}

// The prompt keeps to one line if its measured width fits between the left inset of 26 and the
// right gap of 12; otherwise it takes the whole available width and two lines. If the text
// measured 400, a width of 600 would leave 562 and give one line, while 280 would leave 242 and
// give two.
TEST_F(SlideUpPanelTest, MultiLinePromptTakesOneOrTwoLines) {
  struct Case {
    int width;
    bool oneLine;
  };
  const QString text = QStringLiteral("A newer version is available with faster analysis and better limiting.");
  // The measurement matches the panel's only while the prompt is set in the application font.
  const QFontMetricsF metrics(QApplication::font());
  // The huge rectangle keeps the text from wrapping, so this is its full single-line width, with
  // 12 added.
  const double measured = metrics.boundingRect(QRectF(0, 0, 1e6, 1e6), Qt::AlignLeft | Qt::AlignTop, text).width() + 12;
  const double th = metrics.lineSpacing();
  for (const auto& c : std::vector<Case>{{int(measured) + 200, true}, {int(measured) / 2 + 80, false}}) {
    auto p = panel(c.width);
    p->setShowsCloseButton(false);
    p->setMultiLinePrompt(text);
    p->layoutButtons();
    const QRect frame = p->multiLinePromptTextView()->geometry();
    const double available = c.width - 12 - 26;
    // Both frames are centred on the panel's middle and shifted down by 3. With a line spacing of
    // 16 one line starts at 30 - 8 + 3 = 25, and two lines start at 30 - 16 + 3 = 17 and are 32
    // high.
    const QRectF expected = c.oneLine ? QRectF(26, 30 - 0.5 * th + 3, measured, th)
                                      : QRectF(26, 30 - th + 3, available, 2 * th);
    // Widget geometry is in whole pixels, so the expected frame is widened outward to the smallest
    // integer rectangle that holds it.
    EXPECT_EQ(frame, expected.toAlignedRect()) << c.width;
    EXPECT_EQ(p->multiLinePromptTextView()->toPlainText(), text);
  }
}

TEST_F(SlideUpPanelTest, AuxiliaryViewSitsBetweenPromptAndButtonsOnlyWithAPrompt) {
  delegate.sizes = {{"A", {80, 20}}};
  auto p = panel(600, &delegate);
  p->setShowsCloseButton(false);
  p->addButtonWithTitle("A", {});  // 496..576
  auto* aux = new QWidget;
  // An odd little frame that no layout would produce, so it shows whether the panel has touched
  // it.
  aux->setGeometry(1, 2, 3, 4);
  p->setAuxillaryView(aux);
  EXPECT_EQ(aux->parentWidget(), p->view());
  EXPECT_EQ(aux->geometry(), QRect(1, 2, 3, 4));  // no prompt: no frame

  p->setPrompt(QStringLiteral("Share"));
  p->layoutButtons();
  QLabel* field = p->promptTextField();
  const int promptWidth = field->sizeHint().width() + 20;
  // The view fills the space left over at full height. Its left edge is 24 plus the prompt's
  // width; its right limit of 496 is 600 less the edge gap of 12, the 80 wide button and another
  // gap of 12.
  EXPECT_EQ(aux->geometry(), QRect(24 + promptWidth, 0, 496 - (24 + promptWidth), 60));
  // The second limit works out as promptWidth less the field's own x, which keeps the text from
  // running into the auxiliary view.
  EXPECT_EQ(field->width(), std::min(promptWidth, 24 + promptWidth - 12 - 12 - field->x()));

  // A panel too narrow for the auxiliary view gives it no width rather than a negative one.
  p->view()->resize(150, 60);
  // At 150 the right limit is 150 - 12 - 80 - 12 = 46, while the left edge is 44 plus the width of
  // the word, so the difference is negative and is held at 0.
  EXPECT_EQ(aux->width(), 0);

  // Clearing the view hands it back without a parent, and the test must then delete it.
  p->setAuxillaryView(nullptr);
  EXPECT_EQ(aux->parentWidget(), nullptr);
  delete aux;
}

// The setter compares with the string it stored, not with what the field shows. Changing the field
// behind its back makes a needless write visible.
TEST_F(SlideUpPanelTest, PromptSetterStoresOnlyChanges) {
  auto p = BRVSlideUpPanelViewController::slideUpPanelViewControllerWithPrompt(QString(), nullptr);
  p->view();
  EXPECT_EQ(p->promptTextField()->text(), "");
  p->setPrompt("Ready");
  p->promptTextField()->setText("changed elsewhere");
  p->setPrompt("Ready");  // the text already stored: nothing happens
  EXPECT_EQ(p->promptTextField()->text(), "changed elsewhere");
  p->setPrompt("Again");
  EXPECT_EQ(p->promptTextField()->text(), "Again");
}

TEST_F(SlideUpPanelTest, ColoursWaitForTheViewAndReadBackFromTheControls) {
  auto p = BRVSlideUpPanelViewController::slideUpPanelViewController();
  // With no colour stored and no view to ask, the getter returns an invalid colour.
  EXPECT_FALSE(p->backgroundColor().isValid());
  // Both colours are set before the view exists, so the panel has to keep them and apply them when
  // it loads.
  p->setBackgroundColor(Qt::red);
  p->setTextColor(Qt::blue);
  p->view();
  EXPECT_EQ(p->box()->fillColor(), QColor(Qt::red));
  EXPECT_EQ(p->promptTextField()->palette().color(QPalette::WindowText), QColor(Qt::blue));
  auto q = BRVSlideUpPanelViewController::slideUpPanelViewController();
  q->view();
  q->box()->setFillColor(Qt::green);
  EXPECT_EQ(q->backgroundColor(), QColor(Qt::green));  // none stored: the box's
}

TEST_F(SlideUpPanelTest, LinksGoToTheDelegateWhenItTakesThem) {
  auto p = BRVSlideUpPanelViewController::slideUpPanelViewControllerWithPrompt(QString(), &delegate);
  p->setMultiLinePrompt(QStringLiteral("Read the release notes first."));
  // The link is attached to the words given as the second argument. Words that are not in the
  // prompt leave the text as it was, so their address never reaches the HTML.
  p->addLinkToURL(QUrl("https://example.com/notes"), QStringLiteral("release notes"));
  p->addLinkToURL(QUrl("https://example.com/none"), QStringLiteral("not there"));
  const QString html = p->multiLinePromptTextView()->toHtml();
  EXPECT_TRUE(html.contains("https://example.com/notes"));
  EXPECT_FALSE(html.contains("https://example.com/none"));
  // The delegate still refuses links here and records nothing, which is why exactly one link is
  // expected at the end.
  EXPECT_FALSE(p->textViewClickedOnLink(QUrl("https://example.com/notes")));
  delegate.takesLinks = true;
  EXPECT_TRUE(p->textViewClickedOnLink(QUrl("https://example.com/notes")));
  EXPECT_EQ(delegate.links, std::vector<QUrl>{QUrl("https://example.com/notes")});
}

TEST_F(SlideUpPanelTest, CloseButtonDismissesFromTheWindowAndTellsTheDelegate) {
  BRVWindow window;
  auto* content = new QWidget;
  window.setCentralWidget(content);
  window.resize(500, 400);
  window.show();
  auto p = BRVSlideUpPanelViewController::slideUpPanelViewControllerWithPrompt(QStringLiteral("Hello"), &delegate);
  p->presentInWindow(&window);
  // Slides run over time. Without this the frame would be read in the middle of the movement.
  window.finishAnimations();
  EXPECT_TRUE(p->isVisible());
  ASSERT_EQ(window.bottomSlideUpPanelControllers().size(), 1u);
  // The panel keeps its height of 60 and takes the window's width at the bottom edge: 400 - 60 =
  // 340.
  EXPECT_EQ(p->view()->geometry(), QRect(0, 340, 500, 60));
  p->closeButton()->click();
  window.finishAnimations();
  EXPECT_FALSE(p->isVisible());
  EXPECT_TRUE(window.slideUpPanelControllers().empty());
  // Dismissing the panel must leave the window's own content in place.
  EXPECT_EQ(window.centralWidget(), content);
  EXPECT_EQ(delegate.dismissedByUser, 1);
  // Presented again, it comes back with its content.
  p->presentInWindow(&window);
  window.finishAnimations();
  EXPECT_TRUE(p->isVisible());
  EXPECT_EQ(p->promptTextField()->text(), "Hello");
}

TEST_F(SlideUpPanelTest, TabReachesTheButtonsAndReturnPressesTheFocusedOne) {
  BRVWindow window;
  window.setCentralWidget(new QWidget);
  window.resize(600, 400);
  window.show();
  auto p = BRVSlideUpPanelViewController::slideUpPanelViewControllerWithPrompt(QStringLiteral("Update?"), nullptr);
  int later = 0, install = 0;
  // With no delegate the panel makes these buttons itself. The counters tell which action has run.
  QAbstractButton* a = p->addButtonWithTitle("Install", [&] { ++install; });
  QAbstractButton* b = p->addButtonWithTitle("Later", [&] { ++later; });
  p->presentInWindow(&window);
  window.finishAnimations();
  // Tab goes from button to button in their order, then to the close button.
  for (QWidget* w : {static_cast<QWidget*>(a), static_cast<QWidget*>(b), static_cast<QWidget*>(p->closeButton())})
    EXPECT_EQ(w->focusPolicy() & Qt::TabFocus, Qt::TabFocus);
  // The focus chain also holds widgets that Tab skips, so the loop walks on to the next one that
  // accepts Tab. The chain is a ring, so the walk ends as soon as it meets such a widget.
  QWidget* next = a->nextInFocusChain();
  while (next && !(next->focusPolicy() & Qt::TabFocus)) next = next->nextInFocusChain();
  EXPECT_EQ(next, b);
  next = b->nextInFocusChain();
  while (next && !(next->focusPolicy() & Qt::TabFocus)) next = next->nextInFocusChain();
  EXPECT_EQ(next, p->closeButton());
  // The key is sent straight to the second button, so an answer from the first would mean that
  // Return was tied to a default button instead of the focused one.
  QTest::keyClick(b, Qt::Key_Return);
  // The click animates briefly before it acts.
  QTRY_COMPARE_WITH_TIMEOUT(later, 1, 60000);
  EXPECT_EQ(install, 0);
}

}  // namespace
}  // namespace brv
