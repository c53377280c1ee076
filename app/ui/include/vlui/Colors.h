#pragma once

#include <vlplatform/Export.h>

#include <QColor>
#include <QString>

class QPalette;

namespace vl::ui {

// Colour constructors shared by every view. Unusable input never yields an invalid colour: it
// yields the clear colour, so a caller that draws with it draws nothing.
struct VL_EXPORT ColorConstructors {
  // "#", "0x"/"0X" (or both, in that order) are dropped; three digits are doubled; fewer than six
  // remaining characters give the clear colour; only the first six are read, each pair by a
  // hexadecimal scanner that stops at the first non-digit (a pair without a digit counts as 0).
  // The opacity is taken as given, not clamped.
  static QColor colorFromHex(const QString& hex, double opacity);
  static QColor opaqueColorFromHex(const QString& hex);
  // Integer components are 0-255, divided by 255 and not clamped.
  static QColor colorFromRed(unsigned red, unsigned green, unsigned blue, double alpha);
  static QColor colorFromCalibratedRed(unsigned red, unsigned green, unsigned blue);
  // Four whitespace-separated integers r g b a in 0-255. Empty text gives the clear colour
  // silently; unreadable text logs "error scanning color string '<text>'" and gives clear.
  static QColor colorFromRGBAString(const QString& text);
  // The colour with its alpha replaced; an invalid colour (none) gives the clear colour.
  static QColor colorFromColor(const QColor& color, double opacity);
  // The application's cyan for selected text (25, 203, 255).
  static QColor selectedTextBackgroundColor();

  static QColor whiteColor() { return QColor(255, 255, 255, 255); }
  static QColor blackColor() { return QColor(0, 0, 0, 255); }
  static QColor clearColor() { return QColor(0, 0, 0, 0); }
};

// The application's palette: every colour is built afresh on each call, so no caller can change
// a colour for another. Never instantiated.
class VL_EXPORT VLColors {
 public:
  VLColors() = delete;

  static QColor defaultThemeColor();
  static QColor backgroundGradientStartColor();
  static QColor backgroundGradientIntermediateColor();
  static QColor backgroundGradientEndColor();
  static QColor defaultTextColor();
  static QColor defaultTextColorHighlighted();
  static QColor defaultTextColorDisabled();
  // Texts that stand in for missing content (the audio view's "Reading the waveform…", "Not
  // processed yet"): dimmer than the text, still 4.5:1 or better on the views they are shown in.
  static QColor placeholderTextColor();
  static QColor buttonBackgroundColor();
  static QColor buttonBezelColor();
  static QColor buttonBezelColorFocused();
  static QColor outerShadowColorLeft();
  static QColor outerShadowColorRight();
  static QColor innerShadowColor();
  static QColor controlBackgroundColor();
  static QColor innerBezelColor();
  static QColor outerBezelGradientColorStart();
  static QColor outerBezelGradientColorEnd();
  static QColor middleBezelGradientColorOuter();
  static QColor middleBezelGradientColorInner();
  static QColor middleBezelGradientColorMiddle();
  static QColor viewGradientStartColor();
  static QColor viewGradientEndColor();
  static QColor boxViewBackgroundColor();
  static QColor valueLabelShadowColor();
  static QColor roundedLabelFillColorBefore();
  static QColor roundedLabelTextColorBefore();
  static QColor roundedLabelFillColorAfter();
  static QColor roundedLabelTextColorAfter();
  static QColor waveformPeakFillColorDirty();
  static QColor waveformPeakFillColorClean();
  static QColor waveformTextBeforeColor();
  static QColor waveformTextAfterColor();
  static QColor waveformBackgroundColorBefore();
  static QColor waveformBackgroundColorAfter();
  static QColor windowTitleBackgroundColor();
  static QColor stateIndicatorOnColor();
  static QColor stateIndicatorOffColor();
  static QColor stateIndicatorHoverColor();
  static QColor gaugeShadowColor();
  static QColor gaugeOuterBorderColorStart();
  static QColor gaugeOuterBorderColorMiddle();
  static QColor gaugeOuterBorderColorEnd();
  static QColor gaugeBezelInnerColor();
  static QColor gaugeBezelOuterColor();
  static QColor gaugeBezelBorderColor();
  static QColor gaugeBezelBorderColorStart();
  static QColor gaugeBezelBorderColorEnd();
  static QColor tableSeparatorColor();
  static QColor tableRowColor();
  static QColor tableRowHighlightedColor();
  // The selected rows of the file list: opaque, so that white text on it reads at 5:1 or better
  // wherever the window's gradient lies beneath.
  static QColor tableRowSelectedColor();
  // The bright edge at the left of a selected row.
  static QColor tableRowSelectedMarkerColor();
  static QColor tableHeaderRowColorBackground();
  static QColor tableHeaderBackgroundColorStart();
  static QColor tableHeaderBackgroundColorMiddle();
  static QColor tableHeaderBackgroundColorEnd();
  static QColor tableHeaderRowColorOverlay();
  static QColor tableDataRowColorBackground();
  static QColor tableDragBorderColor();
  static QColor scrollerKnobColor();
  static QColor scrollerKnobSlotColor();
  static QColor popoverBackgroundColor();
  static QColor popoverShadowColor();
  static QColor popoverBlurBackgroundColor();
  static QColor decoratorSmokeyBlueColor();
  static QColor decoratorBabyBlueColor();
  static QColor decoratorOrangeOrangeColor();
  static QColor decoratorPaleBlueColor();
  static QColor decoratorVividOrangeColor();
  static QColor decoratorPaleOrangeColor();
  static QColor decoratorGoldOrangeColor();
  static QColor decoratorLightAquaColor();
  static QColor decoratorMediumYellowColor();

  // The application-wide QPalette built from these colours (dark blue window, white text, the
  // cyan selection).
  static QPalette applicationPalette();
};

}  // namespace vl::ui
