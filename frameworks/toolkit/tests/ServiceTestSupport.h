#pragma once

#include "HttpTestServer.h"

#include <vlplatform/Dispatch.h>

#include <QApplication>
#include <QCoreApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>

namespace brv::test {

// One widget application for the test binary (offscreen), so that transfers have an event loop.
inline QApplication& serviceApplication() {
  static int argc = 1;
  static char name[] = "BRVToolkitServiceTests";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    return new QApplication(argc, argv);
  }();
  return *app;
}

// Makes the application before any test builds a network object.
class ServiceEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { serviceApplication(); }
};
inline ::testing::Environment* const serviceEnvironment =
    ::testing::AddGlobalTestEnvironment(new ServiceEnvironment);

// Runs Qt events and the main queue until `done` or the time-out; true when done.
inline bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  serviceApplication();
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    vl::dispatch::mainQueue().drain();
  }
  return true;
}

// Runs events for a while (to show that something does not happen).
inline void pumpFor(std::chrono::milliseconds duration) {
  pumpUntil([] { return false; }, duration);
}

}  // namespace brv::test
