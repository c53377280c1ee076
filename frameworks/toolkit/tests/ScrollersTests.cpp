/*
 * Checks the toolkit's scroll bars: one that stands outside its scroll area, and the dark scroll
 * view with its own bars. The external scroller reaches the area through a proxy installed as the
 * area's vertical bar, so movements pass through the proxy both ways. The tests need shown,
 * laid-out widgets, because ranges and knob sizes follow from the layout. Colours are checked by
 * rendering widgets into images and reading single pixels.
 */
#include "WidgetTestSupport.h"

#include <brvtoolkit/Scrollers.h>

#include <QLabel>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace brv;

namespace {

// A scroll area with a tall document driven by an external scroller standing beside it.
struct ExternalFixture {
  // The window is the parent of the area and the scroller and deletes both, so plain pointers
  // suffice. The label is handed to the area by setWidget.
  QWidget window;
  QScrollArea* area;
  QLabel* document;
  BRVExternalScroller* scroller;

  explicit ExternalFixture(int documentHeight) {
    window.resize(300, 220);
    area = new QScrollArea(&window);
    area->setGeometry(0, 0, 200, 200);
    document = new QLabel;
    document->setFixedSize(180, documentHeight);
    area->setWidget(document);
    scroller = new BRVExternalScroller(&window);
    scroller->setGeometry(250, 0, 15, 200);
    scroller->setScrollView(area);
    // The area takes ownership of the bar it is given and deletes the one it had.
    area->setVerticalScrollBar(scroller->proxyScroller());
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    window.show();
    // Lets the pending layout happen. The bar's range depends on the viewport's final size.
    QApplication::processEvents();
  }
};

}  // namespace

TEST(BRVExternalScroller, ClicksBeyondTheEndsGiveZeroAndOne) {
  brv::test::application();
  ExternalFixture f(1000);
  struct Case {
    QPointF at;
    double value;
  };
  // The scroller is 200 high. Points above it or at its top edge give 0, its last row and points
  // below give 1, so a drag that leaves the widget stays within range.
  const Case cases[] = {{{7, -50}, 0.0}, {{7, 0}, 0.0}, {{7, 199}, 1.0}, {{7, 500}, 1.0}};
  for (const auto& c : cases) EXPECT_EQ(f.scroller->valueForLocation(c.at), c.value);
  // Between the ends the value follows the track, less half a knob at either end.
  const QRectF slot = f.scroller->rectForPart(BRVScrollerPart::KnobSlot);
  const QRectF knob = f.scroller->rectForPart(BRVScrollerPart::Knob);
  // The middle of the slot is 0.5 whatever the knob's length, because the half knob is taken off
  // equally at both ends.
  EXPECT_DOUBLE_EQ(f.scroller->valueForLocation(QPointF(7, slot.center().y())), 0.5);
  // The 15 by 200 scroller less 2 at each side and 4 at top and bottom: 15 - 4 = 11 and 200 - 8 =
  // 192.
  EXPECT_EQ(slot, QRectF(2, 4, 11, 192));
  EXPECT_EQ(knob.x(), 2.0);
}

TEST(BRVExternalScroller, NoKnobWhenTheDocumentFits) {
  brv::test::application();
  // A document of 100 in an area of 200 has nothing to scroll, so the proportion is 0 and the
  // knob's rectangle is null.
  ExternalFixture f(100);
  EXPECT_EQ(f.scroller->knobProportion(), 0.0);
  EXPECT_TRUE(f.scroller->rectForPart(BRVScrollerPart::Knob).isNull());
  ExternalFixture tall(1000);
  EXPECT_GT(tall.scroller->knobProportion(), 0.0);
  EXPECT_FALSE(tall.scroller->rectForPart(BRVScrollerPart::Knob).isNull());
}

TEST(BRVExternalScroller, ClickOnTheTrackJumpsAndScrollsOnce) {
  brv::test::application();
  ExternalFixture f(1000);
  QScrollBar* bar = f.area->verticalScrollBar();
  QSignalSpy moved(bar, &QAbstractSlider::valueChanged);
  QTest::mousePress(f.scroller, Qt::LeftButton, {}, QPoint(7, 150));
  const double expected = f.scroller->valueForLocation(QPointF(7, 150));
  // The scroller keeps the exact fraction, while the bar can hold only whole steps. If the bar's
  // rounded value were written back, this comparison would fail.
  EXPECT_DOUBLE_EQ(f.scroller->doubleValue(), expected);
  EXPECT_EQ(bar->value(), int(std::lround(expected * bar->maximum())));
  EXPECT_EQ(moved.count(), 1);  // the proxy's report back did not move anything again
  EXPECT_TRUE(f.scroller->isMouseDown());
  // Dragging to the last row gives 1.0, which is the bar's maximum.
  QTest::mouseMove(f.scroller, QPoint(7, 199));
  EXPECT_EQ(bar->value(), bar->maximum());
  QTest::mouseRelease(f.scroller, Qt::LeftButton, {}, QPoint(7, 199));
  EXPECT_FALSE(f.scroller->isMouseDown());
  // Scrolling the area moves the external knob through the proxy.
  bar->setValue(0);
  EXPECT_EQ(f.scroller->doubleValue(), 0.0);
}

