#pragma once

#include <QApplication>

#include <cstdlib>

namespace brv::test {

// One widget application for the test binary, drawn offscreen.
inline QApplication& application() {
  static int argc = 1;
  static char name[] = "BRVToolkitWidgetTests";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    return new QApplication(argc, argv);
  }();
  return *app;
}

}  // namespace brv::test
