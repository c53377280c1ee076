#include "ServiceTestSupport.h"
#include "ToolkitTestSupport.h"

#include <brvtoolkit/CrashMonitor.h>
#include <brvtoolkit/Feedback.h>
#include <brvtoolkit/QueueFile.h>

#include <vlplatform/Log.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWindow>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

#include <atomic>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <filesystem>

namespace {

using brv::BRVFeedbackController;
using brv::test::HttpTestServer;
using brv::test::pumpUntil;
using namespace std::chrono_literals;

class FeedbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("XDG_DATA_HOME", folder.path().c_str(), 1);
    brv::setSharedPreferences(preferences);
    preferences->setString(brv::BRVFeedbackServiceURLKey, server.url("/api/feedback"));
    preferences->setString(brv::BRVFeedbackUserEmail, "dj@example.org");
    BRVFeedbackController::setHostInfo({{brv::BRVFeedbackAppName, "Velmora"},
                                        {brv::BRVFeedbackProduct, "Velmora"},
                                        {brv::BRVFeedbackVersion, "10.1.0.1247"}});
  }
  void TearDown() override {
    for (auto* c : {&BRVFeedbackController::sharedController(), &BRVFeedbackController::backgroundReportsSender()}) {
      if (c->window()) {
        // The window is the process's and outlives the test: an alert a test left on it (shown,
        // or closed but not yet deleted) would stand for the next test's and take its keys.
        for (auto* alert : c->window()->findChildren<QMessageBox*>()) delete alert;
        c->setSubject({});
        c->setMessage({});
        c->window()->close();
      }
      pumpUntil([c] { return !c->isLoading(); }, 5s);
      c->setCrashReport(false);
    }
    BRVFeedbackController::setCrashReportLookup({});
    brv::BRVCrashMonitor::sharedMonitor().removeAllPaths();
    brv::setSharedPreferences(nullptr);
    unsetenv("XDG_DATA_HOME");
  }

  std::string queuePath() const { return *BRVFeedbackController::feedbackQueueURL(); }
  // Sends the queue and waits until the sending is done.
  void sendQueue() {
    std::atomic<bool> done{false};
    BRVFeedbackController::sendQueuedFeedback([&] { done = true; });
    ASSERT_TRUE(pumpUntil([&] { return done.load(); }));
  }
  std::vector<QByteArray> queued() const {
    std::vector<QByteArray> items;
    for (const auto& item : brv::readQueueFile(queuePath()))
      if (item.data()) items.emplace_back(reinterpret_cast<const char*>(item.data()->data()), qsizetype(item.data()->size()));
    return items;
  }
  QMessageBox* alert(const char* name) const {
    auto* window = BRVFeedbackController::sharedController().window();
    return window ? window->findChild<QMessageBox*>(QString::fromLatin1(name)) : nullptr;
  }

  brv::test::TempFolder folder;
  std::shared_ptr<brv::MemoryPreferences> preferences = std::make_shared<brv::MemoryPreferences>();
  std::atomic<int> replyKind{0};  // 0 message, 1 no message, 2 drop, 3 the server's own failure
  HttpTestServer server{[this](const HttpTestServer::Request&) {
    HttpTestServer::Response r{200, "{\"Message\": \"Thanks, we read every report.\"}", {}};
    if (replyKind == 1) r.body = "{}";
    if (replyKind == 2) r.drop = true;
    if (replyKind == 3) r.status = 503;
    return r;
  }};
};

TEST_F(FeedbackTest, ReportJSON) {
  struct Case {
    bool crash;
    bool hostName;
    QString feedback;
    QString type;
  };
  const std::vector<Case> cases = {
      {false, false, "It sounds great", "Feedback"},
      {false, true, "It sounds great\n---\nDAW: Ableton Live", "Feedback"},
      {true, true, "It sounds great", "Crash"},  // a crash report never gets the host tail
  };
  for (const auto& c : cases) {
    auto info = BRVFeedbackController::hostInfo();
    if (c.hostName) info[brv::BRVFeedbackHostName] = "Ableton Live";
    else info.remove(brv::BRVFeedbackHostName);
    BRVFeedbackController::setHostInfo(info);
    BRVFeedbackController controller;
    controller.setCrashReport(c.crash);
    controller.setSubject("Hello");
    controller.setMessage("It sounds great");
    const QJsonObject json = QJsonDocument::fromJson(controller.feedbackJSON()).object();
    const QJsonObject expected{{"Feedback", c.feedback},
                               {"FeedbackType", c.type},
                               {"Product", "Velmora"},
                               {"Platform", "Linux"},
                               {"ProductVersion", "10.1.0.1247"},
                               {"OSVersion", QSysInfo::prettyProductName()},
                               {"CustomerEmailAddress", "dj@example.org"},
                               {"Subject", "Hello"}};
    EXPECT_EQ(json, expected) << c.feedback.toStdString();
  }
}

