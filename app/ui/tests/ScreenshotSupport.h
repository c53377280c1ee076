#pragma once

// What the screenshot programs of the main window share: one widget application (offscreen,
// unless the script beside them chose a virtual X server), and a wait that keeps the event loop
// and the main queue running, as the application does.
#include <vlplatform/Dispatch.h>

#include <QApplication>

#include <chrono>
#include <cstdlib>
#include <functional>

namespace vl::ui::test {

inline QApplication& screenshotApplication() {
  static int argc = 1;
  static char name[] = "VelmoraScreenshotTests";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    return new QApplication(argc, argv);
  }();
  return *app;
}

inline bool waitFor(const std::function<bool()>& done) {
  return vl::dispatch::mainQueue().drainUntil(
      [&done] {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        return done();
      },
      std::chrono::seconds(30));
}

}  // namespace vl::ui::test
