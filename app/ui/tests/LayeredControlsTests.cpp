/*
 * Checks the geometry, colours, titles and input handling of the layered text fields, pop-ups and
 * buttons and of the views around them. Rules of size and radius are mostly tested as tables of
 * cases against plain functions or unshown widgets. Painting is tested by drawing into a
 * transparent image or grabbing the widget and reading single pixels, so that alpha tells where
 * something was drawn. Tests of focus and of the pop-up's list show a real window and wait for it
 * first, while hover events are sent straight to the widget. Small subclasses count redraws or
 * expose the caret through protected members.
 */
#include "UiTestSupport.h"

#include <vlui/Colors.h>
#include <vlui/HoverButton.h>
#include <vlui/PopupButton.h>
#include <vlui/RoundedButton.h>
#include <vlui/TextFieldViews.h>

#include <QAbstractItemView>
#include <QEnterEvent>
#include <QFocusEvent>
#include <QLineEdit>
#include <QFontMetricsF>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

#include <functional>

using namespace vl::ui;

namespace {

// Draws just the outer shadows, without plate or border, on a transparent canvas, so any alpha
// found later comes from a shadow.
QImage paintedShadows(const VLLayeredAppearance& look, QRectF bounds, QSize canvas) {
  QImage image(canvas, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  look.paintOuterShadows(p, bounds, look.cornerRadius);
  return image;
}

}  // namespace

TEST(VLLayeredAppearance, RadiiFollowTheControlHeight) {
  const auto look = VLLayeredAppearance::textFieldDefaults();
  struct Case {
    QRectF bounds;
    double plate, ring;
  };
  // The limit is half the height. At 22 that is 11, so the corner radius of 6 stays while 6 + 17
  // of blur, 23, drops to 11. At 8 both drop to 4.
  const Case cases[] = {{QRectF(0, 0, 120, 22), 6, 11}, {QRectF(0, 0, 120, 8), 4, 4}};
  for (const auto& c : cases) {
    EXPECT_EQ(VLLayeredAppearance::constrainRadius(look.cornerRadius, c.bounds), c.plate);
    EXPECT_EQ(VLLayeredAppearance::constrainRadius(look.cornerRadius + look.outerShadowBlur, c.bounds), c.ring);
  }
  const QRectF b(50, 50, 120, 22);
  // The mask is a band around the plate with the plate cut out. With a blur of 17, a point 8 to
  // the left lies in the band and one 18 to the left is past it.
  const QPainterPath ring = look.outerShadowMask(b, 6);
  EXPECT_FALSE(ring.contains(b.center()));
  EXPECT_TRUE(ring.contains(QPointF(b.left() - 8, b.center().y())));
  EXPECT_FALSE(ring.contains(QPointF(b.left() - 18, b.center().y())));
  // The inner shadow's path is the surroundings with the plate as a hole, so it holds a point 40
  // to the left and not the plate's centre.
  const QPainterPath band = look.innerShadowPath(b, 6);
  EXPECT_TRUE(band.contains(QPointF(b.left() - 40, b.top())));
  EXPECT_FALSE(band.contains(b.center()));
}

// A text field's ring is rounded at its outer edge by the corner radius plus the blur, bounded by
// half the field's height: 12 on a 24-point field, the full 23 on a 46-point one. The buttons keep
// the full 23.
TEST(VLLayeredAppearance, OuterRingRadiusIsBoundedByTheControl) {
  auto look = VLLayeredAppearance::textFieldDefaults();
  struct Case {
    bool bounded;
    double height;
    double radius;
  } cases[] = {{true, 24, 12}, {true, 22, 11}, {true, 46, 23}, {true, 80, 23}, {true, 8, 4},
               // the buttons' form: the radius plus the blur whatever the height
               {false, 24, 23}, {false, 22, 23}, {false, 80, 23}};
  for (const auto& c : cases) {
    // Set anew for each case, because the cases share one appearance and would otherwise inherit
    // the form of the one before.
    look.radiiBoundedByBounds = c.bounded;
    const QRectF b(50, 50, 200, c.height);
    const QPainterPath ring = look.outerShadowMask(b, 6);
    // The point where the ring's outer corner would be if it were square: the plate's corner moved
    // out by the blur both ways.
    const QPointF corner = b.topLeft() - QPointF(look.outerShadowBlur, look.outerShadowBlur);
    // On the corner's diagonal the rounding of radius R leaves R(1 - 1/sqrt2) outside the ring.
    const double cut = c.radius * (1 - 1 / std::sqrt(2.0));
    // The two points, 0.3 either side of the cut, bracket the curve. A radius of 12 cuts about 3.5
    // and one of 23 about 6.7, so a ring with the wrong one of these fails.
    EXPECT_FALSE(ring.contains(corner + QPointF(cut - 0.3, cut - 0.3))) << c.height;
    EXPECT_TRUE(ring.contains(corner + QPointF(cut + 0.3, cut + 0.3))) << c.height;
    // The middle of the left side is in the ring whatever the rounding, which shows that the ring
    // exists where the corner checks find nothing.
    EXPECT_TRUE(ring.contains(QPointF(b.left() - 8, b.center().y()))) << c.height;
  }
}

// Where the icon font is missing, the caret stand-in fills a triangle in the pen's colour.
TEST(VLLayeredAppearance, CaretStandInIsATriangleInThePenColour) {
  vl::ui::test::application();
  for (const bool up : {false, true}) {
    QImage image(QSize(20, 20), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setPen(QColor(200, 0, 0));
    drawCaretStandIn(p, QRectF(0, 0, 20, 20), up);
    // Painting has to be finished before the pixels are read.
    p.end();
    // Wide at the base, pointed at the tip; nothing outside the rectangle's middle.
    const int base = up ? 11 : 8, tip = up ? 8 : 11;
    // Column 10 is the middle and column 7 lies three to its left: within the triangle at the base
    // row, already outside it at the tip row. For a caret pointing up the base is the lower row,
    // 11, and the tip the upper, 8.
    EXPECT_EQ(QColor::fromRgba(image.pixel(10, base)).red(), 200) << up;
    EXPECT_GT(qAlpha(image.pixel(7, base)), 0) << up;
    EXPECT_EQ(qAlpha(image.pixel(7, tip)), 0) << up;
    EXPECT_EQ(qAlpha(image.pixel(2, 2)), 0) << up;
  }
}

// The pop-up widens its intrinsic size by the padding; its height is the platform's.
TEST(VLPopupButton, SizeHintKeepsThePlatformHeight) {
  vl::ui::test::application();
  VLPopupButton popup;
  popup.addItem("Loudness");
  // The qualified call goes past the pop-up's own override, so the platform's size is measured on
  // the same item and font. The override may add 40 to the width and nothing to the height.
  const QSize platform = popup.QComboBox::sizeHint();
  EXPECT_EQ(popup.sizeHint(), QSize(platform.width() + 40, platform.height()));
}

TEST(VLLayeredAppearance, OuterShadowsOnOppositeSidesAndNeverInside) {
  vl::ui::test::application();
  const auto look = VLLayeredAppearance::textFieldDefaults();
  const QRectF b(40, 40, 120, 30);
  // The plate covers x 40 to 160 and y 40 to 70. The pixels read below lie just outside two
  // opposite corners, and the last one 18 under the bottom edge, one point beyond the blur of 17.
  const QImage img = paintedShadows(look, b, QSize(200, 110));
  // Nothing inside the plate.
  for (QPoint p : {QPoint(100, 55), QPoint(45, 45), QPoint(155, 65)}) EXPECT_EQ(qAlpha(img.pixel(p)), 0) << p.x();
  // Light up-left, dark down-right.
  const QColor upLeft = QColor::fromRgba(img.pixel(36, 38)).toRgb();
  const QColor downRight = QColor::fromRgba(img.pixel(163, 72)).toRgb();
  EXPECT_GT(upLeft.alpha(), 0);
  EXPECT_GT(downRight.alpha(), 0);
  // The red channel stands for brightness here: the upper left shadow has to be lighter than the
  // lower right one.
  EXPECT_GT(qRed(img.pixel(36, 38)), qRed(img.pixel(163, 72)));
  // Beyond the ring nothing shows.
  EXPECT_EQ(qAlpha(img.pixel(100, 40 + 30 + 18)), 0);
}

TEST(VLTextField, TitleRectangleAndSecondaryControl) {
  vl::ui::test::application();
  VLTextField field;
  field.resize(200, 30);
  const QRectF plain = field.titleRectForBounds(QRectF(field.rect()));
  EXPECT_DOUBLE_EQ(plain.left(), 10.0);
  EXPECT_DOUBLE_EQ(200 - plain.right(), 10.0);
  EXPECT_NEAR(plain.center().y(), 15.0, 1e-9);
  // With a secondary control the title gives up more room on the right: in a field 200 wide it
  // runs from 15 to 175 instead of from 10 to 190.
  field.setHasSecondaryControl(true);
  const QRectF secondary = field.titleRectForBounds(QRectF(field.rect()));
  EXPECT_DOUBLE_EQ(secondary.left(), 15.0);
  EXPECT_DOUBLE_EQ(200 - secondary.right(), 25.0);
  // The default cell font is the book face at 14 (or the system font without it).
  VLTextField other;
  // An empty font asks for the default again, so it must equal that of a field whose font was
  // never set.
  other.setCellFont(std::nullopt);
  EXPECT_EQ(other.cellFont(), field.cellFont());
  EXPECT_EQ(VLSecureTextField().cellBackgroundColor().alpha(), 0);
  EXPECT_EQ(VLSecureTextField().echoMode(), QLineEdit::Password);
}

TEST(VLTextField, SingleClickRunsTheActionDoubleClickEdits) {
  vl::ui::test::application();
  QWidget window;
  auto* field = new VLTextField(&window);
  field->setGeometry(10, 10, 150, 24);
  int actions = 0;
  field->setActionHandler([&](VLTextField*) { ++actions; });
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  // Showing the window may already have given the field the focus. Without this the check after
  // the click could not tell what the click did.
  field->clearFocus();
  QTest::mouseClick(field, Qt::LeftButton, {}, QPoint(20, 12));
  EXPECT_EQ(actions, 1);
  EXPECT_FALSE(field->hasFocus());
  // The double click is what starts an edit. The action count was read before it, so whatever it
  // adds there is not part of the test.
  QTest::mouseDClick(field, Qt::LeftButton, {}, QPoint(20, 12));
  EXPECT_TRUE(field->hasFocus());

  auto* secure = new VLSecureTextField(&window);
  secure->setGeometry(10, 40, 150, 24);
  // The window is already on show, so a child added now stays hidden until it is shown itself.
  secure->show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  int secureActions = 0;
  secure->setActionHandler([&](VLTextField*) { ++secureActions; });
  // The secure field takes the same kind of handler but does the reverse with a single click: it
  // starts the edit and leaves the action alone.
  QTest::mouseClick(secure, Qt::LeftButton, {}, QPoint(20, 12));
  EXPECT_EQ(secureActions, 0);
  EXPECT_TRUE(secure->hasFocus());
}

namespace {

// Fields that tell where their caret is drawn.
template <typename Field>
struct CaretProbe : Field {
  using Field::Field;
  // QLineEdit keeps cursorRect() protected. Going through the template parameter lets the one
  // probe serve the plain and the secure field.
  QRect caret() const { return Field::cursorRect(); }
};

}  // namespace

TEST(VLTextField, SelectingEditsTwoPointsFurtherLeftClickingDoesNot) {
  vl::ui::test::application();
  QWidget window;
  // A plain line edit that holds the focus at the start of the cases for the plain field and takes
  // it back after every case.
  auto* before = new QLineEdit(&window);
  before->setGeometry(10, 10, 150, 24);
  auto* field = new CaretProbe<VLTextField>(&window);
  field->setGeometry(10, 40, 150, 24);
  auto* secure = new CaretProbe<VLSecureTextField>(&window);
  secure->setGeometry(10, 70, 150, 24);
  // The Tab cases rely on this order: Tab in the first edit leads to the field, and Tab in the
  // field leads to the secure one.
  QWidget::setTabOrder(before, field);
  QWidget::setTabOrder(field, secure);
  window.show();
  // Being active matters, not just being visible: a widget has the keyboard focus only while its
  // window is the active one.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  field->setText("Hello");
  secure->setText("Hello");

  // The shift is how far the caret must move to the left once the field is entered: 2 where it is
  // selected, 0 for a click or for the secure field.
  struct Case {
    const char* how;
    bool secureField;
    std::function<void(QLineEdit*)> enter;
    qreal shift;
  };
  const Case cases[] = {
      {"Tab", false, [&](QLineEdit*) { QTest::keyClick(before, Qt::Key_Tab); }, 2},
      {"focus given by code", false, [](QLineEdit* f) { f->setFocus(Qt::OtherFocusReason); }, 2},
      {"a click", false, [](QLineEdit* f) { QTest::mouseClick(f, Qt::LeftButton, {}, QPoint(40, 12)); }, 0},
      {"Tab into the secure field", true, [&](QLineEdit*) { QTest::keyClick(field, Qt::Key_Tab); }, 0},
      {"focus given by code to the secure field", true, [](QLineEdit* f) { f->setFocus(Qt::OtherFocusReason); }, 0},
  };
  for (const Case& c : cases) {
    QLineEdit* target = c.secureField ? static_cast<QLineEdit*>(secure) : field;
    auto caretX = [&] {
      // Puts the caret before the first letter each time. A click at x 40 lands it somewhere in
      // the text, and its position would then say nothing about the shift.
      target->setCursorPosition(0);
      return c.secureField ? secure->caret().left() : field->caret().left();
    };
    // Tab needs the widget before the target to hold the focus.
    (c.secureField ? static_cast<QWidget*>(field) : before)->setFocus(Qt::OtherFocusReason);
    // If the target already had the focus, entering it would change nothing and the resting
    // position below would be wrong.
    ASSERT_FALSE(target->hasFocus()) << c.how;
    const int rest = caretX();
    c.enter(target);
    ASSERT_TRUE(target->hasFocus()) << c.how;
    EXPECT_EQ(rest - caretX(), c.shift) << c.how;
    // Holds for both targets, as the secure field is a VLTextField as well.
    const auto* asField = static_cast<VLTextField*>(target);
    // The editor's rectangle must agree with the caret: it is the title's rectangle moved left by
    // the same shift.
    EXPECT_EQ(asField->fieldEditorRect(), asField->titleRectForBounds(QRectF(target->rect())).translated(-c.shift, 0))
        << c.how;
    // The window losing and regaining the focus does not move the edit.
    QFocusEvent away(QEvent::FocusOut, Qt::ActiveWindowFocusReason), back(QEvent::FocusIn, Qt::ActiveWindowFocusReason);
    // These events reach the field directly, with the reason Qt gives when the window changes. If
    // coming back counted as being selected, the clicked field would jump from 0 to 2.
    QApplication::sendEvent(target, &away);
    QApplication::sendEvent(target, &back);
    EXPECT_EQ(rest - caretX(), c.shift) << c.how << " after the window came back";
    // Leaving the field puts the text back.
    before->setFocus(Qt::OtherFocusReason);
    EXPECT_EQ(caretX(), rest) << c.how;
  }
}

TEST(VLRoundedBoxView, RadiusShrinksWithTheViewNeverGrowsBack) {
  vl::ui::test::application();
  VLRoundedBoxView box;
  // Half of 10 is 5, so the radius shrinks to it. The larger size that follows does not bring the
  // old one back; a negative request does, giving 6 where it fits.
  box.resize(200, 10);
  EXPECT_EQ(box.cornerRadius(), 5);
  box.resize(200, 40);
  EXPECT_EQ(box.cornerRadius(), 5);
  box.setCornerRadius(-1);
  EXPECT_EQ(box.cornerRadius(), 6);
  // Half of 11 is 5.5, yet the radius becomes 5: the limit is a whole number.
  box.resize(200, 11);
  box.setCornerRadius(-1);
  EXPECT_EQ(box.cornerRadius(), 5);
  VLRoundedBoxView whole;
  whole.resize(200, 12.4);
  whole.setCornerRadius(6.9);
  whole.resize(QSize(200, 12));  // radius 6: integer part of 6.9 is not greater
  EXPECT_EQ(whole.cornerRadius(), 6.9);
  EXPECT_EQ(whole.borderWidth, 0);
  EXPECT_EQ(whole.borderColor.alpha(), 0);
  EXPECT_EQ(whole.fillColor, VLColors::boxViewBackgroundColor());
}

TEST(VLPopupButton, ShortensTitlesToFit) {
  vl::ui::test::application();
  // Any ordinary title gets the text font, so "x" serves for all the cases. The metrics must come
  // from this same font or the widths would not match.
  const QFont font = VLPopupButton::titleFont("x");
  const QFontMetricsF fm(font);
  const QString ellipsis = QString(QChar(0x2026));
  struct Case {
    QString title;
    qreal width;
    QString shown;
  };
  // The last width is measured, as it depends on the font in use. It is exactly that of four
  // letters and the ellipsis, so a title as wide as the room counts as fitting and a fifth letter
  // does not.
  const Case cases[] = {
      {"W", 1.0, "W"},                       // one character is never shortened
      {"Short", 500.0, "Short"},             // fits
      {"WW", 1.0, ellipsis},                 // two characters end as the ellipsis alone
      {"Loudness", fm.horizontalAdvance("Loud" + ellipsis), "Loud" + ellipsis},
  };
  for (const auto& c : cases) EXPECT_EQ(VLPopupButton::shortenedTitle(c.title, font, c.width), c.shown);
}

TEST(VLPopupButton, GearTitleUsesTheIconFontFourPointsLower) {
  vl::ui::test::application();
  VLPopupButton popup;
  popup.resize(120, 30);
  const QString gear = QString(QChar(kGearGlyph));
  EXPECT_EQ(VLPopupButton::titleFont(gear).family(), iconFont(14).family());
  popup.addItem(gear);
  const QRectF gearRect = popup.titleDrawingRect(gear);
  // y grows downwards, so the 4 added puts the gear lower than a title of that font's height would
  // be.
  EXPECT_DOUBLE_EQ(gearRect.y(), VLPopupButton::titleRect(popup.size(), QFontMetricsF(iconFont(14)).height()).y() + 4);
  const QRectF text = popup.titleDrawingRect("Text");
  EXPECT_EQ(text, VLPopupButton::titleRect(popup.size(), QFontMetricsF(VLPopupButton::titleFont("Text")).height()));
  EXPECT_EQ(text.x(), 20);
  // The text runs from 20 to 98 in a pop-up 120 wide. That leaves the right end to the caret,
  // which stops 10 short of the edge.
  EXPECT_EQ(text.width(), 120 - 42);
  const QRectF caret = VLPopupButton::caretRect(QSizeF(120, 30));
  EXPECT_DOUBLE_EQ(caret.right(), 110.0);
}

TEST(VLPopupButton, CornerRadiusRules) {
  vl::ui::test::application();
  struct Case {
    double request, radius;
  };
  // Half the height is 12, and the whole part of the request decides. For 0.5 it is 0, which gives
  // 12 like zero and negative requests; for 12.9 it is 12, still within the limit, so the fraction
  // is kept.
  const Case cases[] = {{0, 12}, {-3, 12}, {0.5, 12}, {100, 12}, {6.5, 6.5}, {12.9, 12.9}};
  for (const auto& c : cases) {
    VLPopupButton popup;
    popup.resize(200, 24);
    popup.setCornerRadius(c.request);
    EXPECT_EQ(popup.cornerRadius(), c.radius) << c.request;
  }
  VLPopupButton popup;
  popup.resize(200, 24);
  popup.setCornerRadius(10);
  // The radius follows the height down to 8 and stays there when the pop-up grows, as with the
  // rounded box.
  popup.resize(200, 16);
  EXPECT_EQ(popup.cornerRadius(), 8);
  popup.resize(200, 40);
  EXPECT_EQ(popup.cornerRadius(), 8);
}

TEST(VLPopupButton, FocusedBorderOnlyWhileEnabled) {
  vl::ui::test::application();
  VLPopupButton popup;
  EXPECT_EQ(popup.currentBorderColor(), popup.appearance().borderColor);
  // A field of the pop-up and not QWidget's function of that name, so the focused look can be set
  // without a window.
  popup.hasFocus = true;
  EXPECT_EQ(popup.currentBorderColor(), popup.borderColorFocused);
  popup.setEnabled(false);
  EXPECT_EQ(popup.currentBorderColor(), popup.appearance().borderColor);
}

// The title and the caret are drawn in the text colour whether the pop-up is enabled or not; the
// disabled colour is only kept.
TEST(VLPopupButton, TitleAndCaretInTheTextColourEnabledOrNot) {
  vl::ui::test::application();
  for (const bool enabled : {true, false}) {
    SCOPED_TRACE(enabled ? "enabled" : "disabled");
    QWidget window;
    auto* popup = new VLPopupButton(&window);
    popup->addItems({"WAVE FILES"});
    popup->setGeometry(0, 0, 160, 30);
    // Two colours that share no channel, so a pixel shows which of them was used.
    popup->textColor = QColor(255, 0, 0);
    popup->disabledTextColor = QColor(0, 0, 255);
    popup->setEnabled(enabled);
    const QImage shot = popup->grab().toImage();
    // Counts the pixels in a rectangle that pass a test. The rectangle is widened to whole pixels
    // and cut to the picture, as pixels outside it cannot be read.
    const auto count = [&shot](const QRectF& where, auto test) {
      int n = 0;
      const QRect r = where.toAlignedRect().intersected(shot.rect());
      for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) n += test(shot.pixelColor(x, y)) ? 1 : 0;
      return n;
    };
    // The lead of 60 passes softened edges of the letters but not the greys of the plate, whose
    // channels are nearly equal.
    const auto reddish = [](const QColor& c) { return c.red() > c.blue() + 60 && c.red() > c.green() + 60; };
    const auto bluish = [](const QColor& c) { return c.blue() > c.red() + 60 && c.blue() > c.green() + 60; };
    const QRectF title = popup->titleDrawingRect(popup->currentText());
    const QRectF caret = VLPopupButton::caretRect(QSizeF(popup->size()));
    EXPECT_GT(count(title, reddish), 20);
    EXPECT_EQ(count(title, bluish), 0);
    EXPECT_GT(count(caret, reddish), 0);
    EXPECT_EQ(count(caret, bluish), 0);
  }
}

TEST(VLPopupButton, OpensByKey) {
  vl::ui::test::application();
  QWidget window;
  auto* popup = new VLPopupButton(&window);
  popup->addItems({"WAV", "AIFF", "FLAC"});
  popup->setGeometry(10, 10, 140, 30);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  popup->setFocus();
  QTest::keyClick(popup, Qt::Key_Space);
  // Until the list shows, however long a busy machine takes to map it.
  ASSERT_TRUE(QTest::qWaitFor([&] { return popup->view()->isVisible(); }, 120000));
  // The list has to be closed first, so that the Down key acts on the pop-up itself and moves it
  // from WAV to AIFF.
  popup->hidePopup();
  // Arrow keys change the selection without opening it.
  QTest::keyClick(popup, Qt::Key_Down);
  EXPECT_EQ(popup->currentIndex(), 1);
}

// On screen the bar slides to its place and takes its colour over a quarter of a second; the
// state it goes to is set at once.
TEST(VLHoverButton, TheMarkerSlidesIntoPlaceOnScreen) {
  vl::ui::test::application();
  VLHoverButton tab;
  tab.resize(100, 30);
  tab.markerHeight = 4;
  tab.markerColor = Qt::red;
  tab.markerColorHovered = QColor(0, 0, 255);
  // Applied before the tab is shown, so the bar starts at its resting place, its full height of 4
  // above the top edge.
  tab.updateControl();
  tab.show();
  EXPECT_EQ(tab.shownMarkerFrame(), QRectF(0, -4, 100, 4));
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  QApplication::sendEvent(&tab, &enter);
  // markerFrame() is where the bar is going and has the new value at once; shownMarkerFrame() is
  // where it is drawn at the moment.
  EXPECT_EQ(tab.markerFrame(), QRectF(0, 0, 100, 4));
  ASSERT_NE(tab.markerAnimation(), nullptr);
  EXPECT_EQ(tab.markerAnimation()->duration(), VLHoverButton::kMarkerAnimationMilliseconds);
  EXPECT_EQ(VLHoverButton::kMarkerAnimationMilliseconds, 250);
  // Paused, the animation no longer follows the clock and is moved by hand, so a slow machine
  // cannot change the result. At 125 of 250 milliseconds the bar is halfway, at -2, and its colour
  // half opaque.
  tab.markerAnimation()->pause();
  const struct {
    int milliseconds;
    double y;
    double blueAlpha;
  } course[] = {{0, -4, 0}, {125, -2, 0.5}, {250, 0, 1}};
  for (const auto& at : course) {
    tab.markerAnimation()->setCurrentTime(at.milliseconds);
    EXPECT_DOUBLE_EQ(tab.shownMarkerFrame().y(), at.y) << at.milliseconds;
    EXPECT_NEAR(tab.shownMarkerBackground().alphaF(), at.blueAlpha, 0.01) << at.milliseconds;
  }
  EXPECT_EQ(tab.shownMarkerBackground(), QColor(0, 0, 255));
}

TEST(VLHoverButton, MarkerFollowsStateAndHover) {
  vl::ui::test::application();
  VLHoverButton tab;
  tab.resize(100, 30);
  tab.markerHeight = 3;
  tab.markerColor = Qt::red;
  tab.markerColorHovered = Qt::blue;
  tab.textColor = Qt::white;
  tab.highlightedTextColor = Qt::gray;
  tab.updateControl();
  EXPECT_EQ(tab.markerFrame(), QRectF(0, -3, 100, 3));  // out of sight

  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  QApplication::sendEvent(&tab, &enter);
  EXPECT_TRUE(tab.isHovered());
  EXPECT_EQ(tab.markerFrame(), QRectF(0, 0, 100, 3));
  EXPECT_EQ(tab.markerBackground(), QColor(Qt::blue));
  EXPECT_EQ(tab.titleForeground(), QColor(Qt::gray));

  QEvent leave(QEvent::Leave);
  // Leaving sends the bar back out of sight, where its colour does not matter until the next
  // change.
  QApplication::sendEvent(&tab, &leave);
  EXPECT_EQ(tab.markerFrame(), QRectF(0, -3, 100, 3));
  EXPECT_EQ(tab.markerBackground(), QColor(Qt::blue));  // colour left as it was

  tab.setChecked(true);  // on: hover changes nothing
  QApplication::sendEvent(&tab, &enter);
  EXPECT_EQ(tab.markerBackground(), QColor(Qt::red));
  EXPECT_EQ(tab.titleForeground(), QColor(Qt::white));

  VLHoverButton locked;
  // Asked when the pointer enters; while it answers true the hover is not taken up.
  locked.isInteractionDisabled = [] { return true; };
  QApplication::sendEvent(&locked, &enter);
  EXPECT_FALSE(locked.isHovered());
}

TEST(VLHoverButton, TitleTransformAndPadding) {
  vl::ui::test::application();
  struct Case {
    unsigned long long transform;
    QString shown;
  };
  // 1 gives small letters and 2 capitals, while 0 and the unknown 7 leave the title alone. 3
  // capitalises each word, which this title cannot show, hence the mixed one further down.
  const Case cases[] = {{0, "Process Files"}, {1, "process files"}, {2, "PROCESS FILES"},
                        {3, "Process Files"}, {7, "Process Files"}};
  VLHoverButton tab;
  tab.setText("Process Files");
  for (const auto& c : cases) {
    tab.titleTransform = c.transform;
    EXPECT_EQ(tab.transformedTitle(), c.shown);
  }
  EXPECT_EQ(applyTitleTransform("mIXED case", 3), "Mixed Case");
  const int plain = tab.sizeHint().width();
  // The padding counts on both sides, so 12 adds 24 to the width.
  tab.textPaddingHorizontal = 12;
  EXPECT_EQ(tab.sizeHint().width(), plain + 24);
}

namespace {

// Counts the requests to redraw and passes each on, so the view still behaves as usual.
class CountingGradientView : public VLGradientBackgroundView {
 public:
  int redraws = 0;