TEST_F(FeedbackTest, WindowSendsAndShowsTheReply) {
  BRVFeedbackController::sendUserFeedback();
  auto& controller = BRVFeedbackController::sharedController();
  ASSERT_TRUE(controller.isWindowVisible());
  auto* window = controller.window();
  auto* send = window->findChild<QPushButton*>("sendButton");
  auto* subject = window->findChild<QLineEdit*>("subjectField");
  auto* message = window->findChild<QPlainTextEdit*>("messageView");
  EXPECT_EQ(send->text(), "Send Feedback");
  EXPECT_FALSE(send->isEnabled());
  QTest::keyClicks(subject, "Levels");
  EXPECT_FALSE(send->isEnabled());
  message->setPlainText("Louder please");
  EXPECT_TRUE(send->isEnabled());
  const QByteArray body = controller.feedbackJSON();
  QTest::keyClick(subject, Qt::Key_Return);  // Return sends
  ASSERT_TRUE(pumpUntil([&] { return alert("feedbackSentAlert") != nullptr; }));
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].path(), "/api/feedback");
  EXPECT_EQ(server.requests()[0].headers.at("content-type"), "application/json; charset=utf-8");
  EXPECT_EQ(QByteArray::fromStdString(server.requests()[0].body), body);
  EXPECT_EQ(alert("feedbackSentAlert")->informativeText(), "Thanks, we read every report.");
  alert("feedbackSentAlert")->button(QMessageBox::NoButton);
  for (auto* button : alert("feedbackSentAlert")->buttons())
    if (button->text() == "Done") button->click();
  ASSERT_TRUE(pumpUntil([&] { return !controller.isWindowVisible(); }));
  EXPECT_TRUE(controller.subject().isEmpty());
  EXPECT_TRUE(controller.message().isEmpty());
}

TEST_F(FeedbackTest, WithoutAnAddressTheWindowSaysSoAndNeverThanksForASentReport) {
  preferences->remove(brv::BRVFeedbackServiceURLKey);
  BRVFeedbackController::sendUserFeedback();
  auto& controller = BRVFeedbackController::sharedController();
  auto* window = controller.window();
  auto* note = window->findChild<QLabel*>("notSetUpNote");
  ASSERT_NE(note, nullptr);
  EXPECT_TRUE(note->isVisible());
  EXPECT_TRUE(note->text().contains("not set up"));
  // Subject and message are written in one size.
  EXPECT_EQ(window->findChild<QPlainTextEdit*>("messageView")->font().pointSizeF(),
            window->findChild<QLineEdit*>("subjectField")->font().pointSizeF());
  controller.setSubject("Levels");
  controller.setMessage("Louder please");
  const QByteArray body = controller.feedbackJSON();
  controller.sendFeedback();
  QMessageBox* kept = nullptr;
  ASSERT_TRUE(pumpUntil([&] {
    for (auto* box : window->findChildren<QMessageBox*>("feedbackSentAlert"))
      if (box->isVisible()) kept = box;
    return kept != nullptr;
  }));
  EXPECT_EQ(kept->text(), "Feedback Not Sent");
  EXPECT_TRUE(kept->informativeText().contains("kept"));
  EXPECT_EQ(queued(), std::vector<QByteArray>{body});
  for (auto* button : kept->buttons())
    if (button->text() == "Done") button->click();
  ASSERT_TRUE(pumpUntil([&] { return !controller.isWindowVisible(); }));

  // With an address the note goes away.
  preferences->setString(brv::BRVFeedbackServiceURLKey, server.url("/api/feedback"));
  BRVFeedbackController::sendUserFeedback();
  EXPECT_FALSE(controller.window()->findChild<QLabel*>("notSetUpNote")->isVisible());
}

// The window spoke of a "feedback address in the settings", and no section of the preferences
// has one. Both its note and the answer after Send name the settings file's own entry instead.
TEST_F(FeedbackTest, WithoutAnAddressTheWindowNamesTheSettingsFileEntryNotAPreferencesSection) {
  preferences->remove(brv::BRVFeedbackServiceURLKey);
  BRVFeedbackController::sendUserFeedback();
  auto& controller = BRVFeedbackController::sharedController();
  auto* window = controller.window();
  auto* note = window->findChild<QLabel*>("notSetUpNote");
  ASSERT_NE(note, nullptr);
  const QString entry = QStringLiteral("\"%1\"").arg(QString::fromLatin1(brv::BRVFeedbackServiceURLKey));
  EXPECT_TRUE(note->text().contains(entry)) << note->text().toStdString();
  EXPECT_TRUE(note->text().contains(QStringLiteral("settings file"))) << note->text().toStdString();
  EXPECT_FALSE(note->text().contains(QStringLiteral("in the settings)"))) << note->text().toStdString();
  controller.setMessage("Louder please");
  controller.sendFeedback();
  QMessageBox* kept = nullptr;
  ASSERT_TRUE(pumpUntil([&] {
    for (auto* box : window->findChildren<QMessageBox*>("feedbackSentAlert"))
      if (box->isVisible()) kept = box;
    return kept != nullptr;
  }));
  EXPECT_TRUE(kept->informativeText().contains(entry)) << kept->informativeText().toStdString();
  for (auto* button : kept->buttons())
    if (button->text() == "Done") button->click();
  ASSERT_TRUE(pumpUntil([&] { return !controller.isWindowVisible(); }));
}

