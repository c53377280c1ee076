/*
 * Checks the toolkit's text fields through geometry, rendered pixels and signals, with QTest
 * supplying the mouse events. In the clickable field the text runs determine one link range, the
 * range gives a rectangle, and that rectangle decides both where a click acts and which cursor is
 * shown. Expected positions are computed from the same font metrics as the field uses, so they
 * hold for whatever font is installed. Tests that build widgets or measure fonts call
 * application() first, because Qt needs its application object by then.
 */
#include "WidgetTestSupport.h"

#include <brvtoolkit/TextFields.h>

#include <QFontMetricsF>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace brv;

TEST(BRVTextFieldCell, DrawingRectIsTenInsideAndOneLower) {
  // Ten off each side of 100 by 30 leaves 80 by 10 at (10, 10), and one further down makes y 11.
  EXPECT_EQ(BRVTextFieldCell::drawingRectForBounds(QRectF(0, 0, 100, 30)), QRectF(10, 11, 80, 10));
}

TEST(BRVTextField, DrawsItsBoxInTheBackgroundColour) {
  brv::test::application();
  BRVTextField field;
  field.resize(100, 30);
  field.setBackgroundColor(QColor(10, 200, 30));
  QImage image(field.size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  // DrawChildren without the window background leaves unpainted pixels transparent, so the
  // corner's alpha tells whether the box is rounded.
  field.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  // A point near the top middle lies within the box but away from the line of text.
  EXPECT_EQ(QColor(image.pixel(50, 5)), QColor(10, 200, 30));
  EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);  // outside the rounded box
  BRVSecureTextField secure;
  EXPECT_EQ(secure.echoMode(), QLineEdit::Password);
}

TEST(BRVClickableTextField, FirstPositiveUnderlineRunWins) {
  brv::test::application();
  struct Case {
    // Each run is a piece of text with its underline number, where 0 stands for none.
    std::vector<BRVTextRun> runs;
    // Start and length in characters; {0, 0} means that there is no link.
    std::pair<int, int> range;
  };
  // In the third case "see " is 4 characters long, so "here" gives {4, 4} and the later "there" is
  // ignored. Neighbouring runs with the same number join, so "ab" and "cd" give length 4. Runs
  // with different numbers do not: "y" ends where "z" begins, giving {1, 1}.
  const Case cases[] = {
      {{{"plain", 0}}, {0, 0}},
      {{{"a", 0}, {"bc", 0}}, {0, 0}},  // underline 0 is not underlined
      {{{"see ", 0}, {"here", 1}, {" or ", 0}, {"there", 2}}, {4, 4}},
      {{{"ab", 1}, {"cd", 1}, {"e", 0}}, {0, 4}},  // one effective range
      {{{"x", 0}, {"y", 2}, {"z", 1}}, {1, 1}},
  };
  for (const auto& c : cases) {
    BRVClickableTextField field;
    field.setRuns(c.runs);
    EXPECT_EQ(field.firstUnderlinedRange(), c.range) << field.text().toStdString();
  }
}

TEST(BRVClickableTextField, ClicksOnlyInsideTheLinkRun) {
  brv::test::application();
  BRVClickableTextField field;
  field.setRuns({{"Read the ", 0}, {"licence", 1}, {" first", 0}});
  // The extra room leaves space around the text, so the link's rectangle is smaller than the field
  // and a click can miss it.
  field.resize(field.sizeHint() + QSize(40, 10));
  QSignalSpy spy(&field, &BRVClickableTextField::action);
  const QRectF link = field.rectOfFirstUnderlinedString();
  const QFontMetricsF fm(field.font());
  // The link begins where the text before it ends.
  EXPECT_DOUBLE_EQ(link.x(), fm.horizontalAdvance("Read the "));
  EXPECT_DOUBLE_EQ(link.width(), fm.horizontalAdvance("licence"));
  // Two pixels from the left is inside "Read the ", so the field must stay silent and keep the
  // arrow.
  QTest::mouseClick(&field, Qt::LeftButton, {}, QPoint(2, field.height() / 2));
  EXPECT_EQ(spy.count(), 0);
  EXPECT_EQ(field.cursorAt(QPointF(2, field.height() / 2.0)), Qt::ArrowCursor);
  QTest::mouseClick(&field, Qt::LeftButton, {}, link.center().toPoint());
  EXPECT_EQ(spy.count(), 1);
  EXPECT_EQ(field.cursorAt(link.center()), Qt::PointingHandCursor);
  // Qt does not deliver mouse events to a disabled widget's handlers, so the count stays at 1 even
  // for a click on the link.
  field.setEnabled(false);
  QTest::mouseClick(&field, Qt::LeftButton, {}, link.center().toPoint());
  EXPECT_EQ(spy.count(), 1);

  BRVClickableTextField plain;  // no link run: a click anywhere acts
  plain.setRuns({{"anything", 0}});
  plain.resize(100, 20);
  QSignalSpy plainSpy(&plain, &BRVClickableTextField::action);
  QTest::mouseClick(&plain, Qt::LeftButton, {}, QPoint(90, 10));
  EXPECT_EQ(plainSpy.count(), 1);
  // Without a link run the whole field reacts, yet the cursor does not change.
  EXPECT_EQ(plain.cursorAt(QPointF(5, 10)), Qt::ArrowCursor);
}

