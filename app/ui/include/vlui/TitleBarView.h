#pragma once

#include <vlplatform/Export.h>

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

namespace vl::ui {

// A strip drawn where the window's title bar would be, with the title bar's double-click: the
// setting "AppleActionOnDoubleClick" says "Minimize" or "Maximize" (zoom); anything else does
// nothing. Its height is the style's standard title-bar height.
class VL_EXPORT VLTitleBarView : public QWidget {
  Q_OBJECT
 public:
  explicit VLTitleBarView(QWidget* parent = nullptr);

  static int standardTitleBarHeight();

  // The double-click setting; by default read from the application's settings.
  std::function<std::optional<QString>()> actionOnDoubleClick;

 protected:
  void mouseDoubleClickEvent(QMouseEvent* event) override;
};

}  // namespace vl::ui