TEST_F(FeedbackTest, CancelClosesTheWindowAndAsksFirstWhenThereIsADraft) {
  auto& controller = BRVFeedbackController::sharedController();
  BRVFeedbackController::sendUserFeedback();
  auto* cancel = controller.window()->findChild<QPushButton*>("cancelButton");
  ASSERT_NE(cancel, nullptr);
  controller.setMessage("Half a thought");
  cancel->click();
  EXPECT_TRUE(controller.isWindowVisible());
  ASSERT_NE(alert("cancelFeedbackAlert"), nullptr);
  for (auto* button : alert("cancelFeedbackAlert")->buttons())
    if (button->text() == "Cancel Feedback") button->click();
  ASSERT_TRUE(pumpUntil([&] { return !controller.isWindowVisible(); }));
  BRVFeedbackController::sendUserFeedback();
  controller.window()->findChild<QPushButton*>("cancelButton")->click();  // empty: closes at once
  EXPECT_FALSE(controller.isWindowVisible());
}

// A crash report shown at the next start opened behind the main window, found only by listing the
// windows: the Feedback window was a plain window without a transient parent. It is a dialog of
// the window it shows over, the active one or else the one shown.
TEST_F(FeedbackTest, TheWindowStaysAboveTheWindowItIsShownOver) {
  auto& controller = BRVFeedbackController::sharedController();
  for (const bool active : {true, false}) {
    QWidget main;
    main.setWindowTitle(QStringLiteral("main"));
    main.resize(500, 400);
    main.show();
    QApplication::setActiveWindow(active ? &main : nullptr);
    BRVFeedbackController::sendUserFeedback();
    auto* window = controller.window();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowType(), Qt::Dialog) << active;
    ASSERT_NE(window->windowHandle(), nullptr);
    EXPECT_EQ(window->windowHandle()->transientParent(), main.windowHandle()) << active;
    window->findChild<QPushButton*>("cancelButton")->click();
    ASSERT_TRUE(pumpUntil([&] { return !controller.isWindowVisible(); }));
  }
}

// Escape did nothing in the Feedback window: it now closes it, as Cancel does.
TEST_F(FeedbackTest, EscapeClosesTheWindowAsCancelDoes) {
  BRVFeedbackController::sendUserFeedback();
  auto& controller = BRVFeedbackController::sharedController();
  auto* window = controller.window();
  QApplication::setActiveWindow(window);
  ASSERT_TRUE(QTest::qWaitForWindowActive(window));
  auto* subject = window->findChild<QLineEdit*>("subjectField");
  ASSERT_TRUE(pumpUntil([&] { return subject->hasFocus(); }));
  QTest::keyClick(subject, Qt::Key_Escape);
  EXPECT_TRUE(pumpUntil([&] { return !controller.isWindowVisible(); }));
}

// The subject's placeholder read at 3.27:1 on its field.
TEST_F(FeedbackTest, TheSubjectPlaceholderIsReadable) {
  BRVFeedbackController::sendUserFeedback();
  auto* subject = BRVFeedbackController::sharedController().window()->findChild<QLineEdit*>("subjectField");
  ASSERT_NE(subject, nullptr);
  const auto luminance = [](const QColor& c) {
    const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
  };
  const double a = luminance(subject->palette().color(QPalette::PlaceholderText));
  const double b = luminance(subject->palette().color(QPalette::Base));
  EXPECT_GE((std::max(a, b) + 0.05) / (std::min(a, b) + 0.05), 4.5);
}

TEST_F(FeedbackTest, TabMovesFromSubjectToMessageToSend) {
  BRVFeedbackController::sendUserFeedback();
  auto& controller = BRVFeedbackController::sharedController();
  controller.setSubject("Levels");
  controller.setMessage("Louder");  // the send button takes focus only when it may send
  auto* window = controller.window();
  QApplication::setActiveWindow(window);
  ASSERT_TRUE(QTest::qWaitForWindowActive(window));
  auto* subject = window->findChild<QLineEdit*>("subjectField");
  auto* message = window->findChild<QPlainTextEdit*>("messageView");
  ASSERT_TRUE(pumpUntil([&] { return subject->hasFocus(); }));
  QTest::keyClick(subject, Qt::Key_Tab);
  EXPECT_TRUE(message->hasFocus());
  QTest::keyClick(message, Qt::Key_Tab);  // a tab character is not typed into the message
  EXPECT_TRUE(window->findChild<QPushButton*>("sendButton")->hasFocus());
  EXPECT_EQ(message->toPlainText(), "Louder");
}