 protected:
  void markNeedsDisplay() override {
    ++redraws;
    VLGradientBackgroundView::markNeedsDisplay();
  }
};

}  // namespace

TEST(VLGradientBackgroundView, RedrawsOnlyOnChangeAndStaysBlankWithoutAColour) {
  vl::ui::test::application();
  CountingGradientView view;
  view.setGradientAngle(90);
  view.setGradientAngle(90);
  EXPECT_EQ(view.redraws, 1);
  // NaN is not equal even to itself, so each of the two calls counts as a change and the count
  // goes from 1 to 3.
  view.setGradientAngle(std::nan(""));
  view.setGradientAngle(std::nan(""));
  EXPECT_EQ(view.redraws, 3);
  view.setEndColor(view.endColor());
  EXPECT_EQ(view.redraws, 3);

  view.resize(60, 40);
  view.applyDefaults();
  QImage filled(view.size(), QImage::Format_ARGB32_Premultiplied);
  filled.fill(Qt::transparent);
  // The flags leave out the window background, so what lands in the image is the view's own
  // painting.
  view.render(&filled, QPoint(), QRegion(), QWidget::DrawChildren);
  EXPECT_EQ(qAlpha(filled.pixel(30, 20)), 255);
  // One missing colour is enough to leave the whole view unpainted, even though the others are
  // still set.
  view.setIntermediateColor(std::nullopt);
  QImage blank(view.size(), QImage::Format_ARGB32_Premultiplied);
  blank.fill(Qt::transparent);
  view.render(&blank, QPoint(), QRegion(), QWidget::DrawChildren);
  EXPECT_EQ(qAlpha(blank.pixel(30, 20)), 0);
}

namespace {

// Separates the two kinds of update: a rebuild of the button's look and a redraw of the title
// alone.
class CountingRoundedButton : public VLRoundedButton {
 public:
  using VLRoundedButton::VLRoundedButton;
  int rebuilds = 0, titleRedraws = 0;

