/*
 * Builds QColor values from hexadecimal strings, 0-255 components, strings of four decimals or an
 * existing colour, and defines the application's named colours with them. The constructors scale
 * components to 0-1 and pass them to one helper that bounds the opacity; input they reject gives
 * the clear colour. The named colours hold no state and are built anew at each call, some by
 * calling another so that the two stay equal. The palette at the end assigns a selection of them
 * to Qt's colour roles for widgets that draw themselves from the palette.
 */
#include <vlui/Colors.h>

#include <vlplatform/Log.h>

#include <QIODevice>
#include <QPalette>
#include <QTextStream>

#include <algorithm>

namespace vl::ui {

namespace {

// Reads one pair the way a hexadecimal scanner does: leading blanks are skipped, then digits are
// taken until the first non-digit; no digit at all reads as 0.
unsigned scanHexPair(QStringView pair) {
  // Never fails: "1g" reads as 1, " 7" as 7 and "zz" as 0. A stray character therefore changes one
  // component and leaves the other two alone.
  qsizetype i = 0;
  while (i < pair.size() && pair[i].isSpace()) ++i;
  unsigned value = 0;
  for (; i < pair.size(); ++i) {
    const char16_t c = pair[i].unicode();
    const int digit = (c >= u'0' && c <= u'9')   ? c - u'0'
                      : (c >= u'a' && c <= u'f') ? c - u'a' + 10
                      : (c >= u'A' && c <= u'F') ? c - u'A' + 10
                                                 : -1;
    if (digit < 0) break;
    // The first digit moves up by a factor of 16 when the second arrives: "3b" gives 3, then 3 *
    // 16 + 11 = 59.
    value = value * 16 + unsigned(digit);
  }
  return value;
}

// Qt keeps alpha within 0-1 (anything else makes an invalid colour), so the opacity is bounded
// here; the colour components may lie outside 0-1 (extended range).
QColor makeColor(double red, double green, double blue, double alpha) {
  return QColor::fromRgbF(float(red), float(green), float(blue), float(std::clamp(alpha, 0.0, 1.0)));
}

}  // namespace

// Accepts an optional "#", then an optional "0x", then three or at least six digits. "3b6578"
// gives 59, 101 and 120, about 0.231, 0.396 and 0.471 after scaling. Characters past the sixth are
// ignored, so an eight-digit string does not set the alpha; that comes from the opacity argument
// alone.
QColor ColorConstructors::colorFromHex(const QString& hex, double opacity) {
  QStringView digits(hex);
  if (digits.startsWith(u'#')) digits = digits.mid(1);
  if (digits.startsWith(u"0x") || digits.startsWith(u"0X")) digits = digits.mid(2);
  // Declared outside the block below because the view is pointed at it; inside, the string would
  // be gone before its digits are read.
  QString doubled;
  // The short form repeats each digit, so "3bf" becomes "33bbff". The length is judged after the
  // prefixes are removed, which lets "#3bf" qualify as well.
  if (digits.size() == 3) {
    for (QChar c : digits) doubled += QString(2, c);
    digits = doubled;
  }
  // Four or five digits also end here, as they fit neither form. No message is logged, unlike in
  // colorFromRGBAString().
  if (digits.size() < 6) return clearColor();
  const unsigned red = scanHexPair(digits.mid(0, 2));
  const unsigned green = scanHexPair(digits.mid(2, 2));
  const unsigned blue = scanHexPair(digits.mid(4, 2));
  return makeColor(red / 255.0, green / 255.0, blue / 255.0, opacity);
}

QColor ColorConstructors::opaqueColorFromHex(const QString& hex) { return colorFromHex(hex, 1.0); }

// Components are meant as 0-255 but aren't bounded: 510 becomes 2.0 and is passed on as an
// extended value. The alpha is already on the 0-1 scale and is not divided.
QColor ColorConstructors::colorFromRed(unsigned red, unsigned green, unsigned blue, double alpha) {
  return makeColor(red / 255.0, green / 255.0, blue / 255.0, alpha);
}

// No colour space conversion takes place: the result equals colorFromRed() with full opacity.
QColor ColorConstructors::colorFromCalibratedRed(unsigned red, unsigned green, unsigned blue) {
  return colorFromRed(red, green, blue, 1.0);
}

// Reads four whole numbers separated by blanks, all on the 0-255 scale, the alpha included: "255 0
// 0 128" is red at about half opacity. Anything after the fourth number is ignored. An empty
// string gives the clear colour without a log entry.
QColor ColorConstructors::colorFromRGBAString(const QString& text) {
  if (text.isEmpty()) return clearColor();
  // The stream takes a pointer to a string it may modify, which the const argument can't provide,
  // and the copy has to live as long as the stream.
  QString copy = text;
  QTextStream stream(&copy, QIODevice::ReadOnly);
  stream.setIntegerBase(10);  // plain decimals: "010" is 10, not an octal guess
  int values[4] = {};
  for (int& value : values) {
    stream >> value;
    // Checked after each number, so "255 0 0" is rejected at the fourth read and "255,0,0,255" at
    // the comma. Without the check the missing values would pass as 0, and so give a transparent
    // or wrong colour unnoticed.
    if (stream.status() != QTextStream::Ok) {
      vl::log::error("error scanning color string '" + text.toStdString() + "'");
      return clearColor();
    }
  }
  return makeColor(values[0] / 255.0, values[1] / 255.0, values[2] / 255.0, values[3] / 255.0);
}

// Replaces the alpha instead of multiplying it: a colour at 0.5 with an opacity of 0.8 comes out
// at 0.8. The range is bounded here because this path doesn't go through makeColor().
QColor ColorConstructors::colorFromColor(const QColor& color, double opacity) {
  if (!color.isValid()) return clearColor();
  QColor result = color;
  result.setAlphaF(float(std::clamp(opacity, 0.0, 1.0)));
  return result;
}

// Shared by the palette's text highlight and the marker of a selected table row, so a change here
// moves both.
QColor ColorConstructors::selectedTextBackgroundColor() { return colorFromRed(25, 203, 255, 1.0); }

// The same hex value is written out again for gaugeOuterBorderColorStart() and
// tableHeaderRowColorBackground(). Those are separate constants and don't follow a change made
// here.
QColor VLColors::defaultThemeColor() { return ColorConstructors::opaqueColorFromHex(QStringLiteral("3b6578")); }
QColor VLColors::backgroundGradientStartColor() { return ColorConstructors::opaqueColorFromHex(QStringLiteral("325B6E")); }
// Also the palette's window colour, so widgets that paint their background from the palette match
// the middle of the gradient.
QColor VLColors::backgroundGradientIntermediateColor() { return ColorConstructors::opaqueColorFromHex(QStringLiteral("223F52")); }
QColor VLColors::backgroundGradientEndColor() { return ColorConstructors::opaqueColorFromHex(QStringLiteral("303E4D")); }
QColor VLColors::defaultTextColor() { return ColorConstructors::whiteColor(); }
// Feeds two other places: the focused button bezel and the palette's placeholder text. Check both
// before changing the opacity.
QColor VLColors::defaultTextColorHighlighted() { return ColorConstructors::colorFromRed(255, 255, 255, 0.36); }
// Gives the disabled group of the palette its text colour; stateIndicatorHoverColor() has the same
// value but is independent.
QColor VLColors::defaultTextColorDisabled() { return ColorConstructors::colorFromRed(255, 255, 255, 0.5); }
QColor VLColors::placeholderTextColor() { return ColorConstructors::colorFromRed(255, 255, 255, 0.8); }
// An opacity this low only tints what lies beneath, so the visible colour depends on the
// background it is drawn over. The same holds for the other colours with a small second argument.
QColor VLColors::buttonBackgroundColor() { return ColorConstructors::colorFromHex(QStringLiteral("f8fbff"), 0.08); }
QColor VLColors::buttonBezelColor() { return ColorConstructors::colorFromHex(QStringLiteral("FFFFFF"), 0.05); }
QColor VLColors::buttonBezelColorFocused() { return defaultTextColorHighlighted(); }
QColor VLColors::outerShadowColorLeft() { return ColorConstructors::whiteColor(); }
QColor VLColors::outerShadowColorRight() { return ColorConstructors::opaqueColorFromHex(QStringLiteral("06232f")); }
QColor VLColors::innerShadowColor() { return ColorConstructors::whiteColor(); }
QColor VLColors::controlBackgroundColor() { return ColorConstructors::opaqueColorFromHex(QStringLiteral("557484")); }
// Used again as the middle stop of the middle bezel gradient and as the palette's Base, the
// background of text fields and item views.
QColor VLColors::innerBezelColor() { return ColorConstructors::opaqueColorFromHex(QStringLiteral("04202d")); }
QColor VLColors::outerBezelGradientColorStart() { return ColorConstructors::opaqueColorFromHex(QStringLiteral("365a6b")); }
QColor VLColors::outerBezelGradientColorEnd() { return ColorConstructors::opaqueColorFromHex(QStringLiteral("0a1f29")); }
QColor VLColors::middleBezelGradientColorOuter() { return ColorConstructors::opaqueColorFromHex(QStringLiteral("e5edf1")); }
QColor VLColors::middleBezelGradientColorInner() { return ColorConstructors::opaqueColorFromHex(QStringLiteral("d1dde2")); }
QColor VLColors::middleBezelGradientColorMiddle() { return innerBezelColor(); }
QColor VLColors::viewGradientStartColor() { return ColorConstructors::opaqueColorFromHex(QStringLiteral("2f424c")); }
QColor VLColors::viewGradientEndColor() { return ColorConstructors::opaqueColorFromHex(QStringLiteral("4d5c68")); }
QColor VLColors::boxViewBackgroundColor() { return ColorConstructors::colorFromHex(QStringLiteral("ffffff"), 0.1); }
QColor VLColors::valueLabelShadowColor() { return ColorConstructors::colorFromRed(255, 255, 255, 0.42); }
QColor VLColors::roundedLabelFillColorBefore() { return ColorConstructors::colorFromRed(255, 255, 255, 1); }
QColor VLColors::roundedLabelTextColorBefore() { return ColorConstructors::blackColor(); }
// Also the palette's link colour. waveformBackgroundColorAfter() repeats the value as its own
// constant, so the two have to be changed together to stay alike.
QColor VLColors::roundedLabelFillColorAfter() { return ColorConstructors::opaqueColorFromHex(QStringLiteral("6fbde0")); }
QColor VLColors::roundedLabelTextColorAfter() { return ColorConstructors::whiteColor(); }
QColor VLColors::waveformPeakFillColorDirty() { return ColorConstructors::colorFromHex(QStringLiteral("ffffff"), 0.83); }
QColor VLColors::waveformPeakFillColorClean() { return ColorConstructors::opaqueColorFromHex(QStringLiteral("8db3cd")); }
// The text and background colours work in pairs: black on white before, white on light blue after.
// Changing one side alone can leave the text unreadable.
QColor VLColors::waveformTextBeforeColor() { return ColorConstructors::blackColor(); }
QColor VLColors::waveformTextAfterColor() { return ColorConstructors::whiteColor(); }
QColor VLColors::waveformBackgroundColorBefore() { return ColorConstructors::whiteColor(); }
QColor VLColors::waveformBackgroundColorAfter() { return ColorConstructors::opaqueColorFromHex(QStringLiteral("6fbde0")); }
QColor VLColors::windowTitleBackgroundColor() { return ColorConstructors::colorFromRed(255, 255, 255, 0.06); }
QColor VLColors::stateIndicatorOnColor() { return ColorConstructors::whiteColor(); }
// The off state paints nothing visible, so whatever is behind the indicator shows; on is solid
// white and hover lies between them at half opacity.
QColor VLColors::stateIndicatorOffColor() { return ColorConstructors::clearColor(); }
QColor VLColors::stateIndicatorHoverColor() { return ColorConstructors::colorFromRed(255, 255, 255, 0.5); }
QColor VLColors::gaugeShadowColor() { return ColorConstructors::colorFromHex(QStringLiteral("06232F"), 0.5); }
// The first two stops of this border also serve as Midlight and Mid in the palette, so adjusting
// the gauge shifts the bevels of palette-drawn widgets too.
QColor VLColors::gaugeOuterBorderColorStart() { return ColorConstructors::opaqueColorFromHex(QStringLiteral("3b6578")); }
QColor VLColors::gaugeOuterBorderColorMiddle() { return ColorConstructors::opaqueColorFromHex(QStringLiteral("26465a")); }
QColor VLColors::gaugeOuterBorderColorEnd() { return ColorConstructors::opaqueColorFromHex(QStringLiteral("04202d")); }
QColor VLColors::gaugeBezelInnerColor() { return ColorConstructors::clearColor(); }
QColor VLColors::gaugeBezelOuterColor() { return ColorConstructors::clearColor(); }
QColor VLColors::gaugeBezelBorderColor() { return ColorConstructors::opaqueColorFromHex(QStringLiteral("070d0f")); }
QColor VLColors::gaugeBezelBorderColorStart() { return ColorConstructors::colorFromHex(QStringLiteral("06232F"), 0.1); }
QColor VLColors::gaugeBezelBorderColorEnd() { return ColorConstructors::colorFromHex(QStringLiteral("FFFFFF"), 0.06); }
QColor VLColors::tableSeparatorColor() { return ColorConstructors::colorFromHex(QStringLiteral("dee3ed"), 0.15); }
// Ordinary rows stay see-through and show the table's background, highlighted rows add a faint
// white veil, and selected rows cover the background completely.
QColor VLColors::tableRowColor() { return ColorConstructors::clearColor(); }
QColor VLColors::tableRowHighlightedColor() { return ColorConstructors::colorFromHex(QStringLiteral("ffffff"), 0.15); }
QColor VLColors::tableRowSelectedColor() { return ColorConstructors::opaqueColorFromHex(QStringLiteral("1a7399")); }
QColor VLColors::tableRowSelectedMarkerColor() { return ColorConstructors::selectedTextBackgroundColor(); }
QColor VLColors::tableHeaderRowColorBackground() { return ColorConstructors::opaqueColorFromHex(QStringLiteral("3b6578")); }
QColor VLColors::tableHeaderBackgroundColorStart() { return ColorConstructors::opaqueColorFromHex(QStringLiteral("4b6f80")); }
QColor VLColors::tableHeaderBackgroundColorMiddle() { return ColorConstructors::opaqueColorFromHex(QStringLiteral("415f72")); }
QColor VLColors::tableHeaderBackgroundColorEnd() { return ColorConstructors::opaqueColorFromHex(QStringLiteral("445564")); }
QColor VLColors::tableHeaderRowColorOverlay() { return ColorConstructors::colorFromHex(QStringLiteral("ffffff"), 0.1); }
QColor VLColors::tableDataRowColorBackground() { return ColorConstructors::colorFromHex(QStringLiteral("ffffff"), 0.1); }
QColor VLColors::tableDragBorderColor() { return ColorConstructors::opaqueColorFromHex(QStringLiteral("577a89")); }
QColor VLColors::scrollerKnobColor() { return ColorConstructors::whiteColor(); }
QColor VLColors::scrollerKnobSlotColor() { return ColorConstructors::colorFromHex(QStringLiteral("ffffff"), 0.097); }
// Doubles as the tooltip background in the palette.
QColor VLColors::popoverBackgroundColor() { return ColorConstructors::opaqueColorFromHex(QStringLiteral("5b7584")); }
QColor VLColors::popoverShadowColor() { return ColorConstructors::colorFromHex(QStringLiteral("06232F"), 0.29); }
QColor VLColors::popoverBlurBackgroundColor() { return ColorConstructors::colorFromHex(QStringLiteral("2c4c61"), 0.7); }
QColor VLColors::decoratorSmokeyBlueColor() { return ColorConstructors::opaqueColorFromHex(QStringLiteral("3b6c82")); }
// The palette uses this for visited links. It differs from the colour of unvisited ones by a
// single step of blue, 223 against 224, so the two look the same to the eye.
QColor VLColors::decoratorBabyBlueColor() { return ColorConstructors::opaqueColorFromHex(QStringLiteral("6fbddf")); }
QColor VLColors::decoratorOrangeOrangeColor() { return ColorConstructors::opaqueColorFromHex(QStringLiteral("ff9302")); }
QColor VLColors::decoratorPaleBlueColor() { return ColorConstructors::opaqueColorFromHex(QStringLiteral("caebe2")); }
QColor VLColors::decoratorVividOrangeColor() { return ColorConstructors::opaqueColorFromHex(QStringLiteral("3f6174")); }
QColor VLColors::decoratorPaleOrangeColor() { return ColorConstructors::opaqueColorFromHex(QStringLiteral("fe9302")); }
QColor VLColors::decoratorGoldOrangeColor() { return ColorConstructors::opaqueColorFromHex(QStringLiteral("f9bd24")); }
QColor VLColors::decoratorLightAquaColor() { return ColorConstructors::opaqueColorFromHex(QStringLiteral("bafac5")); }
QColor VLColors::decoratorMediumYellowColor() { return ColorConstructors::opaqueColorFromHex(QStringLiteral("ffd400")); }

// Starts from a default-constructed QPalette, so roles not set below keep the values it brings
// along. The text colour and the window colour are fetched once and reused for the three groups.
QPalette VLColors::applicationPalette() {
  QPalette palette;
  const QColor text = defaultTextColor();
  const QColor window = backgroundGradientIntermediateColor();
  // Set group by group because the disabled one differs. A role left out of a group would keep its
  // default there, and a control would change its look when its window loses focus or it is
  // disabled.
  for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    const bool disabled = group == QPalette::Disabled;
    // Applies to window, field and button text only. BrightText and tooltip text take the full
    // colour in the disabled group as well.
    const QColor groupText = disabled ? defaultTextColorDisabled() : text;
    palette.setColor(group, QPalette::Window, window);
    palette.setColor(group, QPalette::WindowText, groupText);
    palette.setColor(group, QPalette::Base, innerBezelColor());
    palette.setColor(group, QPalette::AlternateBase, backgroundGradientEndColor());
    palette.setColor(group, QPalette::Text, groupText);
    palette.setColor(group, QPalette::PlaceholderText, defaultTextColorHighlighted());
    palette.setColor(group, QPalette::Button, defaultThemeColor());
    palette.setColor(group, QPalette::ButtonText, groupText);
    palette.setColor(group, QPalette::BrightText, text);
    palette.setColor(group, QPalette::ToolTipBase, popoverBackgroundColor());
    palette.setColor(group, QPalette::ToolTipText, text);
    // From here to Shadow the five roles run from lightest to darkest, the order in which Qt
    // styles expect them when they draw raised and sunken edges. Keep that order when replacing
    // one of the colours.
    palette.setColor(group, QPalette::Light, controlBackgroundColor());
    palette.setColor(group, QPalette::Midlight, gaugeOuterBorderColorStart());
    palette.setColor(group, QPalette::Mid, gaugeOuterBorderColorMiddle());
    palette.setColor(group, QPalette::Dark, outerShadowColorRight());
    palette.setColor(group, QPalette::Shadow, gaugeBezelBorderColor());
    palette.setColor(group, QPalette::Link, roundedLabelFillColorAfter());
    palette.setColor(group, QPalette::LinkVisited, decoratorBabyBlueColor());
    // Every text selection in the application is drawn in its own cyan.
    palette.setColor(group, QPalette::Highlight, ColorConstructors::selectedTextBackgroundColor());
    // Black because the highlight is a bright cyan, on which the application's usual white text
    // would be hard to read.
    palette.setColor(group, QPalette::HighlightedText, ColorConstructors::blackColor());
  }
  return palette;
}

}  // namespace vl::ui
