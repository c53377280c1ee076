// The about box: its texts from the bundle, the fades (their end values), and how it closes —
// a plain click or Escape, never a drag.
#include <vlui/AboutBox.h>
#include <vlui/Links.h>

#include "UiTestSupport.h"

#include <vlpipeline/UserDefaults.h>
#include <vlplatform/Bundle.h>
#include <vlplatform/Log.h>

#include <QAbstractButton>
#include <QDate>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QTimer>
#include <QWindow>
#include <QTemporaryDir>
#include <QTextBrowser>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace vl::ui {
namespace {

namespace fs = std::filesystem;

// A minimal bundle and a settings file in a temporary folder stand in for the installed
// application. controller() reads them when it is called, so a test that removes the credits or
// sets a link address does that first and makes its controller afterwards.
class AboutBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Qt needs the application object before the first widget is built.
    test::application();
    const fs::path contents = fs::path(folder.path().toStdString()) / "Velmora.app" / "Contents";
    // Creates the whole chain, "Contents" included. An ofstream makes no folders, so without this
    // neither file below would be written.
    fs::create_directories(contents / "Resources" / "aboutbox");
    // The unnamed stream closes at the end of the statement, so the file is complete on disk
    // before controller() opens the bundle.
    std::ofstream(contents / "Info.plist")
        << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key><string>com.velmora.Test"
           "</string><key>CFBundleVersion</key><string>10.1.0.1247</string></dict></plist>";
    roster = contents / "Resources" / "aboutbox" / "roster.html";
    std::ofstream(roster) << "<html><body><h2>Built with</h2><p>Qt 6</p></body></html>";
    defaults = std::make_shared<vl::pipeline::UserDefaults>(folder.path().toStdString() + "/defaults.conf");
  }
  std::unique_ptr<VLAboutBoxWindowController> controller() {
    VLAboutBoxWindowController::Environment environment;
    environment.bundle = vl::bundle::Bundle::open(fs::path(folder.path().toStdString()) / "Velmora.app");
    environment.defaults = defaults;
    return std::make_unique<VLAboutBoxWindowController>(environment);
  }
  // `buttons` is the state after the event: LeftButton for a press and during a drag, NoButton for
  // the release. A move names no button of its own, as in Qt's real move events. sendEvent
  // delivers at once, so the event can live on the stack.
  static void send(QWidget* to, QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
    QMouseEvent event(type, QPointF(at), QPointF(to->mapToGlobal(at)),
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
    event.setTimestamp(++clock);  // every input has its own time
    QApplication::sendEvent(to, &event);
  }
  static void key(QWidget* to, int k) {
    QKeyEvent event(QEvent::KeyPress, k, Qt::NoModifier);
    event.setTimestamp(++clock);
    QApplication::sendEvent(to, &event);
  }
  // Static, so the time goes on rising from one test to the next; the first event gets 1001.
  static inline quint64 clock = 1000;
  QTemporaryDir folder;
  fs::path roster;
  std::shared_ptr<vl::pipeline::UserDefaults> defaults;
};

TEST_F(AboutBoxTest, ShowsVersionCreditsAndTheNotice) {
  auto c = controller();
  EXPECT_EQ(c->appVersion()->text(), "10.1.0.1247");
  EXPECT_TRUE(c->creditsWebView()->toPlainText().contains("Built with"));
  EXPECT_EQ(c->appCopyright()->text(), copyrightNotice(QDate::currentDate().year()));
  EXPECT_TRUE(c->appCopyright()->text().contains(QString::number(QDate::currentDate().year())));
  EXPECT_FALSE(c->iconButton()->toolTip().isEmpty());
  EXPECT_EQ(c->window()->windowOpacity(), 0.0);  // invisible until shown
}

TEST_F(AboutBoxTest, CopyrightYearsEndWithTheCurrentOne) {
  // In the first year the notice shows a single year; four years later it shows the first and the
  // current one joined by an en dash.
  const std::vector<std::pair<int, QString>> cases = {
      {kFirstCopyrightYear, QString("\u00a9 %1 the Velmora developers, GPL-3.0-or-later").arg(kFirstCopyrightYear)},
      {kFirstCopyrightYear + 4,
       QString("\u00a9 %1\u2013%2 the Velmora developers, GPL-3.0-or-later").arg(kFirstCopyrightYear).arg(kFirstCopyrightYear + 4)},
  };
  for (const auto& [year, text] : cases) EXPECT_EQ(copyrightNotice(year), text);
}

TEST_F(AboutBoxTest, WithoutCreditsTheBoxKeepsItsOwnTexts) {
  fs::remove(roster);
  // Capturing starts before the controller exists, because the error is logged while it is being
  // made.
  vl::log::Capture capture;
  auto c = controller();
  EXPECT_TRUE(capture.contains("Error: Failed to locate about box information!"));
  EXPECT_EQ(c->appVersion()->text(), "10.1.0.1247");
  // Without the credits the label holds just the holder's name, with no year or licence, while the
  // version still comes from Info.plist.
  EXPECT_EQ(c->appCopyright()->text(), "The Velmora developers");
  EXPECT_TRUE(c->creditsWebView()->toPlainText().isEmpty());
  c->showWindow();
  // Takes the fade to its end value, so the opacity can be checked without waiting in an event
  // loop.
  c->window()->finishAnimations();
  EXPECT_EQ(c->window()->windowOpacity(), 1.0);
}

