/*
 * Wraps Qt's Fusion style, suppresses icons in dialog button boxes and draws check box and radio
 * button indicators with the application's own toggle mark. Other primitives and hints go on to
 * the wrapped style. The install function puts the style on the running application at most once.
 */
#include <vlui/ApplicationStyle.h>

#include <vlui/Colors.h>
#include <vlui/ToggleControls.h>

#include <QApplication>
#include <QPainter>
#include <QStyleFactory>
#include <QStyleOption>

namespace vl::ui {

VLApplicationStyle::VLApplicationStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {
  setObjectName(QStringLiteral("VLApplicationStyle"));
}

int VLApplicationStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                                  QStyleHintReturn* returnData) const {
  if (hint == SH_DialogButtonBox_ButtonsHaveIcons) return 0;
  return QProxyStyle::styleHint(hint, option, widget, returnData);
}

void VLApplicationStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                                       const QWidget* widget) const {
  if (element != PE_IndicatorCheckBox && element != PE_IndicatorRadioButton) {
    QProxyStyle::drawPrimitive(element, option, painter, widget);
    return;
  }
  const bool enabled = option->state & State_Enabled;
  const QColor colour = enabled ? VLColors::defaultTextColor() : VLColors::defaultTextColorDisabled();
  // The half-unit inset centres a line one unit wide on whole pixels.
  const QRectF box = QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5);
  // A pressed mark shows the press in the faint fill of the application's buttons.
  if (enabled && (option->state & State_Sunken)) {
    // The press fill is painted before the mark so that it lies underneath, and save and restore
    // keep its brush and missing pen from reaching drawToggleMark.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(VLColors::tableRowHighlightedColor());
    if (element == PE_IndicatorRadioButton) painter->drawEllipse(box);
    else painter->drawRoundedRect(box, 2.5, 2.5);
    painter->restore();
  }
  // A partly checked box counts as marked, so it looks the same as a checked one.
  const bool marked = option->state & (State_On | State_NoChange);
  drawToggleMark(*painter, box,
                 element == PE_IndicatorRadioButton ? VLToggleButton::Kind::Radio : VLToggleButton::Kind::CheckBox,
                 marked, colour);
}

void installApplicationStyle() {
  // Without a QApplication, for example in a console program, there is no widget style to set. The
  // next check makes a repeated call harmless, and setStyle takes ownership of the new object.
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
  if (qobject_cast<VLApplicationStyle*>(QApplication::style())) return;
  QApplication::setStyle(new VLApplicationStyle);
}

}  // namespace vl::ui