TEST_F(FeedbackTest, AReplyWithoutMessageLeavesTheDraft) {
  replyKind = 1;
  auto& controller = BRVFeedbackController::sharedController();
  BRVFeedbackController::sendUserFeedback();
  controller.setSubject("Bug");
  controller.setMessage("Details");
  controller.sendFeedback();
  ASSERT_TRUE(pumpUntil([&] { return !controller.isLoading(); }));
  brv::test::pumpFor(100ms);
  EXPECT_EQ(alert("feedbackSentAlert"), nullptr);
  EXPECT_EQ(controller.subject(), "Bug");
  EXPECT_EQ(controller.message(), "Details");
}

TEST_F(FeedbackTest, ClosingADraftAsksAndCancelFeedbackDiscardsIt) {
  auto& controller = BRVFeedbackController::sharedController();
  BRVFeedbackController::sendUserFeedback();
  controller.setSubject("Bug");
  controller.window()->close();
  EXPECT_TRUE(controller.isWindowVisible());
  ASSERT_NE(alert("cancelFeedbackAlert"), nullptr);
  EXPECT_EQ(alert("cancelFeedbackAlert")->informativeText(), "Are you sure you don't want to send this feedback?");
  for (auto* button : alert("cancelFeedbackAlert")->buttons())
    if (button->text() == "Cancel Feedback") button->click();
  ASSERT_TRUE(pumpUntil([&] { return !controller.isWindowVisible(); }));
  EXPECT_TRUE(controller.subject().isEmpty());
}

TEST_F(FeedbackTest, UndeliveredReportsWaitAndGoOutLater) {
  replyKind = 2;
  BRVFeedbackController controller;
  std::vector<QString> replies;
  QObject::connect(&controller, &BRVFeedbackController::feedbackFinished, [&](const QString& r) { replies.push_back(r); });
  controller.setSubject("One");
  controller.setMessage("First");
  const QByteArray first = controller.feedbackJSON();
  controller.sendFeedback();
  ASSERT_TRUE(pumpUntil([&] { return !controller.isLoading(); }));
  EXPECT_EQ(replies, std::vector<QString>{"Thank you for your feedback!"});
  controller.setSubject("Two");
  controller.setMessage("Second");
  const QByteArray second = controller.feedbackJSON();
  preferences->remove(brv::BRVFeedbackServiceURLKey);  // no address: queued as well
  controller.sendFeedback();
  EXPECT_EQ(queued(), (std::vector<QByteArray>{first, second}));

  preferences->setString(brv::BRVFeedbackServiceURLKey, server.url("/api/feedback"));
  replyKind = 0;
  const auto before = server.requests().size();
  std::atomic<bool> done{false};
  BRVFeedbackController::sendQueuedFeedback([&] { done = true; });
  ASSERT_TRUE(pumpUntil([&] { return done.load(); }));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), before + 2);
  EXPECT_EQ(QByteArray::fromStdString(requests[before].body), first);
  EXPECT_EQ(QByteArray::fromStdString(requests[before + 1].body), second);
  EXPECT_FALSE(std::filesystem::exists(queuePath()));
}

// A report the server did not take, for either reason, is said in the log, kept for later, and
// thanked for like a delivered one.
TEST_F(FeedbackTest, AnUndeliveredReportIsSaidWithItsReason) {
  struct Case {
    int replyKind;
    const char* line;
  };
  for (const Case c : {Case{2, "feedback error: "}, Case{3, "feedback status code: 503"}}) {
    std::filesystem::remove(queuePath());
    replyKind = c.replyKind;
    BRVFeedbackController controller;
    std::vector<QString> replies;
    QObject::connect(&controller, &BRVFeedbackController::feedbackFinished, [&](const QString& r) { replies.push_back(r); });
    controller.setSubject("One");
    controller.setMessage("First");
    const QByteArray body = controller.feedbackJSON();
    vl::log::Capture log;
    controller.sendFeedback();
    ASSERT_TRUE(pumpUntil([&] { return !controller.isLoading(); })) << c.line;
    EXPECT_TRUE(log.contains(c.line)) << c.line;
    EXPECT_EQ(replies, std::vector<QString>{"Thank you for your feedback!"}) << c.line;
    EXPECT_EQ(queued(), std::vector<QByteArray>{body}) << c.line;
  }
}

TEST_F(FeedbackTest, AQueueFileThatCannotBeReadIsSetAsideNotOverwritten) {
  std::filesystem::create_directories(std::filesystem::path(queuePath()).parent_path());
  std::ofstream(queuePath()) << "<plist><dict>";
  BRVFeedbackController::appendFeedbackToQueueFile("{}");
  EXPECT_EQ(queued(), std::vector<QByteArray>{"{}"});
  EXPECT_TRUE(std::filesystem::exists(queuePath() + ".unreadable"));
}

