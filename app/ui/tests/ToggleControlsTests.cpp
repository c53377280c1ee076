/*
 * Checks the geometry, colours, drawing and mouse response of toggle buttons and steppers.
 * Rectangle tests compare exact numbers, drawing tests compare whole images rendered over
 * transparency, and input tests send mouse events straight to a widget and then read its state.
 * Each test that makes a widget calls the application helper first, because Qt widgets need an
 * application object. Stepper arrow rectangles are y-up, while widget rectangles and mouse points
 * are y-down.
 */
#include "UiTestSupport.h"

#include <vlui/Colors.h>
#include <vlui/ToggleControls.h>

#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace vl::ui;

TEST(VLToggleButton, Geometry) {
  EXPECT_EQ(VLToggleButton::imageRectForBounds(QRectF(0, 0, 120, 20)), QRectF(1, 1.5, 15, 15));
  const QRectF title = VLToggleButton::textRect(15, QRectF(0, 0, 120, 20));
  EXPECT_EQ(title.x(), 25);
  // The title keeps the full 120 points from x 25, so its rectangle ends at 145, past the bounds.
  // Its height is also that of the bounds, not the 15 passed in.
  EXPECT_EQ(title.width(), 120);
  EXPECT_EQ(title.height(), 20);
  EXPECT_EQ(title.y(), 0);
}

TEST(VLToggleButton, ColoursFollowEnabledAndTheTitleFieldFollows) {
  vl::ui::test::application();
  VLToggleButton box(VLToggleButton::Kind::CheckBox);
  VLButtonTitleTextField label("Keep originals");
  label.setButtonCell(&box);
  EXPECT_EQ(label.palette().color(QPalette::WindowText), VLColors::defaultTextColor());
  box.setEnabled(false);
  EXPECT_EQ(box.themeColorForDrawing(), VLColors::defaultTextColorDisabled());
  // Nothing was called on the label since the box changed, so the new colour must arrive through
  // the link made by setButtonCell.
  EXPECT_EQ(label.palette().color(QPalette::WindowText), VLColors::defaultTextColorDisabled());
  // A click on the title of a disabled button changes nothing; enabled, it toggles the button.
  QTest::mouseClick(&label, Qt::LeftButton);
  EXPECT_FALSE(box.isChecked());
  box.setEnabled(true);
  EXPECT_EQ(label.palette().color(QPalette::WindowText), VLColors::defaultTextColor());
  QTest::mouseClick(&label, Qt::LeftButton);
  EXPECT_TRUE(box.isChecked());
}

TEST(VLToggleButton, IntermediateStateDrawsTheMark) {
  vl::ui::test::application();
  for (const auto kind : {VLToggleButton::Kind::Radio, VLToggleButton::Kind::CheckBox}) {
    VLToggleButton button(kind);
    button.resize(40, 20);
    const auto render = [&] {
      QImage img(button.size(), QImage::Format_ARGB32_Premultiplied);
      img.fill(Qt::transparent);
      // Without DrawWindowBackground the image stays transparent wherever the button paints
      // nothing.
      button.render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
      return img;
    };
    const QImage off = render();
    button.setCheckState(Qt::PartiallyChecked);
    EXPECT_TRUE(button.showsMark());
    const QImage between = render();
    button.setCheckState(Qt::Checked);
    EXPECT_NE(off, between);
    // The button is Checked by now, so a radio must look the same in both states; a check box is
    // not held to that.
    if (kind == VLToggleButton::Kind::Radio) { EXPECT_EQ(between, render()); }
  }
}

