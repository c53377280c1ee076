#include <brvtoolkit/CrashMonitor.h>
#include <brvtoolkit/Desktop.h>

#include <gtest/gtest.h>

#include "WidgetTestSupport.h"

#include <QApplication>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <cstdlib>

namespace {

QApplication& application() { return brv::test::application(); }

// Clicks the button with the title in the next modal message box, and reports what it showed.
struct Clicker {
  QString title;
  bool sawScrollingText = false;
  QString informative;
  void arm() {
    QTimer::singleShot(0, [this] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return arm();
      informative = box->informativeText();
      sawScrollingText = box->findChild<QPlainTextEdit*>() != nullptr;
      for (auto* button : box->buttons())
        if (button->text() == title) return button->click();
    });
  }
};

TEST(WidgetsAlert, TheChosenButtonIsReportedAndLongTextScrolls) {
  application();
  const auto presenter = brv::makeWidgetsAlertPresenter();
  struct Case {
    std::vector<std::string> paths;
    const char* click;
    int expected;
    bool scrolls;
  };
  std::vector<std::string> many;
  for (int i = 0; i < 60; ++i) many.push_back("/music/track number " + std::to_string(100 + i) + ".wav");
  const Case cases[] = {
      {{"/music/a.wav"}, "Show File", 0, false},
      {{"/music/a.wav", "/music/b.wav"}, "Continue", 1, false},
      {many, "Show File", 0, true},
  };
  for (const auto& c : cases) {
    Clicker clicker{c.click};
    clicker.arm();
    const auto alert = brv::BRVCrashMonitor::crashWarning(c.paths, "Velmora");
    EXPECT_EQ(presenter->runModal(alert), c.expected);
    EXPECT_EQ(clicker.sawScrollingText, c.scrolls);
    EXPECT_EQ(clicker.informative.isEmpty(), c.scrolls);
  }
}

}  // namespace