 protected:
  void appearanceChanged() override {
    ++rebuilds;
    VLRoundedButton::appearanceChanged();
  }
  void titleChanged() override {
    ++titleRedraws;
    VLRoundedButton::titleChanged();
  }
};

}  // namespace

TEST(VLRoundedButton, CornerRadiusRequests) {
  vl::ui::test::application();
  VLRoundedButton button("next");
  button.resize(120, 30);
  EXPECT_EQ(button.cornerRadius(), 15);
  struct Case {
    double request, radius;
  };
  // With a height of 30 the limit is 15. Unlike the pop-up, the button keeps 0.5; the smaller 0.4
  // and a negative request fall back to 15, and 40 is cut to it.
  const Case cases[] = {{4, 4}, {4.4, 4.4}, {0.4, 15}, {0.5, 0.5}, {40, 15}, {-1, 15}};
  for (const auto& c : cases) {
    button.setCornerRadius(c.request);
    EXPECT_EQ(button.cornerRadius(), c.radius) << c.request;
  }
}

TEST(VLRoundedButton, OnlyRealChangesRebuild) {
  vl::ui::test::application();
  CountingRoundedButton button("next");
  button.resize(120, 30);
  // Both calls repeat what the button already has, its own fill and a border of 1, so nothing may
  // be rebuilt. The two real changes below cost one rebuild each.
  button.setFillColor(button.appearance().fillColor);
  button.setBorderWidth(1);
  EXPECT_EQ(button.rebuilds, 0);
  button.setFillColor(Qt::red);
  button.setBorderWidth(2);
  EXPECT_EQ(button.rebuilds, 2);
  // The text colour goes through the title's hook, which like the other stays quiet when the value
  // is the same.
  button.setTextColor(button.textColor());
  EXPECT_EQ(button.titleRedraws, 0);
  button.setTextColor(Qt::yellow);
  EXPECT_EQ(button.titleRedraws, 1);
}

TEST(VLRoundedButton, CapitalTitleColouredByState) {
  vl::ui::test::application();
  VLRoundedButton button("add files");
  EXPECT_EQ(button.shownTitle(), "ADD FILES");
  EXPECT_EQ(button.titleColor(), VLColors::defaultTextColor());
  button.setDown(true);
  EXPECT_EQ(button.titleColor(), VLColors::defaultTextColorHighlighted());
  // Released before it is disabled, so the last check sees the disabled colour on its own and not
  // one mixed with the pressed state.
  button.setDown(false);
  button.setEnabled(false);
  EXPECT_EQ(button.titleColor(), VLColors::defaultTextColorDisabled());
}

TEST(VLRoundedButton, SpaceAndReturnPressIt) {
  vl::ui::test::application();
  for (const auto key : {Qt::Key_Space, Qt::Key_Return}) {
    VLRoundedButton button("start");
    QSignalSpy clicked(&button, &QAbstractButton::clicked);
    QTest::keyClick(&button, key);
    // The count is looked at first because wait() needs a new signal: a click that already came,
    // as with Space, would make it time out.
    EXPECT_TRUE(clicked.count() == 1 || clicked.wait(30000)) << key;  // Return clicks through a short timer
  }
}

TEST(BRVImageButton, SizeToFit) {
  struct Case {
    QSizeF title;
    QSize size;
  };
  // The cases fit 32 points of width and 25 of height added to the title, rounded up, with 72 x 40
  // as the least: 100.2 + 32 = 132.2 gives 133 and 16 + 25 gives 41, while 20 x 12 gets the least
  // size.
  const Case cases[] = {{{20, 12}, {72, 40}}, {{100.2, 16}, {133, 41}}, {{40, 15}, {72, 40}}};
  for (const auto& c : cases) EXPECT_EQ(BRVImageButton::fittedSize(c.title), c.size);
}

// The image button's titles are Helvetica 12 (its metric twin where it is missing): light with a
// black drop shadow, the alternate one with a white glow.
TEST(BRVImageButton, TitlesAreHelveticaWithShadowOrGlow) {
  vl::ui::test::application();
  BRVImageButton button;
  button.setText("Go");
  const auto t = button.attributedTitle();
  // Asserted because front() may not be called on an empty list.
  ASSERT_FALSE(t.font.families().isEmpty());
  // This is the family asked for and not the one the system found, so the test passes without
  // Helvetica installed.
  EXPECT_EQ(t.font.families().front(), "Helvetica");
  EXPECT_EQ(t.font.pixelSize(), 12);
  EXPECT_EQ(t.color, QColor::fromRgbF(0.937f, 0.937f, 0.937f));
  EXPECT_EQ(t.shadowOffset, QPointF(1.5, 1.5));
  EXPECT_EQ(t.shadowBlur, 0.5);
  EXPECT_EQ(t.shadowColor, QColor(Qt::black));
  const auto alt = button.attributedAlternateTitle();
  // No alternate title was set, so the button's own text is used. Without an offset its blur of 6
  // spreads evenly round the letters, which makes it a glow.
  EXPECT_EQ(alt.text, "Go");
  EXPECT_EQ(alt.font.families().front(), "Helvetica");
  EXPECT_EQ(alt.shadowOffset, QPointF(0, 0));
  EXPECT_EQ(alt.shadowBlur, 6);
  EXPECT_EQ(alt.shadowColor, QColor(Qt::white));
}

TEST(VLBlueButton, CapitalWhiteTitleAndHalfOpaqueTilesWhenDisabled) {
  vl::ui::test::application();
  VLBlueButton button;
  button.setText("choose");
  button.resize(120, 40);
  EXPECT_EQ(button.attributedTitle().text, "CHOOSE");
  EXPECT_EQ(button.attributedTitle().color, QColor(Qt::white));
  EXPECT_TRUE(button.attributedAlternateTitle().text.isEmpty());
  // Without the picture there would be no tile to draw, and the alpha read below would mean
  // nothing.
  ASSERT_FALSE(button.centerImageTile().isNull());
  const auto tileAlpha = [&] {
    QImage img(button.size(), QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    button.render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
    // In the middle of the width but 4 above the bottom of the button, below the title, so the
    // alpha is that of the tile.
    return qAlpha(img.pixel(60, 36));
  };
  EXPECT_EQ(tileAlpha(), 255);
  button.setEnabled(false);
  // Half of 255 is 127.5; the 2 allows for rounding while the colours are blended.
  EXPECT_NEAR(tileAlpha(), 128, 2);
  EXPECT_NE(button.attributedTitle().color, QColor(Qt::white));
  EXPECT_TRUE(namedImage("NoSuchImage").isNull());
}

// A pressed image button's title glows: a few points past the title the glow lightens the
// highlight, which alone fills the far end of the button.
TEST(BRVImageButton, PressedTitleGlows) {
  vl::ui::test::application();
  BRVImageButton button;
  button.setText("HHH");
  button.resize(200, 40);
  button.setDown(true);
  QImage shown(button.size(), QImage::Format_ARGB32_Premultiplied);
  shown.fill(Qt::transparent);
  button.render(&shown, QPoint(), QRegion(), QWidget::DrawChildren);
  // The pressed button shows its alternate title, so the width is measured in that title's font.
  const QFontMetricsF fm(button.attributedAlternateTitle().font);
  const qreal width = fm.horizontalAdvance("HHH");
  // Three points past the right end of the centred title and so within the blur of 6. A title 26
  // wide would end at 113, which puts x at 116.
  const int x = int(std::ceil((200 - width) / 2 + width)) + 3;
  EXPECT_NE(shown.pixel(x, 20), shown.pixel(196, 20));
  // The highlight is even along this row at the far end, so the difference found near the title
  // comes from the glow and not from a change in the highlight.
  EXPECT_EQ(shown.pixel(190, 20), shown.pixel(196, 20));
}
