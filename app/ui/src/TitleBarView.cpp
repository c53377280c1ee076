/*
 * A strip as tall as the platform's title bar whose double-click minimizes or zooms the window
 * according to a user preference, read anew each time through a replaceable callback.
 */
#include <vlui/TitleBarView.h>

#include <vlpipeline/UserDefaults.h>

#include <QApplication>
#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionTitleBar>

namespace vl::ui {

VLTitleBarView::VLTitleBarView(QWidget* parent) : QWidget(parent) {
  setFixedHeight(standardTitleBarHeight());
  actionOnDoubleClick = []() -> std::optional<QString> {
    const auto value = vl::pipeline::UserDefaults::standard()->stringForKey("AppleActionOnDoubleClick");
    if (!value) return std::nullopt;
    return QString::fromStdString(*value);
  };
}

// Asks the current style for the height and falls back to 22 when it reports none.
int VLTitleBarView::standardTitleBarHeight() {
  QStyleOptionTitleBar option;
  option.titleBarFlags = Qt::Window | Qt::WindowTitleHint;
  const int height = QApplication::style()->pixelMetric(QStyle::PM_TitleBarHeight, &option);
  return height > 0 ? height : 22;
}

void VLTitleBarView::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mouseDoubleClickEvent(event);
  // A missing callback or preference yields no value, which matches neither name below, so the
  // window stays as it is.
  const auto action = actionOnDoubleClick ? actionOnDoubleClick() : std::nullopt;
  QWidget* top = window();
  if (action == QLatin1String("Minimize")) {
    top->showMinimized();
  } else if (action == QLatin1String("Maximize")) {
    // Zooming toggles between the standard and the user's own frame.
    top->isMaximized() ? top->showNormal() : top->showMaximized();
  }
  event->accept();
}

}  // namespace vl::ui
