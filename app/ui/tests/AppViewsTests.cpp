/*
 * Pins down sizes, colours and clamping of small custom-drawn widgets with exact numbers. Some
 * tests ask for a rectangle, path or colour list directly, while others fill an image with plain
 * colours, grab the view and read single pixels. Tests that build a widget call application()
 * first, since Qt widgets need an application object.
 */
#include "UiTestSupport.h"

#include <vlui/AppViews.h>
#include <vlui/Colors.h>

#include <QPainter>

#include <gtest/gtest.h>

using namespace vl::ui;

TEST(VLScroller, KnobSizesAndOuterEdge) {
  vl::ui::test::application();
  struct Case {
    double request, size;
    VLScroller::ControlSize control;
  };
  // A request goes up to the next of the sizes 6, 10 and 15, so 6.5 already gives 10; the control
  // size follows the result.
  const Case cases[] = {{0, 6, VLScroller::ControlSize::Mini},   {6, 6, VLScroller::ControlSize::Mini},
                        {6.5, 10, VLScroller::ControlSize::Small}, {10, 10, VLScroller::ControlSize::Small},
                        {11, 15, VLScroller::ControlSize::Regular}};
  VLScroller scroller;
  EXPECT_EQ(scroller.knobSize(), 6);
  for (const auto& c : cases) {
    scroller.setKnobSize(c.request);
    EXPECT_EQ(scroller.knobSize(), c.size);
    EXPECT_EQ(scroller.controlSize(), c.control);
  }
  EXPECT_EQ(VLScroller::scrollerWidthForControlSize(VLScroller::ControlSize::Small), 10);
  // The loop left the knob at 15, which would fill the whole width of the next rectangle; at 6 it
  // starts at 15 - 6 = 9.
  scroller.setKnobSize(6);
  // Vertical: 6 wide against the right edge; horizontal: 6 high against the bottom.
  EXPECT_EQ(scroller.knobRectIn(QRectF(0, 20, 15, 40)), QRectF(9, 20, 6, 40));
  EXPECT_EQ(scroller.knobRectIn(QRectF(20, 0, 40, 15)), QRectF(20, 9, 40, 6));
  scroller.setKnobColor(std::nullopt);
  EXPECT_EQ(scroller.knobColor(), VLColors::scrollerKnobColor());
}

TEST(BalloonPath, TipAndBounds) {
  const QRectF rect(0, 0, 100, 40);
  EXPECT_EQ(balloonTipForRect(rect), QPointF(50, 64.25));
  const QPainterPath balloon = bezierPathWithBalloonForRect(rect);
  const QRectF bounds = balloon.boundingRect();
  // The balloon is 15.5 larger than the rectangle on each side; only the bottom goes further,
  // because of the tip.
  EXPECT_NEAR(bounds.left(), -15.5, 1e-9);
  EXPECT_NEAR(bounds.top(), -15.5, 1e-9);
  EXPECT_NEAR(bounds.right(), 115.5, 1e-9);
  EXPECT_NEAR(bounds.bottom(), 64.25, 1e-9);  // the tip reaches past the rounded edge at 55.5
  EXPECT_TRUE(balloon.contains(QPointF(50, 20)));
}

TEST(StripGradient, FirstIsStartLastOneStepShort) {
  // The height of 4.7 gives four whole strips, and strip i has the blend i/4, so pure white is not
  // reached. A height of 0.9 holds no whole strip and gives an empty list.
  const auto colours = stripGradientColors(QRectF(0, 0, 10, 4.7), Qt::black, Qt::white);
  ASSERT_EQ(colours.size(), 4u);
  const double expected[] = {0, 0.25, 0.5, 0.75};
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(colours[i].redF(), expected[i], 1e-4);
  EXPECT_TRUE(stripGradientColors(QRectF(0, 0, 10, 0.9), Qt::black, Qt::white).empty());
}

TEST(VLStretchImageView, StretchesOnlyWhenWider) {
  vl::ui::test::application();
  VLStretchImageView view;
  view.image = QImage(50, 20, QImage::Format_ARGB32);
  view.resize(80, 20);
  EXPECT_EQ(view.sourceRect(), QRectF(0, 0, 50, 20));
  // Unscaled, the view shows the image's lower-left part (its bottom 10 rows here).
  view.resize(30, 10);
  EXPECT_EQ(view.sourceRect(), QRectF(0, 10, 30, 10));
  view.image.fill(Qt::red);
  // The temporary painter ends with this statement, before the grab. Pixel (5, 5) of the view then
  // comes from row 15 of the image, in the blue half.
  QPainter(&view.image).fillRect(QRect(0, 10, 50, 10), Qt::blue);
  EXPECT_EQ(view.grab().toImage().pixelColor(5, 5).rgb(), QColor(Qt::blue).rgb());
}

// The note's image sits in the view's top-right corner on white.
TEST(VLNoteBackgroundView, ImageInTheTopRightCorner) {
  vl::ui::test::application();
  VLNoteBackgroundView view;
  view.image = QImage(10, 8, QImage::Format_ARGB32);
  view.image.fill(Qt::red);
  view.resize(60, 40);
  const QImage shown = view.grab().toImage();
  // The image covers x 50 to 59 and y 0 to 7, so the next two points lie below it and to its left.
  EXPECT_EQ(shown.pixelColor(55, 3).rgb(), QColor(Qt::red).rgb());
  EXPECT_EQ(shown.pixelColor(55, 36).rgb(), QColor(Qt::white).rgb());
  EXPECT_EQ(shown.pixelColor(45, 3).rgb(), QColor(Qt::white).rgb());
}

TEST(VLTransparentScrollView, NegativeRadiusIgnored) {
  vl::ui::test::application();
  VLTransparentScrollView view;
  EXPECT_EQ(view.cornerRadius(), 6);
  view.setCornerRadius(-2);
  EXPECT_EQ(view.cornerRadius(), 6);
  // Zero is a valid radius, unlike a negative one.
  view.setCornerRadius(0);
  EXPECT_EQ(view.cornerRadius(), 0);
  EXPECT_EQ(view.horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
}

// Applying the defaults again restores the palette's colours but keeps a knob size already set.
TEST(VLScroller, DefaultsKeepAKnobSizeAlreadySet) {
  vl::ui::test::application();
  VLScroller scroller;
  scroller.setKnobSize(10);
  scroller.setKnobColor(QColor(Qt::red));
  scroller.setSlotColor(QColor(Qt::green));
  scroller.applyDefaults();
  EXPECT_EQ(scroller.knobSize(), 10);
  EXPECT_EQ(scroller.controlSize(), VLScroller::ControlSize::Small);
  EXPECT_EQ(scroller.knobColor(), VLColors::scrollerKnobColor());
  EXPECT_EQ(scroller.slotColor(), VLColors::scrollerKnobSlotColor());
}