// A second damaged queue was renamed over the first one set aside: its reports were lost.
TEST_F(FeedbackTest, EachDamagedQueueFileIsKeptAsideUnderANumberOfItsOwn) {
  std::filesystem::create_directories(std::filesystem::path(queuePath()).parent_path());
  const std::vector<std::string> damaged = {"<plist><dict>first", "<plist><dict>second", "<plist><dict>third"};
  for (const std::string& bytes : damaged) {
    std::ofstream(queuePath(), std::ios::trunc) << bytes;
    BRVFeedbackController::appendFeedbackToQueueFile("{}");
    EXPECT_EQ(queued(), std::vector<QByteArray>{"{}"});
    std::filesystem::remove(queuePath());
  }
  for (std::size_t i = 0; i < damaged.size(); ++i) {
    std::ifstream kept(queuePath() + ".unreadable" + (i == 0 ? std::string() : "-" + std::to_string(i + 1)));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), damaged[i]) << i;
  }
}

TEST(FeedbackScoring, LinesNamingTheApplication) {
  const QStringList ids{"com.velmora.Velmora"};
  struct Case {
    QString log;
    bool ours;
  };
  const std::vector<Case> cases = {
      {"Thread 0\nIdentifier: com.velmora.Velmora\n", true},
      {"nothing of ours here\n", false},
      {"com.velmora.Velmora AppleQuilloSampler\n", false},
      {"com.velmora.Velmora AppleQuilloSampler\ncom.velmora.Velmora AppleQuilloSampler\n", true},
      {"com.velmora.Velmora AppleQuilloSampler Darventa\ncom.velmora.Velmora Darventa AppleQuilloSampler\n", false},
  };
  for (const auto& c : cases) EXPECT_EQ(BRVFeedbackController::crashLogBelongsToApplication(c.log, ids), c.ours) << c.log.toStdString();
  EXPECT_TRUE(BRVFeedbackController::crashLogBelongsToApplication("anything", {}));
}

TEST_F(FeedbackTest, ACrashLogIsHandledOnce) {
  auto info = BRVFeedbackController::hostInfo();
  info[brv::BRVFeedbackBundleIDs] = QStringList{"com.velmora.Velmora"};
  BRVFeedbackController::setHostInfo(info);
  preferences->setBoolean("CollectDataEnabled", true);
  const std::string ours = folder.file("Velmora-2024-01-01-000000.ips", "Identifier: com.velmora.Velmora\nframes\n");
  const std::string theirs = folder.file("Velmora-2024-02-01-000000.ips", "someone else's\n");
  std::string current = ours;
  brv::Date date = std::chrono::system_clock::from_time_t(1704067200);
  BRVFeedbackController::setCrashReportLookup([&] { return std::optional<brv::BRVCrashReport>({current, date}); });
  brv::BRVCrashMonitor::sharedMonitor().addPath(QDir::homePath().toStdString() + "/Music/a.wav");

  auto& shared = BRVFeedbackController::sharedController();
  auto& sender = BRVFeedbackController::backgroundReportsSender();
  BRVFeedbackController::sendCrashLogIfNeededUsingDialog(false);
  ASSERT_TRUE(pumpUntil([&] { return !sender.isLoading() && server.requests().size() == 1; }));
  const QJsonObject sent = QJsonDocument::fromJson(QByteArray::fromStdString(server.requests()[0].body)).object();
  EXPECT_EQ(sent["FeedbackType"].toString(), "Crash");
  EXPECT_EQ(sent["Subject"].toString(), "Crash Report");
  // Nobody saw it: the unasked copy, without the files being processed or the address.
  EXPECT_EQ(sent["Feedback"].toString(), "[Background report]\nIdentifier: com.velmora.Velmora\nframes\n");
  EXPECT_EQ(sent["CustomerEmailAddress"].toString(), "");
  // The window's draft keeps everything, for the user to send.
  EXPECT_EQ(shared.message(),
            "[Please enter any information you want to add in this space]\n\n---\n"
            "Files being processed before crash:\n~/Music/a.wav\n\n\nIdentifier: com.velmora.Velmora\nframes\n");
  EXPECT_EQ(preferences->date(brv::BRVFeedbackRecentCrashDate), date);

  BRVFeedbackController::sendCrashLogIfNeededUsingDialog(false);  // the same log again
  brv::test::pumpFor(100ms);
  EXPECT_EQ(server.requests().size(), 1u);

  current = theirs;  // newer, but not the application's: recorded, not sent
  date += std::chrono::hours(24 * 31);
  BRVFeedbackController::sendCrashLogIfNeededUsingDialog(false);
  brv::test::pumpFor(100ms);
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(preferences->date(brv::BRVFeedbackRecentCrashDate), date);

  // Without consent only the dialog may send it, when the user chooses to.
  current = ours;
  date += std::chrono::hours(24);
  preferences->setBoolean("CollectDataEnabled", false);
  BRVFeedbackController::sendCrashLogIfNeededUsingDialog(false);
  brv::test::pumpFor(100ms);
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(preferences->date(brv::BRVFeedbackRecentCrashDate), date);
}