TEST_F(AboutBoxTest, DragDoesNotCloseButAPlainClickAndEscapeDo) {
  auto c = controller();
  VLAboutBoxWindow* w = c->window();
  // Input goes to a child label, so the steps also show that clicks and keys landing on the box's
  // content reach the window's own handling.
  QLabel* version = c->appVersion();
  struct Step {
    std::string what;
    std::function<void()> act;
    bool closes;
  };
  const std::vector<Step> steps = {
      {"drag",
       [&] {
         // The pointer goes 35 pixels right and 25 down before the release; the plain click below
         // releases where it pressed.
         send(version, QEvent::MouseButtonPress, {5, 5}, Qt::LeftButton);
         send(version, QEvent::MouseMove, {40, 30}, Qt::LeftButton);
         send(version, QEvent::MouseButtonRelease, {40, 30}, Qt::NoButton);
       },
       false},
      {"other key", [&] { key(version, Qt::Key_A); }, false},
      {"plain click",
       [&] {
         send(version, QEvent::MouseButtonPress, {5, 5}, Qt::LeftButton);
         send(version, QEvent::MouseButtonRelease, {5, 5}, Qt::NoButton);
       },
       true},
      {"escape", [&] { key(version, Qt::Key_Escape); }, true},
  };
  for (const auto& step : steps) {
    // Every step starts from a fully shown box, since a closing step leaves it hidden at opacity
    // 0.
    c->showWindow();
    w->finishAnimations();
    ASSERT_EQ(w->windowOpacity(), 1.0) << step.what;
    ASSERT_TRUE(w->isVisible());
    step.act();
    w->finishAnimations();
    EXPECT_EQ(!w->isVisible(), step.closes) << step.what;
    EXPECT_EQ(w->windowOpacity(), step.closes ? 0.0 : 1.0) << step.what;
    // The steps share one window, so a drag must leave no state behind for the click that comes
    // later.
    EXPECT_FALSE(w->wasDragging()) << step.what;
    if (w->isVisible()) w->hide();
  }
}

TEST_F(AboutBoxTest, OnlyTheIconButtonOpensTheWebSite) {
  std::vector<QUrl> opened;
  // The opener is set for the whole process and refers to a local vector, so it is taken out again
  // before that vector goes away.
  setUrlOpener([&](const QUrl& url) {
    opened.push_back(url);
    return true;
  });
  defaults->setString(linkSettingKey(Link::Website), "https://www.velmora.app/");
  auto c = controller();
  // The version label is passed as the sender, and a sender other than the icon button must open
  // nothing.
  c->openLink(c->appVersion());
  EXPECT_TRUE(opened.empty());
  c->iconButton()->click();
  setUrlOpener({});
  // Comparing the whole list also proves that one click opens the address once.
  EXPECT_EQ(opened, std::vector<QUrl>{QUrl("https://www.velmora.app/")});
}

// The box fell behind the main window at the first click there and stayed open, out of sight.
TEST_F(AboutBoxTest, TheBoxStaysInFrontOfTheWindowItWasOpenedFrom) {
  QWidget main;
  main.resize(400, 300);
  main.show();
  QApplication::setActiveWindow(&main);
  // The box takes its parent from the active window, so the test means nothing unless `main`
  // really is active.
  ASSERT_EQ(QApplication::activeWindow(), &main);
  auto c = controller();
  c->showWindow();
  c->window()->finishAnimations();
  // windowHandle() is null until the native window exists; stopping here keeps the next line from
  // using a null pointer.
  ASSERT_TRUE(c->window()->windowHandle());
  EXPECT_EQ(c->window()->windowHandle()->transientParent(), main.windowHandle());
  c->window()->hide();
}

// Opened while no window was active (F1 as the window came up, or from a hand-over), the box had
// no transient parent, and one click on the main window sent it behind it.
TEST_F(AboutBoxTest, OpenedWithNoActiveWindowTheBoxStaysInFrontOfTheMainWindow) {
  QWidget main;
  // With no active window to go by, this object name is what marks the widget as the main window.
  main.setObjectName(QStringLiteral("VLMainWindow"));
  main.resize(400, 300);
  main.show();
  QApplication::setActiveWindow(nullptr);
  ASSERT_EQ(QApplication::activeWindow(), nullptr);
  auto c = controller();
  c->showWindow();
  c->window()->finishAnimations();
  ASSERT_TRUE(c->window()->windowHandle());
  EXPECT_EQ(c->window()->windowHandle()->transientParent(), main.windowHandle());
  c->window()->hide();
}

// A click on the logo that nothing could open did nothing but write a log line.
TEST_F(AboutBoxTest, ALogoLinkThatCannotOpenSaysSoWithTheAddress) {
  setUrlOpener([](const QUrl&) { return false; });
  defaults->setString(linkSettingKey(Link::Website), "https://www.velmora.app/");
  auto c = controller();
  QString said;
  // click() does not return while the modal message box is up, so the box is read and closed by a
  // repeating timer that fires inside the box's own event loop.
  QTimer answer;
  QObject::connect(&answer, &QTimer::timeout, [&said] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      // Both texts are joined, so the checks hold whichever of them carries the address. Break
      // marks left inside the address would keep it from matching.
      said = box->text() + u'\n' + box->informativeText();
      said.remove(QChar(0x200B));  // the break marks after separators
      box->done(0);
    }
  });
  answer.start(20);
  QTimer::singleShot(3000, &answer, &QTimer::stop);  // on a box that never comes
  c->iconButton()->click();
  answer.stop();
  setUrlOpener({});
  EXPECT_TRUE(said.contains(QStringLiteral("could not be opened"))) << said.toStdString();
  EXPECT_TRUE(said.contains(QStringLiteral("https://www.velmora.app/"))) << said.toStdString();
}

}  // namespace
}  // namespace vl::ui
