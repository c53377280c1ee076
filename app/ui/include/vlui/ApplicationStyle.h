#pragma once

#include <vlplatform/Export.h>

#include <QProxyStyle>

namespace vl::ui {

// The platform's widget style with the application's own marks: check boxes and radio buttons
// draw the light-on-dark toggle marks of the application's toggle buttons (a one-point white
// outline, dimmed while disabled) in place of the platform's dark boxes, which were nearly
// invisible on the window's dark background. Buttons of boxes carry words only, as the
// application's own do, where the desktop theme would give standard ones (OK) a stock icon.
class VL_EXPORT VLApplicationStyle : public QProxyStyle {
  Q_OBJECT
 public:
  VLApplicationStyle();
  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
  int styleHint(StyleHint hint, const QStyleOption* option = nullptr, const QWidget* widget = nullptr,
                QStyleHintReturn* returnData = nullptr) const override;
};

// Makes the application style the style of every widget (once; later calls do nothing).
VL_EXPORT void installApplicationStyle();

}  // namespace vl::ui