// A long log is read whole: the draft holds all of it, also where a character's bytes would
// straddle a cut.
TEST_F(FeedbackTest, ALongCrashLogIsReadWhole) {
  auto info = BRVFeedbackController::hostInfo();
  info.remove(brv::BRVFeedbackBundleIDs);
  BRVFeedbackController::setHostInfo(info);
  preferences->setBoolean("CollectDataEnabled", false);
  std::string text = "x";  // one byte first: every two-byte character from here on straddles an even offset
  for (int i = 0; i < (3 << 19); ++i) text += "\xc3\xa9";
  text += "\nend of log\n";
  const std::string log = folder.file("Velmora-2024-01-01-000000.ips", text);
  BRVFeedbackController::setCrashReportLookup(
      [&] { return std::optional<brv::BRVCrashReport>({log, std::chrono::system_clock::from_time_t(1704067200)}); });
  BRVFeedbackController::sendCrashLogIfNeededUsingDialog(false);
  const QString message = BRVFeedbackController::sharedController().message();
  EXPECT_TRUE(message.endsWith(QStringLiteral("\nend of log\n")));
  EXPECT_EQ(message.count(QChar(0xE9)), 3 << 19);
  EXPECT_EQ(preferences->date(brv::BRVFeedbackRecentCrashDate), std::chrono::system_clock::from_time_t(1704067200));
}

TEST_F(FeedbackTest, WithTheDialogABackgroundReportGoesAtOnceAndTheWindowOpensLater) {
  auto info = BRVFeedbackController::hostInfo();
  info.remove(brv::BRVFeedbackBundleIDs);
  BRVFeedbackController::setHostInfo(info);
  preferences->setBoolean("CollectDataEnabled", true);
  const std::string log = folder.file("Velmora-2024-01-01-000000.ips", "the log\n");
  BRVFeedbackController::setCrashReportLookup(
      [&] { return std::optional<brv::BRVCrashReport>({log, std::chrono::system_clock::now()}); });
  BRVFeedbackController::sendCrashLogIfNeeded();
  ASSERT_TRUE(pumpUntil([&] { return server.requests().size() == 1; }));
  const QJsonObject sent = QJsonDocument::fromJson(QByteArray::fromStdString(server.requests()[0].body)).object();
  EXPECT_EQ(sent["Feedback"].toString(), "[Background report]\nthe log\n");
  auto& shared = BRVFeedbackController::sharedController();
  EXPECT_FALSE(shared.isWindowVisible());
  ASSERT_TRUE(pumpUntil([&] { return shared.isWindowVisible(); }, 6s));
  EXPECT_EQ(shared.window()->findChild<QPushButton*>("sendButton")->text(), "Send Report");
}

// Under the usage-data consent a report goes out before anyone sees it: it names nobody. What
// the user sends from the crash-report window carries the address and the whole log.
TEST_F(FeedbackTest, AnUnaskedCrashReportCarriesNoAddressAndNoFolders) {
  auto info = BRVFeedbackController::hostInfo();
  info.remove(brv::BRVFeedbackBundleIDs);
  BRVFeedbackController::setHostInfo(info);
  preferences->setBoolean("CollectDataEnabled", true);
  const QString frames =
      "Backtrace:\n/home/alice/Apps/Velmora.app/Contents/x86_64-linux/velmora(+0x1a2b)[0x55d0c0]\n"
      "/lib/x86_64-linux-gnu/libc.so.6(abort+0x11)[0x7f00]\n  ~/plugins/Alice's Reverb.so\n";
  const std::string log = folder.file("Velmora-2024-01-01-000000.ips", frames.toStdString());
  BRVFeedbackController::setCrashReportLookup(
      [&] { return std::optional<brv::BRVCrashReport>({log, std::chrono::system_clock::now()}); });
  BRVFeedbackController::sendCrashLogIfNeeded();
  ASSERT_TRUE(pumpUntil([&] { return server.requests().size() == 1; }));
  const QJsonObject unasked = QJsonDocument::fromJson(QByteArray::fromStdString(server.requests()[0].body)).object();
  EXPECT_EQ(unasked["CustomerEmailAddress"].toString(), "");
  EXPECT_EQ(unasked["Feedback"].toString(),
            "[Background report]\nBacktrace:\nvelmora(+0x1a2b)[0x55d0c0]\nlibc.so.6(abort+0x11)[0x7f00]\n"
            "  Alice's Reverb.so\n");

  auto& shared = BRVFeedbackController::sharedController();
  ASSERT_TRUE(pumpUntil([&] { return shared.isWindowVisible(); }, 6s));
  shared.window()->findChild<QPushButton*>("sendButton")->click();
  ASSERT_TRUE(pumpUntil([&] { return server.requests().size() == 2; }));
  const QJsonObject asked = QJsonDocument::fromJson(QByteArray::fromStdString(server.requests()[1].body)).object();
  EXPECT_EQ(asked["CustomerEmailAddress"].toString(), "dj@example.org");
  EXPECT_TRUE(asked["Feedback"].toString().contains("/home/alice/Apps/Velmora.app/Contents/x86_64-linux/velmora"));
}

