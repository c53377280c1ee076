#include <brvtoolkit/CrashMonitor.h>
#include <brvtoolkit/Desktop.h>

#include <gtest/gtest.h>

#include "WidgetTestSupport.h"

#include <QApplication>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <functional>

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
    Clicker clicker{c.click, false, {}};
    clicker.arm();
    const auto alert = brv::BRVCrashMonitor::crashWarning(c.paths, "Velmora");
    EXPECT_EQ(presenter->runModal(alert), c.expected);
    EXPECT_EQ(clicker.sawScrollingText, c.scrolls);
    EXPECT_EQ(clicker.informative.isEmpty(), c.scrolls);
  }
}

}  // namespace

namespace {

// A question shows the question icon, and Return presses the button the alert names as default.
TEST(WidgetsAlert, AQuestionShowsItsIconAndReturnPressesTheNamedDefault) {
  application();
  const auto presenter = brv::makeWidgetsAlertPresenter();
  const struct {
    brv::Alert::Style style;
    int defaultButton;
    QMessageBox::Icon icon;
  } cases[] = {
      {brv::Alert::Style::Question, 1, QMessageBox::Question},
      {brv::Alert::Style::Warning, 0, QMessageBox::Warning},
      {brv::Alert::Style::Question, 7, QMessageBox::Question},  // out of range: the last
  };
  for (const auto& c : cases) {
    brv::Alert alert;
    alert.style = c.style;
    alert.messageText = "Still processing";
    alert.buttons = {"Quit", "Cancel"};
    alert.defaultButton = c.defaultButton;
    QMessageBox::Icon shown = QMessageBox::NoIcon;
    std::function<void()> answer = [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return QTimer::singleShot(0, answer);
      shown = box->icon();
      box->defaultButton()->click();  // what Return does
    };
    QTimer::singleShot(0, answer);
    EXPECT_EQ(presenter->runModal(alert), std::min(c.defaultButton, 1));
    EXPECT_EQ(shown, c.icon);
  }
}

}  // namespace

namespace {

// The narrow default box broke a folder path in the middle of a name and stacked short sentences.
TEST(WidgetsAlert, TheBoxHasRoomAndAPathBreaksAtItsSeparators) {
  application();
  const auto presenter = brv::makeWidgetsAlertPresenter();
  brv::Alert alert;
  alert.messageText = "The output folder cannot be written";
  alert.informativeText = "/home/dj/Music/Velmora Results/Sets/2026/December";
  alert.buttons = {"OK"};
  int width = 0;
  QString shown;
  std::function<void()> answer = [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return QTimer::singleShot(0, answer);
    width = box->width();
    shown = box->informativeText();
    box->defaultButton()->click();
  };
  QTimer::singleShot(0, answer);
  presenter->runModal(alert);
  EXPECT_GE(width, 420);
  EXPECT_EQ(QString(shown).remove(QChar(0x200B)), QString::fromStdString(alert.informativeText));
  EXPECT_TRUE(shown.contains(QStringLiteral("/\u200BVelmora Results/\u200B")));
}

}  // namespace