TEST(BRVLinkTextField, SingleClickOnlyAtMouseUp) {
  brv::test::application();
  BRVLinkTextField link("visit");
  link.resize(80, 20);
  QSignalSpy spy(&link, &BRVLinkTextField::action);
  // Press and release are sent apart to show which of them triggers the action.
  QTest::mousePress(&link, Qt::LeftButton);
  EXPECT_EQ(spy.count(), 0);
  QTest::mouseRelease(&link, Qt::LeftButton);
  EXPECT_EQ(spy.count(), 1);
  // Neither the double-click nor the release that follows it may add a second action.
  QTest::mouseDClick(&link, Qt::LeftButton);
  QTest::mouseRelease(&link, Qt::LeftButton);
  EXPECT_EQ(spy.count(), 1);
  EXPECT_EQ(link.cursor().shape(), Qt::PointingHandCursor);
}

TEST(BRVLinkTextField, UnderlineIsCentredOnTheBottomEdge) {
  brv::test::application();
  BRVLinkTextField link("visit");
  link.resize(200, 20);
  QPalette palette = link.palette();
  // Black on white turns a pixel's grey into a measure of how much of it the line covers.
  palette.setColor(QPalette::WindowText, Qt::black);
  palette.setColor(QPalette::Window, Qt::white);
  link.setPalette(palette);
  struct Case {
    qreal scale;
    int row;       // device rows from the bottom
    int minGrey;   // the row's grey, inclusive bounds
    int maxGrey;
  };
  // At 1x the line's inner half covers the last row by half; at 2x it fills the last device
  // row, and the row above it stays clear at both scales.
  for (const Case c : {Case{1, 1, 90, 170}, Case{1, 2, 250, 255}, Case{2, 1, 0, 10}, Case{2, 2, 250, 255}}) {
    QImage image((link.size() * c.scale), QImage::Format_ARGB32_Premultiplied);
    // Set before rendering, so that the field still draws in its own 200 by 20 units while the
    // image has `scale` times as many pixels.
    image.setDevicePixelRatio(c.scale);
    image.fill(Qt::white);
    link.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    // Column 150 is well to the right of the short text, so only the underline can darken it. At
    // 2x the image is 400 by 40, and row 1 from the bottom is pixel (300, 39).
    const int grey = qGray(image.pixel(int(150 * c.scale), image.height() - c.row));
    EXPECT_GE(grey, c.minGrey) << c.scale << " " << c.row;
    EXPECT_LE(grey, c.maxGrey) << c.scale << " " << c.row;
  }
}

TEST(BRVStringDrawing, PlacementByAlignmentAndFont) {
  brv::test::application();
  BRVAttributedTitle t;
  t.text = "Mix";
  t.font = QFont("Nimbus Sans");
  t.font.setPixelSize(14);
  const QRectF r(0, 0, 200, 40);
  // A title without text has no rectangle, and neither has one drawn at scale 0.
  EXPECT_TRUE(BRVStringDrawing::rectForSingleLineTitle(BRVAttributedTitle{}, 1.0, r, Qt::AlignLeft).isNull());
  EXPECT_TRUE(BRVStringDrawing::rectForSingleLineTitle(t, 0.0, r, Qt::AlignLeft).isNull());  // no view
  const QFontMetricsF fm(t.font);
  // Ordinary fonts are measured by their ink, not by the advance of the pen.
  const qreal tw = fm.tightBoundingRect("Mix").width();
  EXPECT_DOUBLE_EQ(BRVStringDrawing::measuredWidth(t), tw);
  const QRectF left = BRVStringDrawing::rectForSingleLineTitle(t, 1.0, r, Qt::AlignLeft);
  const QRectF right = BRVStringDrawing::rectForSingleLineTitle(t, 1.0, r, Qt::AlignRight);
  EXPECT_DOUBLE_EQ(left.x(), 0.0);
  // A right-aligned title reaches at least the right edge and is at least as wide as its ink.
  EXPECT_GE(right.right(), 200.0);
  EXPECT_LE(right.x(), 200.0 - tw);
  // Centres the capitals on the middle of the 40 high rectangle, then rounds down. With a cap
  // height of 10 that is 20 - 5 - 0.25 = 14.75, so 14.
  const qreal top = std::floor(20 - fm.capHeight() / 2 - 0.25);
  // The y returned lies a full rectangle height below that top.
  EXPECT_DOUBLE_EQ(left.y(), top + left.height());

  BRVAttributedTitle material = t;
  // This family name switches the measurement to the advance width. Both sides use the same font
  // object, so the check holds even if the font is not installed.
  material.font.setFamily("Material Icons");
  EXPECT_DOUBLE_EQ(BRVStringDrawing::measuredWidth(material), QFontMetricsF(material.font).horizontalAdvance("Mix"));
}