// A home folder with a space in it used to leave "alice smith/…" in an unasked report, and a
// folder outside the home folder kept the login name.
TEST(FeedbackAnonymizing, NoHomeFolderOrLoginNameLeavesInAnUnaskedReport) {
  const QByteArray savedHome = qgetenv("HOME");
  qputenv("HOME", "/home/alice smith");
  const QString reduced = BRVFeedbackController::anonymizedCrashLog(
      "/home/alice smith/Apps/velmora(+0x10)[0x1]\n/opt/tools/libx.so(+0x2)\n");
  qputenv("HOME", savedHome);
  EXPECT_EQ(reduced, "velmora(+0x10)[0x1]\nlibx.so(+0x2)\n") << reduced.toStdString();
  EXPECT_FALSE(reduced.contains("alice"));

  struct passwd* me = ::getpwuid(::geteuid());
  ASSERT_TRUE(me && me->pw_name);
  const QString login = QString::fromLocal8Bit(me->pw_name);
  const QString mentioned = BRVFeedbackController::anonymizedCrashLog("lock held by " + login + "\n");
  EXPECT_FALSE(mentioned.contains(login)) << mentioned.toStdString();
}

// A run of folders stopped at the first space: a folder with a space below the home folder (or
// anywhere) left its last words ("Music/Live Set/…" of "~/My Music/Live Set/…") in the report.
TEST(FeedbackAnonymizing, NoWordOfTheUsersFoldersLeavesInAnUnaskedReport) {
  const QByteArray savedHome = qgetenv("HOME");
  qputenv("HOME", "/home/alice");
  struct Case {
    QString log;
    QString reduced;
  };
  const std::vector<Case> cases = {
      {"/home/alice/My Music/Live Set/velmora(+0x10)[0x1]", "velmora(+0x10)[0x1]"},
      {"~/My Music/Live Set/a.wav", "a.wav"},
      {"  ~/Apps (old)/Velmora.app/velmora(+0x1)[0x2]", "  velmora(+0x1)[0x2]"},
      {"/media/disk/DJ Sets 2024/Friday Night/libx.so(+0x2)", "libx.so(+0x2)"},
      {"file '/srv/Shared Music/b.flac' could not be read", "file 'b.flac' could not be read"},
      {"Signal: 11\nBacktrace:\n/lib/libc.so.6(abort+0x11)[0x7f00]", "Signal: 11\nBacktrace:\nlibc.so.6(abort+0x11)[0x7f00]"},
      // Folder names with an apostrophe, parentheses or brackets outside the home folder.
      {"/media/Disk/DJ's Set (2024)/a.wav", "a.wav"},
      {"could not open '/media/Disk/DJ's Set (2024)/a.wav'", "could not open 'a.wav'"},
      {"/media/Disk/Mix (Live) [Side B]/velmora(+0x1)[0x2]", "velmora(+0x1)[0x2]"},
      {"\"/mnt/O'Brien <Box>/c.mp3\" then \"/mnt/Old Disk/d.mp3\"", "\"c.mp3\" then \"d.mp3\""},
  };
  for (const Case& c : cases) {
    const QString reduced = BRVFeedbackController::anonymizedCrashLog(c.log);
    EXPECT_EQ(reduced, c.reduced) << c.log.toStdString();
    for (const char* word : {"My", "Music", "Live", "Set", "Apps", "old", "DJ", "Friday", "Night", "Shared", "alice",
                             "media", "Disk", "2024", "Mix", "Side", "mnt", "Brien", "Box", "Old"})
      EXPECT_FALSE(reduced.contains(QRegularExpression(QStringLiteral("\\b%1\\b").arg(QLatin1String(word)))))
          << word << " in " << reduced.toStdString();
  }
  qputenv("HOME", savedHome);
}

// A folder named with a space and a double-quoted word ('Live "Best" Set') ended the run of
// folders at the quote after the word: "Best" and "Set" left in an unasked report. A quote
// closes the run only where no "/" follows before the next quote; a quoted path still keeps its
// file name and what follows it.
TEST(FeedbackAnonymizing, AFolderNameWithQuotedWordsLeavesNothingInAnUnaskedReport) {
  struct Case {
    QString log;
    QString reduced;
  };
  const std::vector<Case> cases = {
      {"/media/Live \"Best\" Set/a.wav", "a.wav"},
      {"could not open '/media/Live \"Best\" Set/a.wav' (1)", "could not open 'a.wav' (1)"},
      {"\"/media/My 'Top' Mixes/b.flac\" then \"/mnt/c.mp3\"", "\"b.flac\" then \"c.mp3\""},
      {"/srv/\"Quoted\"/Deeper Still/libx.so(+0x2)", "libx.so(+0x2)"},
      {"'/a/b.wav' and '/c/d.wav'", "'b.wav' and 'd.wav'"},
  };
  for (const Case& c : cases) {
    const QString reduced = BRVFeedbackController::anonymizedCrashLog(c.log);
    EXPECT_EQ(reduced, c.reduced) << c.log.toStdString();
    for (const char* word : {"media", "Live", "Best", "Set", "My", "Top", "Mixes", "Quoted", "Deeper", "Still"})
      EXPECT_FALSE(reduced.contains(QRegularExpression(QStringLiteral("\\b%1\\b").arg(QLatin1String(word)))))
          << word << " in " << reduced.toStdString();
  }
}

