/*
 * Checks how the toolkit's buttons look and respond, without stored reference pictures. Colours,
 * fonts and title rectangles are asked of BRVButtonCell directly, while BRVButton is drawn into an
 * image and compared between its states at chosen pixels. BRVRadioCheckboxButton is held against
 * Qt's own check box and radio button, and BRVColoredImage is checked pixel by pixel. Tests that
 * build widgets or measure text call brv::test::application() first, because Qt needs an
 * application object for both.
 */
#include "WidgetTestSupport.h"

#include <brvtoolkit/Buttons.h>

#include <QDialog>
#include <QFontMetricsF>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

#include <QCheckBox>
#include <QRadioButton>

#include <gtest/gtest.h>

#include <memory>

using namespace brv;

namespace {

// Passing DrawChildren alone leaves out the window background, so places the widget does not paint
// stay transparent. The check that a disabled button has no body depends on this. The fill is
// needed because a new QImage holds undefined pixels.
QImage render(QWidget& w) {
  QImage image(w.size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  w.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  return image;
}

// Reads the red channel alone, which is enough for greys, where all three channels are equal. The
// result runs from 0 to 1.
double greyAt(const QImage& image, int x, int y) { return QColor(image.pixel(x, y)).redF(); }

}  // namespace

TEST(BRVButtonCell, TitleColourAndTextByState) {
  brv::test::application();
  struct Case {
    std::optional<QString> title;
    bool enabled, isDefault;
    QString text;
    QColor colour;
  };
  const QColor blue = QColor::fromRgbF(0.2f, 0.518f, 0.773f);
  const QColor dark = QColor::fromRgbF(1 / 3.0f, 1 / 3.0f, 1 / 3.0f);
  const QColor light = QColor::fromRgbF(2 / 3.0f, 2 / 3.0f, 2 / 3.0f);
  // A title that is not set falls back to "title", while an empty one stays empty. For the colour,
  // disabled is decided first, then default, then the plain dark grey.
  const Case cases[] = {
      {std::nullopt, true, false, "title", dark},
      {QString("OK"), true, true, "OK", blue},
      {QString("OK"), false, true, "OK", light},  // disabled wins over default
      {QString(""), true, false, "", dark},
  };
  for (const auto& c : cases) {
    BRVButtonCell cell;
    cell.setTitle(c.title);
    cell.setEnabled(c.enabled);
    cell.setDefaultButtonCell(c.isDefault);
    const auto t = cell.attributedTitle();
    EXPECT_EQ(t.text, c.text);
    EXPECT_EQ(t.color, c.colour) << c.text.toStdString();
    EXPECT_EQ(t.shadowColor, QColor(Qt::white));
  }
}

TEST(BRVButtonCell, PressedGradientIsOneTenthDarkerAtBothEnds) {
  BRVButtonCell cell;
  // Taken before setHighlighted, so both pairs come from the same cell and differ by the pressed
  // state alone. The ends go from 0.89 to 0.79 and from 0.95 to 0.85.
  const auto [top, bottom] = cell.gradientColors();
  cell.setHighlighted(true);
  const auto [ptop, pbottom] = cell.gradientColors();
  // Colours keep 16 bits a channel.
  EXPECT_NEAR(top.redF() - ptop.redF(), 0.1, 1e-4);
  // One step of a 16-bit channel is about 0.000015, well inside the tolerance.
  EXPECT_NEAR(bottom.redF() - pbottom.redF(), 0.1, 1e-4);
  EXPECT_NEAR(top.redF(), 0.89, 1e-4);
  EXPECT_NEAR(bottom.redF(), 0.95, 1e-4);
}

TEST(BRVButtonCell, TitleMarginsByAlignment) {
  brv::test::application();
  BRVButtonCell cell;
  BRVAttributedTitle t;
  t.text = "Go";
  t.font = cell.font();
  // The frame runs from 10 to 110 across and from 5 to 35 down, so its middle is at (60, 20). The
  // expected left edges follow from that: 10 + 2 = 12 on the left, 110 - 2 less the text's width
  // on the right, and 60 less half the width in the centre.
  const QRectF frame(10, 5, 100, 30);
  // Measures the inked width, not the advance width, and with the cell's own font; another measure
  // would shift the right and centre cases.
  const qreal tw = QFontMetricsF(t.font).tightBoundingRect(t.text).width();
  const qreal capH = QFontMetricsF(t.font).capHeight();
  struct Case {
    Qt::Alignment alignment;
    qreal x;
  };
  const Case cases[] = {{Qt::AlignLeft, 12.0}, {Qt::AlignRight, 110 - tw - 2}, {Qt::AlignHCenter, 60 - tw / 2}};
  for (const auto& c : cases) {
    cell.setAlignment(c.alignment);
    const QRectF r = cell.titleRect(t, frame, 1.0);
    // Edges move outward onto whole pixels; the baseline lies one cap height below the top.
    EXPECT_LE(r.x(), c.x);
    // Rounding outward moves the left edge by less than one pixel, so it lies in the pixel that
    // holds the exact position.
    EXPECT_GT(r.x(), c.x - 1.0);
    EXPECT_GE(r.right(), c.x + tw + 2);
    // The height is centred on 20 and rounded down. With a cap height of 9, 20 - 4.5 = 15.5 gives
    // a top of 15. The rectangle's y is the baseline, not the top: with a height of 9 it would be
    // 24.
    const qreal top = std::floor(20 - capH / 2);
    EXPECT_DOUBLE_EQ(r.y(), top + r.height());
  }
}

TEST(BRVButton, PaintsBodyOnlyWhenEnabledAndDarkerWhenPressed) {
  brv::test::application();
  BRVButton button("Start");
  button.resize(120, 32);
  const QImage normal = render(button);
  button.setDown(true);
  const QImage pressed = render(button);
  // Released before it is disabled, so the third picture shows the disabled state and not a mix
  // with the pressed one.
  button.setDown(false);
  button.setEnabled(false);
  const QImage disabled = render(button);
  // A point of the body below the title's reach: gradient there.
  const int x = 8, y = 26;
  // The image has 8 bits a channel, so the tolerance is wider than in the gradient test on the
  // cell.
  EXPECT_NEAR(greyAt(normal, x, y) - greyAt(pressed, x, y), 0.1, 0.02);
  EXPECT_EQ(qAlpha(disabled.pixel(x, y)), 0);  // no body when disabled
  // The white top line shows in every state.
  EXPECT_EQ(QColor(disabled.pixel(60, 2)).red(), 255);
}

// The rule depends on the window. In a plain window the button marked with setWindowDefault is the
// default one; in a dialog the mark does not count and the button with Escape as its key
// equivalent is.
TEST(BRVButton, DefaultButtonRules) {
  brv::test::application();
  QWidget window;
  // The parent deletes its child buttons, so the plain pointers here and below need no delete.
  auto* plain = new BRVButton("OK", &window);
  EXPECT_FALSE(plain->isDefaultButton());
  plain->setWindowDefault(true);
  EXPECT_TRUE(plain->isDefaultButton());

  QDialog panel;
  auto* cancel = new BRVButton("Cancel", &panel);
  auto* none = new BRVButton("Other", &panel);
  // Character 27 is Escape.
  cancel->setKeyEquivalent(QString(QChar(27)));
  none->setWindowDefault(true);  // a panel ignores its default button
  EXPECT_TRUE(cancel->isDefaultButton());
  EXPECT_FALSE(none->isDefaultButton());
}

TEST(BRVButton, SpaceAndReturnPressIt) {
  brv::test::application();
  for (const auto key : {Qt::Key_Space, Qt::Key_Return}) {
    // A fresh button for each key keeps one key's click out of the other's count.
    BRVButton button("Go");
    QSignalSpy clicked(&button, &QAbstractButton::clicked);
    QTest::keyClick(&button, key);
    // The count is looked at first because Space has clicked by the time keyClick returns, and
    // wait() would then sit out its time for a second click.
    EXPECT_TRUE(clicked.count() == 1 || clicked.wait(30000)) << key;  // Return clicks through a short timer
  }
}

TEST(BRVButton, DrawsTheFocusRingOnlyWithFocus) {
  brv::test::application();
  QWidget window;
  window.resize(200, 80);
  auto* button = new BRVButton("Go", &window);
  button->setGeometry(40, 20, 100, 32);
  window.show();
  window.activateWindow();
  // A widget gets the keyboard focus only in an active window, so the test has to wait for
  // activation before it can compare the two states.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  button->clearFocus();  // activation gives the only focusable child the focus
  ASSERT_FALSE(button->hasFocus());
  const QImage before = render(*button);
  button->setFocus();
  ASSERT_TRUE(QTest::qWaitFor([&] { return button->hasFocus(); }));
  const QImage after = render(*button);
  EXPECT_NE(before, after);
  // A point at the left edge, halfway down the 32 pixel height, where the ring passes. The check
  // asks for more blue than red and not for an exact colour, which leaves room for blending.
  const QColor ring(after.pixel(1, 16));
  EXPECT_GT(ring.blue(), ring.red());
}

TEST(BRVRadioCheckboxButton, TitleColourWhiteUntilSet) {
  brv::test::application();
  BRVRadioCheckboxButton box;
  EXPECT_EQ(box.attributedTitleColor(), QColor(Qt::white));
  box.setTextColor(Qt::red);
  EXPECT_EQ(box.attributedTitleColor(), QColor(Qt::red));
  // One call to setTextColor sets the title for both the off and the on state.
  EXPECT_EQ(box.attributedAlternateTitleColor(), QColor(Qt::red));
}

// The radio and check box are the platform style's ordinary ones: drawn on and off, they match
// the style's own radio button and check box pixel for pixel, with our title colour.
TEST(BRVRadioCheckboxButton, DrawsThePlatformStylesIndicator) {
  brv::test::application();
  for (const bool radio : {false, true}) {
    for (const bool on : {false, true}) {
      BRVRadioCheckboxButton ours(radio ? BRVRadioCheckboxButton::Kind::Radio : BRVRadioCheckboxButton::Kind::CheckBox);
      std::unique_ptr<QAbstractButton> plain;
      if (radio) plain = std::make_unique<QRadioButton>(); else plain = std::make_unique<QCheckBox>();
      // Text, state and size must be the same on both, since the pictures are compared exactly.
      for (QAbstractButton* b : {static_cast<QAbstractButton*>(&ours), plain.get()}) {
        b->setText(QStringLiteral("Keep originals"));
        b->setChecked(on);
        b->resize(160, 24);
      }
      // Our button's title is white by default, so the plain one is given white too. Both text
      // roles are set because styles differ in which of them they use for the label.
      QPalette palette = plain->palette();
      palette.setColor(QPalette::WindowText, Qt::white);
      palette.setColor(QPalette::ButtonText, Qt::white);
      plain->setPalette(palette);
      EXPECT_EQ(ours.sizeHint(), plain->sizeHint()) << radio << on;
      EXPECT_EQ(ours.grab().toImage(), plain->grab().toImage()) << "radio " << radio << ", on " << on;
    }
  }
}

// The title font is Helvetica Neue at weight 6 of the font manager's scale: its medium face.
TEST(BRVButtonCell, TitleFontIsHelveticaNeueMedium) {
  brv::test::application();
  // A QFont reports what was asked for, not the face that was found, so the test also passes where
  // Helvetica Neue is not installed.
  const QFont f = BRVButtonCell().font();
  EXPECT_EQ(f.families().value(0), QStringLiteral("Helvetica Neue"));
  EXPECT_EQ(f.weight(), QFont::Medium);
  EXPECT_EQ(f.pixelSize(), 13);
}

TEST(BRVColoredImage, KeepsAlphaAndTakesTheColour) {
  brv::test::application();
  // Covers a clear pixel, two opaque ones of different colour and a half-transparent red. The
  // source colour must not show through: black and (10, 20, 30) both come out pure white.
  QImage image(4, 1, QImage::Format_ARGB32);
  image.setPixel(0, 0, qRgba(0, 0, 0, 0));
  image.setPixel(1, 0, qRgba(10, 20, 30, 255));
  image.setPixel(2, 0, qRgba(200, 0, 0, 128));
  image.setPixel(3, 0, qRgba(0, 0, 0, 255));
  // Converted to plain ARGB so that the channels can be read apart from alpha. Rounding in
  // premultiplied form can cost a step or two, hence 253 and not 255 for the half-transparent
  // pixel.
  const QImage out = BRVColoredImage(image, Qt::white).convertToFormat(QImage::Format_ARGB32);
  EXPECT_EQ(qAlpha(out.pixel(0, 0)), 0);
  EXPECT_EQ(out.pixel(1, 0), qRgba(255, 255, 255, 255));
  EXPECT_NEAR(qAlpha(out.pixel(2, 0)), 128, 1);
  EXPECT_GE(qRed(out.pixel(2, 0)), 253);
  EXPECT_EQ(out.pixel(3, 0), qRgba(255, 255, 255, 255));
}

namespace {

// Qt takes a plain function as message handler, which cannot capture, so the test hands over its
// list through this pointer. While it is null nothing is collected.
QStringList* paintWarnings = nullptr;
void collectPaintWarnings(QtMsgType, const QMessageLogContext&, const QString& message) {
  // Keeps just the messages that name QPainter, so an unrelated warning from Qt does not fail the
  // test.
  if (paintWarnings && message.contains(QLatin1String("QPainter"))) paintWarnings->push_back(message);
}

// A painter begun on a null image logs a warning (one came with each first start through the
// assistant, which colours its button images). Colouring no image gives no image and no warning;
// colouring an image still colours it.
TEST(BRVColoredImage, NoImageGivesNoImageAndNoPaintersWarning) {
  brv::test::application();
  QStringList warnings;
  paintWarnings = &warnings;
  const QtMessageHandler before = qInstallMessageHandler(collectPaintWarnings);
  const QImage none = BRVColoredImage(QImage(), QColor(Qt::white));
  const QPixmap nonePixmap = BRVColoredImage(QPixmap(), QColor(Qt::white));
  // The former handler goes back before the checks, so their messages are not swallowed. The
  // pointer is cleared as well because the list is local to this test.
  qInstallMessageHandler(before);
  paintWarnings = nullptr;
  EXPECT_TRUE(none.isNull());
  EXPECT_TRUE(nonePixmap.isNull());
  EXPECT_TRUE(warnings.isEmpty()) << warnings.join(u'\n').toStdString();

  QImage mark(4, 4, QImage::Format_ARGB32_Premultiplied);
  mark.fill(QColor(0, 0, 0, 255));
  const QImage coloured = BRVColoredImage(mark, QColor(Qt::white));
  EXPECT_EQ(coloured.pixelColor(1, 1), QColor(Qt::white));
}

}  // namespace