TEST(VLStepper, ArrowRectanglesOverlapByOnePoint) {
  vl::ui::test::application();
  VLStepper stepper;
  stepper.resize(13, 22);
  EXPECT_EQ(stepper.upArrowRect(), QRectF(0, 10, 13, 11));
  EXPECT_EQ(stepper.downArrowRect(), QRectF(0, 1, 13, 11));
  // On screen the upper arrow is the higher one.
  EXPECT_EQ(stepper.upArrowWidgetRect(), QRectF(0, 1, 13, 11));
  // Flipping takes the far edge from the height: 22 - (10 + 11) = 1 for the upper arrow, 22 - (1 +
  // 11) = 10 for the lower.
  EXPECT_EQ(stepper.downArrowWidgetRect(), QRectF(0, 10, 13, 11));
  // Centring gives x (13 - 7) / 2 = 3 and y 10 + (11 - 12) / 2 = 9.5, expected as 9.
  EXPECT_EQ(VLStepper::glyphRect(QRectF(0, 10, 13, 11), QSizeF(7, 12)), QRectF(3, 9, 7, 12));
}

TEST(VLStepper, PressingTheUpperHalfStepsUpAndHighlightsOnlyIt) {
  vl::ui::test::application();
  VLStepper stepper;
  stepper.resize(13, 22);
  // With repeat on, a slow run could add steps between press and release and spoil the exact
  // values.
  stepper.autorepeat = false;
  stepper.setValue(5);
  QTest::mousePress(&stepper, Qt::LeftButton, {}, QPoint(6, 4));
  EXPECT_TRUE(stepper.upArrowPressed());
  EXPECT_FALSE(stepper.downArrowPressed());
  EXPECT_EQ(stepper.value(), 6);
  QTest::mouseRelease(&stepper, Qt::LeftButton, {}, QPoint(6, 4));
  // Ending at 5 also shows that the release before it added no step.
  QTest::mouseClick(&stepper, Qt::LeftButton, {}, QPoint(6, 18));
  EXPECT_EQ(stepper.value(), 5);
  stepper.setValue(100);
  EXPECT_EQ(stepper.value(), stepper.maximum);
}

// The title is drawn from the top of its rectangle (2.5 points above a centred line), not centred
// in it: the button's drawing equals the mark plus the title drawn top-aligned there.
TEST(VLToggleButton, TitleStartsAtTheTopOfItsRectangle) {
  vl::ui::test::application();
  VLToggleButton box(VLToggleButton::Kind::Radio);
  box.setText("Keep");
  box.resize(120, 24);
  QImage drawn(box.size(), QImage::Format_ARGB32_Premultiplied);
  drawn.fill(Qt::transparent);
  box.render(&drawn, QPoint(), QRegion(), QWidget::DrawChildren);
  QImage expected(box.size(), QImage::Format_ARGB32_Premultiplied);
  expected.fill(Qt::transparent);
  {
    // The inner scope ends the painter before the images are compared.
    QPainter p(&expected);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF f(box.rect());
    drawToggleMark(p, VLToggleButton::imageRectForBounds(f), VLToggleButton::Kind::Radio, false,
                   box.themeColorForDrawing());
    p.setFont(box.font());
    p.setPen(box.themeColorForTitle());
    p.drawText(VLToggleButton::textRect(QFontMetricsF(box.font()).height(), f), Qt::AlignLeft | Qt::AlignTop, "Keep");
  }
  EXPECT_TRUE(drawn == expected);
}

// Each caret's rectangle is placed in its y-up arrow rectangle and then turned into widget
// coordinates: for a 22-point stepper and a 7 × 12 glyph the upper caret spans 1-13, the lower 10-22.
TEST(VLStepper, GlyphRectanglesAreFlippedAfterPlacing) {
  vl::ui::test::application();
  VLStepper stepper;
  stepper.resize(13, 22);
  // The glyph lands at y 9, then flips to 22 - (9 + 12) = 1; flipping the arrow first would give
  // 0.
  EXPECT_EQ(stepper.glyphWidgetRect(stepper.upArrowRect(), QSizeF(7, 12)), QRectF(3, 1, 7, 12));
  EXPECT_EQ(stepper.glyphWidgetRect(stepper.downArrowRect(), QSizeF(7, 12)), QRectF(3, 10, 7, 12));
}