// An unasked report that could not be delivered waits in the queue and goes out only while the
// consent holds; what the user sent goes out regardless.
TEST_F(FeedbackTest, QueuedUnaskedReportsWaitWhileConsentIsOff) {
  preferences->setBoolean("CollectDataEnabled", true);
  replyKind = 2;
  auto& sender = BRVFeedbackController::backgroundReportsSender();
  BRVFeedbackController::sendCrashReportInTheBackground("the log\n");
  ASSERT_TRUE(pumpUntil([&] { return !sender.isLoading() && !server.requests().empty(); }));
  BRVFeedbackController::appendFeedbackToQueueFile("{\"asked\": true}");
  replyKind = 0;
  const auto dropped = server.requests().size();  // the network layer may try a dropped one twice

  preferences->setBoolean("CollectDataEnabled", false);
  sendQueue();
  ASSERT_EQ(server.requests().size(), dropped + 1);
  EXPECT_EQ(server.requests()[dropped].body, "{\"asked\": true}");
  sendQueue();  // still held
  EXPECT_EQ(server.requests().size(), dropped + 1);
  EXPECT_TRUE(std::filesystem::exists(queuePath()));

  preferences->setBoolean("CollectDataEnabled", true);
  sendQueue();
  ASSERT_EQ(server.requests().size(), dropped + 2);
  const QJsonObject sent = QJsonDocument::fromJson(QByteArray::fromStdString(server.requests()[dropped + 1].body)).object();
  EXPECT_EQ(sent["Feedback"].toString(), "[Background report]\nthe log\n");
  EXPECT_EQ(sent["CustomerEmailAddress"].toString(), "");
  EXPECT_FALSE(std::filesystem::exists(queuePath()));
}

// The previous version queued a background report in the same plain form as a report the user
// sent, with the whole log and the address: it went out at the next start whatever the consent.
// Such a report now waits while the consent is off, like every unasked one, and leaves reduced;
// a report the user sent still goes out regardless.
TEST_F(FeedbackTest, APreviousVersionsQueuedBackgroundReportWaitsWhileConsentIsOff) {
  QJsonObject old;
  old["Feedback"] = "[Background report]\nBacktrace:\n/home/alice/My Music/Live Set/velmora(+0x1)[0x2]\n";
  old["FeedbackType"] = "Crash";
  old["CustomerEmailAddress"] = "dj@example.org";
  old["Subject"] = "Crash Report";
  const QByteArray oldBody = QJsonDocument(old).toJson(QJsonDocument::Indented);
  BRVFeedbackController::appendFeedbackToQueueFile(oldBody);  // the plain form, as queued before
  BRVFeedbackController::appendFeedbackToQueueFile("{\"Feedback\": \"sent by the user\"}");

  preferences->setBoolean("CollectDataEnabled", false);
  sendQueue();
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].body, "{\"Feedback\": \"sent by the user\"}");
  EXPECT_EQ(queued(), std::vector<QByteArray>{oldBody});

  preferences->setBoolean("CollectDataEnabled", true);
  sendQueue();
  ASSERT_EQ(server.requests().size(), 2u);
  const QJsonObject sent = QJsonDocument::fromJson(QByteArray::fromStdString(server.requests()[1].body)).object();
  EXPECT_EQ(sent["Feedback"].toString(), "[Background report]\nBacktrace:\nvelmora(+0x1)[0x2]\n");
  EXPECT_EQ(sent["CustomerEmailAddress"].toString(), "");
  EXPECT_EQ(sent["Subject"].toString(), "Crash Report");
  EXPECT_FALSE(std::filesystem::exists(queuePath()));
}

// Queues hold reports and the e-mail address: owner-only files in an owner-only folder, also
// where an earlier version left the folder open.
TEST_F(FeedbackTest, QueueFilesAreOwnerOnly) {
  const auto folderOf = std::filesystem::path(queuePath()).parent_path();
  std::filesystem::create_directories(folderOf);
  ::chmod(folderOf.c_str(), 0755);
  BRVFeedbackController::appendFeedbackToQueueFile("{}");
  struct stat st {};
  ASSERT_EQ(::stat(queuePath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(folderOf.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

}  // namespace