TEST(BRVExternalScrollerProxy, HidingShowsTheRealScroller) {
  brv::test::application();
  ExternalFixture f(1000);
  f.scroller->hide();
  auto* proxy = f.scroller->proxyScroller();
  const bool proxyVisible = proxy->isVisible();
  // Visibility requests to the proxy are passed to the external scroller and leave the proxy's own
  // state alone. Even a request to hide brings the external scroller back.
  proxy->setVisible(false);
  EXPECT_TRUE(f.scroller->isVisible());
  EXPECT_EQ(proxy->isVisible(), proxyVisible);
  // An empty size hint keeps the proxy from taking room in the area.
  EXPECT_EQ(proxy->sizeHint(), QSize(0, 0));
}

TEST(BRVScrollView, CornerGeometry) {
  const QRectF b(0, 0, 200, 100);
  const QRectF v(179, 0, 21, 79);
  const QRectF h(0, 79, 179, 21);
  struct Case {
    std::optional<QRectF> v, h;
    bool border;
    std::optional<QRectF> corner;
  };
  // The corner is what the bars leave open: from x 179 and y 79 to 200 and 100, so 21 by 21. A
  // border takes one pixel at the right and the bottom, giving 20 by 20. In the last case the
  // horizontal bar ends at 60 + 21 = 81 instead of 100, so there is no corner.
  const Case cases[] = {
      {v, h, false, QRectF(179, 79, 21, 21)},
      {v, h, true, QRectF(179, 79, 20, 20)},
      {std::nullopt, std::nullopt, false, std::nullopt},
      {v, QRectF(0, 60, 179, 21), false, std::nullopt},  // not at the bottom-right edge
  };
  for (const auto& c : cases) EXPECT_EQ(BRVScrollView::cornerRect(b, c.v, c.h, c.border), c.corner);
}

TEST(BRVScrollView, DarkScrollersAndBlackBorder) {
  brv::test::application();
  BRVScrollView view;
  auto* content = new QWidget;
  content->setFixedSize(600, 600);
  view.setWidget(content);
  // The content is 600 each way, so both bars are needed and a corner appears between them.
  view.resize(200, 150);
  view.show();
  QApplication::processEvents();
  auto* vertical = qobject_cast<BRVScroller*>(view.verticalScrollBar());
  ASSERT_NE(vertical, nullptr);
  EXPECT_EQ(vertical->sizeHint().width(), 21);
  QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
  view.render(&image);
  EXPECT_EQ(QColor(image.pixel(0, 70)), QColor(Qt::black));
  // Five pixels in from the edges lies past the border but still within the corner square.
  const QColor corner(image.pixel(view.width() - 5, view.height() - 5));
  EXPECT_EQ(corner.rgb(), vertical->backgroundColor.rgb());
}

TEST(BRVScroller, KnobHighlightsWhilePressed) {
  brv::test::application();
  BRVScroller bar(Qt::Vertical);
  bar.setRange(0, 100);
  bar.setPageStep(100);
  bar.resize(21, 200);
  // Taken before the press, since the test needs a point on the knob to press.
  const QRectF knob = bar.rectForPart(BRVScrollerPart::Knob);
  ASSERT_FALSE(knob.isEmpty());
  QImage idle(bar.size(), QImage::Format_ARGB32_Premultiplied);
  bar.render(&idle);
  QTest::mousePress(&bar, Qt::LeftButton, {}, knob.center().toPoint());
  EXPECT_TRUE(bar.isMouseDown());
  QImage pressed(bar.size(), QImage::Format_ARGB32_Premultiplied);
  // Rendered while the button is still down. After the release the highlight would no longer be
  // due.
  bar.render(&pressed);
  const QPoint c = bar.rectForPart(BRVScrollerPart::Knob).center().toPoint();
  EXPECT_EQ(idle.pixel(knob.center().toPoint()), bar.controlColor.rgb());
  EXPECT_EQ(pressed.pixel(c), bar.highlightColor.rgb());
  QTest::mouseRelease(&bar, Qt::LeftButton, {}, c);
  EXPECT_FALSE(bar.isMouseDown());
}
