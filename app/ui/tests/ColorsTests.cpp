/*
 * Checks the fixed colours, the functions that build a colour from text or components, and the
 * application palette. Nearly every check ends in expectColor, which compares a colour with
 * components from 0 to 255 and an alpha from 0 to 1. The palette and hex tests walk tables of
 * expected values, while the RGBA test also captures the log, since malformed text must be
 * reported and empty text must not. Input that gives no colour is expected to come back as valid
 * transparent black, not as an invalid QColor.
 */
#include <vlui/Colors.h>

#include <vlplatform/Log.h>

#include <gtest/gtest.h>

#include <QPalette>

#include <cmath>
#include <string>

namespace vl::ui {
namespace {

// One expected colour. The function is kept as a pointer and called only inside the test, so no
// colour is built during static initialisation. The name serves only to label a failure.
struct PaletteCase {
  const char* name;
  QColor (*make)();
  int red, green, blue;
  double alpha;
};

// A new row also needs the count in EveryPaletteColourHasItsValue raised. Rows with 0, 0, 0, 0
// stand for transparent black, which is still a valid colour and passes the validity check.
const PaletteCase kPalette[] = {
    {"defaultThemeColor", &VLColors::defaultThemeColor, 59, 101, 120, 1},
    {"backgroundGradientStartColor", &VLColors::backgroundGradientStartColor, 50, 91, 110, 1},
    {"backgroundGradientIntermediateColor", &VLColors::backgroundGradientIntermediateColor, 34, 63, 82, 1},
    {"backgroundGradientEndColor", &VLColors::backgroundGradientEndColor, 48, 62, 77, 1},
    {"defaultTextColor", &VLColors::defaultTextColor, 255, 255, 255, 1},
    {"defaultTextColorHighlighted", &VLColors::defaultTextColorHighlighted, 255, 255, 255, 0.36},
    {"defaultTextColorDisabled", &VLColors::defaultTextColorDisabled, 255, 255, 255, 0.5},
    {"buttonBackgroundColor", &VLColors::buttonBackgroundColor, 248, 251, 255, 0.08},
    {"buttonBezelColor", &VLColors::buttonBezelColor, 255, 255, 255, 0.05},
    {"buttonBezelColorFocused", &VLColors::buttonBezelColorFocused, 255, 255, 255, 0.36},
    {"outerShadowColorLeft", &VLColors::outerShadowColorLeft, 255, 255, 255, 1},
    {"outerShadowColorRight", &VLColors::outerShadowColorRight, 6, 35, 47, 1},
    {"innerShadowColor", &VLColors::innerShadowColor, 255, 255, 255, 1},
    {"controlBackgroundColor", &VLColors::controlBackgroundColor, 85, 116, 132, 1},
    {"innerBezelColor", &VLColors::innerBezelColor, 4, 32, 45, 1},
    {"outerBezelGradientColorStart", &VLColors::outerBezelGradientColorStart, 54, 90, 107, 1},
    {"outerBezelGradientColorEnd", &VLColors::outerBezelGradientColorEnd, 10, 31, 41, 1},
    {"middleBezelGradientColorOuter", &VLColors::middleBezelGradientColorOuter, 229, 237, 241, 1},
    {"middleBezelGradientColorInner", &VLColors::middleBezelGradientColorInner, 209, 221, 226, 1},
    {"middleBezelGradientColorMiddle", &VLColors::middleBezelGradientColorMiddle, 4, 32, 45, 1},
    {"viewGradientStartColor", &VLColors::viewGradientStartColor, 47, 66, 76, 1},
    {"viewGradientEndColor", &VLColors::viewGradientEndColor, 77, 92, 104, 1},
    {"boxViewBackgroundColor", &VLColors::boxViewBackgroundColor, 255, 255, 255, 0.1},
    {"valueLabelShadowColor", &VLColors::valueLabelShadowColor, 255, 255, 255, 0.42},
    {"roundedLabelFillColorBefore", &VLColors::roundedLabelFillColorBefore, 255, 255, 255, 1},
    {"roundedLabelTextColorBefore", &VLColors::roundedLabelTextColorBefore, 0, 0, 0, 1},
    {"roundedLabelFillColorAfter", &VLColors::roundedLabelFillColorAfter, 111, 189, 224, 1},
    {"roundedLabelTextColorAfter", &VLColors::roundedLabelTextColorAfter, 255, 255, 255, 1},
    {"waveformPeakFillColorDirty", &VLColors::waveformPeakFillColorDirty, 255, 255, 255, 0.83},
    {"waveformPeakFillColorClean", &VLColors::waveformPeakFillColorClean, 141, 179, 205, 1},
    {"waveformTextBeforeColor", &VLColors::waveformTextBeforeColor, 0, 0, 0, 1},
    {"waveformTextAfterColor", &VLColors::waveformTextAfterColor, 255, 255, 255, 1},
    {"waveformBackgroundColorBefore", &VLColors::waveformBackgroundColorBefore, 255, 255, 255, 1},
    {"waveformBackgroundColorAfter", &VLColors::waveformBackgroundColorAfter, 111, 189, 224, 1},
    {"windowTitleBackgroundColor", &VLColors::windowTitleBackgroundColor, 255, 255, 255, 0.06},
    {"stateIndicatorOnColor", &VLColors::stateIndicatorOnColor, 255, 255, 255, 1},
    {"stateIndicatorOffColor", &VLColors::stateIndicatorOffColor, 0, 0, 0, 0},
    {"stateIndicatorHoverColor", &VLColors::stateIndicatorHoverColor, 255, 255, 255, 0.5},
    {"gaugeShadowColor", &VLColors::gaugeShadowColor, 6, 35, 47, 0.5},
    {"gaugeOuterBorderColorStart", &VLColors::gaugeOuterBorderColorStart, 59, 101, 120, 1},
    {"gaugeOuterBorderColorMiddle", &VLColors::gaugeOuterBorderColorMiddle, 38, 70, 90, 1},
    {"gaugeOuterBorderColorEnd", &VLColors::gaugeOuterBorderColorEnd, 4, 32, 45, 1},
    {"gaugeBezelInnerColor", &VLColors::gaugeBezelInnerColor, 0, 0, 0, 0},
    {"gaugeBezelOuterColor", &VLColors::gaugeBezelOuterColor, 0, 0, 0, 0},
    {"gaugeBezelBorderColor", &VLColors::gaugeBezelBorderColor, 7, 13, 15, 1},
    {"gaugeBezelBorderColorStart", &VLColors::gaugeBezelBorderColorStart, 6, 35, 47, 0.1},
    {"gaugeBezelBorderColorEnd", &VLColors::gaugeBezelBorderColorEnd, 255, 255, 255, 0.06},
    {"tableSeparatorColor", &VLColors::tableSeparatorColor, 222, 227, 237, 0.15},
    {"tableRowColor", &VLColors::tableRowColor, 0, 0, 0, 0},
    {"tableRowHighlightedColor", &VLColors::tableRowHighlightedColor, 255, 255, 255, 0.15},
    {"tableHeaderRowColorBackground", &VLColors::tableHeaderRowColorBackground, 59, 101, 120, 1},
    {"tableHeaderBackgroundColorStart", &VLColors::tableHeaderBackgroundColorStart, 75, 111, 128, 1},
    {"tableHeaderBackgroundColorMiddle", &VLColors::tableHeaderBackgroundColorMiddle, 65, 95, 114, 1},
    {"tableHeaderBackgroundColorEnd", &VLColors::tableHeaderBackgroundColorEnd, 68, 85, 100, 1},
    {"tableHeaderRowColorOverlay", &VLColors::tableHeaderRowColorOverlay, 255, 255, 255, 0.1},
    {"tableDataRowColorBackground", &VLColors::tableDataRowColorBackground, 255, 255, 255, 0.1},
    {"tableDragBorderColor", &VLColors::tableDragBorderColor, 87, 122, 137, 1},
    {"scrollerKnobColor", &VLColors::scrollerKnobColor, 255, 255, 255, 1},
    {"scrollerKnobSlotColor", &VLColors::scrollerKnobSlotColor, 255, 255, 255, 0.097},
    {"popoverBackgroundColor", &VLColors::popoverBackgroundColor, 91, 117, 132, 1},
    {"popoverShadowColor", &VLColors::popoverShadowColor, 6, 35, 47, 0.29},
    {"popoverBlurBackgroundColor", &VLColors::popoverBlurBackgroundColor, 44, 76, 97, 0.7},
    {"decoratorSmokeyBlueColor", &VLColors::decoratorSmokeyBlueColor, 59, 108, 130, 1},
    {"decoratorBabyBlueColor", &VLColors::decoratorBabyBlueColor, 111, 189, 223, 1},
    {"decoratorOrangeOrangeColor", &VLColors::decoratorOrangeOrangeColor, 255, 147, 2, 1},
    {"decoratorPaleBlueColor", &VLColors::decoratorPaleBlueColor, 202, 235, 226, 1},
    {"decoratorVividOrangeColor", &VLColors::decoratorVividOrangeColor, 63, 97, 116, 1},
    {"decoratorPaleOrangeColor", &VLColors::decoratorPaleOrangeColor, 254, 147, 2, 1},
    {"decoratorGoldOrangeColor", &VLColors::decoratorGoldOrangeColor, 249, 189, 36, 1},
    {"decoratorLightAquaColor", &VLColors::decoratorLightAquaColor, 186, 250, 197, 1},
    {"decoratorMediumYellowColor", &VLColors::decoratorMediumYellowColor, 255, 212, 0, 1},
};

// Compares through the floating-point accessors because 8-bit values would hide rounding. QColor
// keeps 16 bits per component, a step of about 0.004 on the 255 scale, so 0.01 leaves room for
// storage but not for a neighbouring integer. The alpha limit is just as deliberate: 0.5 rounded
// to 8 bits becomes 128/255, about 0.502, and fails.
void expectColor(const QColor& color, int red, int green, int blue, double alpha, const std::string& what) {
  SCOPED_TRACE(what);
  // A default-constructed QColor stops here, so a caller expecting 0, 0, 0, 0 demands a real
  // transparent colour. ASSERT leaves only this helper; the calling test goes on to its next
  // colour.
  ASSERT_TRUE(color.isValid());
  EXPECT_NEAR(color.redF() * 255.0, red, 0.01);
  EXPECT_NEAR(color.greenF() * 255.0, green, 0.01);
  EXPECT_NEAR(color.blueF() * 255.0, blue, 0.01);
  EXPECT_NEAR(color.alphaF(), alpha, 0.001);
}

TEST(VLColorsTest, EveryPaletteColourHasItsValue) {
  // Catches a row lost from or added to the table, which the loop below could not notice.
  EXPECT_EQ(std::size(kPalette), 71u);
  for (const auto& entry : kPalette) expectColor(entry.make(), entry.red, entry.green, entry.blue, entry.alpha, entry.name);
}

// The getters return by value, as the pointer type in PaletteCase requires, so setting red to 0 in
// one result leaves the next call at 59.
TEST(VLColorsTest, EveryCallBuildsAFreshColour) {
  QColor first = VLColors::defaultThemeColor();
  first.setRed(0);
  expectColor(VLColors::defaultThemeColor(), 59, 101, 120, 1, "after changing a copy");
}

// The opacity is what the call is given and alpha is what must come out. They differ when the text
// is unusable: "12345" with opacity 1 gives alpha 0.
struct HexCase {
  const char* text;
  double opacity;
  int red, green, blue;
  double alpha;
};

// Six digits are read in pairs: 3b is 59, 65 is 101 and 78 is 120. A "#", a "0x" or both in that
// order may come first, and case does not matter. Three digits are each doubled, so "abc" reads as
// aa, bb, cc, or 170, 187, 204. Five digits, or none, give transparent black whatever the opacity.
// In the eight-digit case the last pair is ignored: "ff" does not make the colour opaque, and
// alpha stays at the 0.4 passed in.
TEST(ColorConstructorsTest, HexTextsAreReadAsOneColour) {
  const HexCase cases[] = {
      {"3b6578", 1, 59, 101, 120, 1},   {"#3b6578", 1, 59, 101, 120, 1},  {"0x3b6578", 1, 59, 101, 120, 1},
      {"0X3b6578", 1, 59, 101, 120, 1}, {"#0x3b6578", 1, 59, 101, 120, 1}, {"3B6578", 1, 59, 101, 120, 1},
      {"abc", 1, 170, 187, 204, 1},     {"#abc", 1, 170, 187, 204, 1},    {"aabbcc", 1, 170, 187, 204, 1},
      {"12345", 1, 0, 0, 0, 0},         {"", 1, 0, 0, 0, 0},              {"#", 1, 0, 0, 0, 0},
      {"3b6578ff", 0.4, 59, 101, 120, 0.4},
      // A pair without a digit reads as 0; the scanner stops at the first non-digit.
      {"zz6578", 1, 0, 101, 120, 1},    {"1z6578", 1, 1, 101, 120, 1},
      {"ffffff", 0.08, 255, 255, 255, 0.08},
  };
  for (const auto& c : cases)
    expectColor(ColorConstructors::colorFromHex(QString::fromLatin1(c.text), c.opacity), c.red, c.green, c.blue,
                c.alpha, c.text);
}

TEST(ColorConstructorsTest, OpacityAndComponentConstructors) {
  expectColor(ColorConstructors::opaqueColorFromHex("06232f"), 6, 35, 47, 1, "opaque");
  expectColor(ColorConstructors::colorFromRed(10, 20, 30, 0.25), 10, 20, 30, 0.25, "components");
  // The opacity is left out here and must default to 1.
  expectColor(ColorConstructors::colorFromCalibratedRed(10, 20, 30), 10, 20, 30, 1, "calibrated");
  expectColor(ColorConstructors::colorFromColor(QColor(1, 2, 3), 0.5), 1, 2, 3, 0.5, "other opacity");
  // An invalid source colour wins over the requested opacity: the result is transparent black, not
  // black at 0.5.
  expectColor(ColorConstructors::colorFromColor(QColor(), 0.5), 0, 0, 0, 0, "no colour");
  // The same cyan is expected as the Highlight colour in ApplicationPaletteSelectsInCyan.
  expectColor(ColorConstructors::selectedTextBackgroundColor(), 25, 203, 255, 1, "selection");
}

// Four decimal numbers from 0 to 255 are read, the last being alpha, so 51 becomes 51/255 = 0.2.
// Spaces, tabs and line breaks all separate numbers and may also surround them.
TEST(ColorConstructorsTest, RGBAStrings) {
  {
    // The capture is limited to this block so that the final check covers just these four
    // readings, including the empty text, which gives transparent black without a message.
    vl::log::Capture capture;
    expectColor(ColorConstructors::colorFromRGBAString("10 20 30 255"), 10, 20, 30, 1, "four numbers");
    expectColor(ColorConstructors::colorFromRGBAString(" 10\t20\n30  51 "), 10, 20, 30, 0.2, "blanks");
    expectColor(ColorConstructors::colorFromRGBAString(""), 0, 0, 0, 0, "empty");
    // Plain decimals: a leading zero was read as an octal number ("010" as 8).
    expectColor(ColorConstructors::colorFromRGBAString("059 010 120 255"), 59, 10, 120, 1, "leading zeros");
    EXPECT_TRUE(capture.lines().empty());
  }
  // Covers too few numbers, no numbers at all, and a bad one after two good ones. In the last case
  // the 10 and 20 already read must not leak into the result.
  for (const char* text : {"10 20 30", "a b c d", "10 20 x 40"}) {
    // A new capture for each text makes the count of one below mean one message per bad text.
    vl::log::Capture capture;
    expectColor(ColorConstructors::colorFromRGBAString(text), 0, 0, 0, 0, text);
    // Has to be an ASSERT, because the next line indexes the first message and would read past the
    // end of an empty list.
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_NE(capture.lines()[0].find("error scanning color string '" + std::string(text) + "'"), std::string::npos);
  }
}

TEST(VLColorsTest, ApplicationPaletteSelectsInCyan) {
  const QPalette palette = VLColors::applicationPalette();
  // Both groups are checked because Qt takes the highlight from the Inactive group once a window
  // loses activation; setting Active alone would not fix the colour there.
  for (auto group : {QPalette::Active, QPalette::Inactive})
    expectColor(palette.color(group, QPalette::Highlight), 25, 203, 255, 1, "highlight");
  expectColor(palette.color(QPalette::Active, QPalette::WindowText), 255, 255, 255, 1, "text");
  // Disabled text is the same white at half opacity, matching defaultTextColorDisabled in the
  // table above.
  expectColor(palette.color(QPalette::Disabled, QPalette::Text), 255, 255, 255, 0.5, "disabled text");
}

}  // namespace
}  // namespace vl::ui
