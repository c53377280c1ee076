#include <brvtoolkit/CrashMonitor.h>
#include <brvtoolkit/Desktop.h>

#include <gtest/gtest.h>

#include "WidgetTestSupport.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyleFactory>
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
  // The scrolling text's view: its size, whether it draws a ground of its own, its frame.
  QSize textSize;
  bool textDrawsGround = true;
  int textFrame = -1;
  void arm() {
    QTimer::singleShot(0, [this] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return arm();
      informative = box->informativeText();
      const auto* text = box->findChild<QPlainTextEdit*>();
      sawScrollingText = text != nullptr;
      if (text) {
        textSize = text->size();
        textDrawsGround = text->viewport()->autoFillBackground() || text->palette().color(QPalette::Base).alpha() != 0;
        textFrame = text->frameStyle();
      }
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
    Clicker clicker;
    clicker.title = c.click;
    clicker.arm();
    const auto alert = brv::BRVCrashMonitor::crashWarning(c.paths, "Velmora");
    EXPECT_EQ(presenter->runModal(alert), c.expected);
    EXPECT_EQ(clicker.sawScrollingText, c.scrolls);
    EXPECT_EQ(clicker.informative.isEmpty(), c.scrolls);
    if (c.scrolls) {
      // A borderless 400 x 200 view that draws no ground of its own.
      EXPECT_EQ(clicker.textSize, QSize(400, 200));
      EXPECT_FALSE(clicker.textDrawsGround);
      EXPECT_EQ(clicker.textFrame, 0);
    }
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

namespace {

// Under a desktop theme that gives standard buttons stock icons, one box's OK carried an icon
// where every other box's buttons carry words only. A box fitted to its text has words only.
class StockIconStyle : public QProxyStyle {
 public:
  StockIconStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget, QStyleHintReturn* data) const override {
    if (hint == SH_DialogButtonBox_ButtonsHaveIcons) return 1;
    return QProxyStyle::styleHint(hint, option, widget, data);
  }
};

TEST(WidgetsAlert, AStandardOkButtonCarriesWordsOnlyAsEveryOtherBoxsButtons) {
  application();
  const QString before = QApplication::style()->name();
  QApplication::setStyle(new StockIconStyle);
  QMessageBox box(QMessageBox::Warning, QStringLiteral("Velmora"), QStringLiteral("Velmora is already running"),
                  QMessageBox::Ok | QMessageBox::Cancel);
  const bool themedIcons = !box.button(QMessageBox::Ok)->icon().isNull();
  brv::fitMessageBoxToText(box);
  for (QAbstractButton* button : box.buttons())
    EXPECT_TRUE(button->icon().isNull()) << button->text().toStdString();
  EXPECT_FALSE(box.button(QMessageBox::Ok)->text().isEmpty());
  QApplication::setStyle(QStyleFactory::create(before));
  if (!themedIcons) GTEST_SKIP() << "this Qt gives standard buttons no icons even where the style asks for them";
}

}  // namespace

namespace {

// The quit question was 230 points wide, its first line read as the start of its second, and the
// text of a narrow box ran to within a few points of its right edge.
TEST(WidgetsAlert, AHeadingStandsApartFromItsTextWhichKeepsAMarginOnTheRight) {
  application();
  const auto presenter = brv::makeWidgetsAlertPresenter();
  brv::Alert alert;
  alert.style = brv::Alert::Style::Question;
  alert.messageText = "Velmora is still processing";
  alert.informativeText = "Velmora is still processing files. Do you really want to quit Velmora now?";
  alert.buttons = {"Quit", "Cancel"};
  alert.defaultButton = 1;
  int width = 0, rightMargin = 0;
  QFont heading, text;
  bool selectable = false;
  std::function<void()> answer = [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return QTimer::singleShot(0, answer);
    width = box->width();
    auto* message = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    auto* informative = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
    if (message && informative) {
      heading = message->font();
      text = informative->font();
      rightMargin = box->width() - informative->geometry().right() - 1;
      selectable = informative->textInteractionFlags() & Qt::TextSelectableByMouse;
    }
    box->defaultButton()->click();
  };
  QTimer::singleShot(0, answer);
  EXPECT_EQ(presenter->runModal(alert), 1);
  EXPECT_GE(width, 420);
  EXPECT_GT(heading.weight(), text.weight());
  EXPECT_GE(rightMargin, 20);
  EXPECT_TRUE(selectable);  // the text, with any path in it, can be copied
}

// A path copied out of a box came with the invisible break marks put after its separators.
TEST(WidgetsAlert, APathCopiedFromTheBoxIsThePathItself) {
  application();
  const auto presenter = brv::makeWidgetsAlertPresenter();
  brv::Alert alert;
  alert.messageText = "The file could not be shown";
  alert.informativeText = "/home/dj/Music/Velmora/song_VL.wav";
  alert.buttons = {"OK"};
  QString copied;
  std::function<void()> answer = [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return QTimer::singleShot(0, answer);
    // What the label puts on the clipboard when its text is selected and copied.
    QGuiApplication::clipboard()->setText(box->informativeText());
    QCoreApplication::processEvents();
    copied = QGuiApplication::clipboard()->text();
    box->defaultButton()->click();
  };
  QTimer::singleShot(0, answer);
  presenter->runModal(alert);
  EXPECT_EQ(copied, QString::fromStdString(alert.informativeText));
}

}  // namespace

namespace {

// Escape did nothing on a question: every button had the accept role, so the box had no escape
// button. Escape now presses the alert's cancel button (the one titled "Cancel" unless named,
// the only one of a one-button box).
TEST(WidgetsAlert, EscapePressesTheCancelButtonOfEveryQuestion) {
  application();
  const auto presenter = brv::makeWidgetsAlertPresenter();
  brv::Alert crash = brv::BRVCrashMonitor::crashWarning({"/music/a.wav"}, "Velmora");
  const struct {
    std::vector<std::string> buttons;
    int cancelButton;
    int expected;
  } cases[] = {
      {{"Reset", "Cancel"}, -1, 1},
      {{"Quit", "Cancel"}, 1, 1},
      {{"Remove", "Cancel"}, 1, 1},
      {{"OK"}, -1, 0},
      {crash.buttons, crash.cancelButton, 1},
  };
  for (const auto& c : cases) {
    brv::Alert alert;
    alert.messageText = "Reset Totals?";
    alert.buttons = c.buttons;
    alert.defaultButton = 0;  // Return would take the first: Escape must not
    alert.cancelButton = c.cancelButton;
    std::function<void()> answer = [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return QTimer::singleShot(0, answer);
      QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
      QApplication::sendEvent(box, &escape);
      // A box that Escape left open is answered with its first button, so the test ends.
      QTimer::singleShot(100, box, [box] {
        if (box->isVisible()) box->buttons().value(0)->click();
      });
    };
    QTimer::singleShot(0, answer);
    EXPECT_EQ(presenter->runModal(alert), c.expected) << c.buttons.front();
  }
}

}  // namespace

namespace {

// A question the world settles while it is up (the batch a quit question was about ended) stayed
// on screen until clicked. It goes by itself, and says it was withdrawn rather than answered.
TEST(WidgetsAlert, AQuestionNoLongerAskedGoesByItselfAsWithdrawn) {
  application();
  const auto presenter = brv::makeWidgetsAlertPresenter();
  bool asked = true;
  bool shown = false;
  std::function<void()> settle = [&] {
    if (!qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) return QTimer::singleShot(0, settle);
    shown = true;
    asked = false;  // nothing clicked: the question only stops being asked
  };
  QTimer::singleShot(0, settle);
  brv::Alert alert;
  alert.style = brv::Alert::Style::Question;
  alert.messageText = "Still processing";
  alert.buttons = {"Quit", "Cancel"};
  alert.defaultButton = 1;
  alert.stillAsked = [&] { return asked; };
  EXPECT_EQ(presenter->runModal(alert), brv::Alert::kWithdrawn);
  EXPECT_TRUE(shown);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  // Settled before it shows: it does not show at all.
  EXPECT_EQ(presenter->runModal(alert), brv::Alert::kWithdrawn);
}

}  // namespace
