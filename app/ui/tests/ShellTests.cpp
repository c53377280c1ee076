#include "FolderRemovedAtExit.h"
#include "UiTestSupport.h"

#include <vlui/AppDelegate.h>
#include <vlui/Checkpoints.h>
#include <vlui/FileList.h>
#include <vlui/MainWindow.h>

#include <brvtoolkit/CrashMonitor.h>
#include <brvtoolkit/Desktop.h>
#include <vlpipeline/FileItem.h>
#include <vlpipeline/Logger.h>
#include <vlpipeline/NotificationCenter.h>
#include <vlpipeline/Processor.h>
#include <vlpipeline/UserDefaults.h>
#include <vlplatform/Dispatch.h>
#include <vlplatform/Log.h>

#include <gtest/gtest.h>

#include <QStandardPaths>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QMenuBar>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QTableView>
#include <QTemporaryDir>
#include <QUrl>

#include <cstdlib>
#include <set>

namespace vl::ui {
namespace {

using vl::pipeline::UserDefaults;

// Answers alerts with a set button and keeps what it was shown.
struct AnsweringPresenter : brv::AlertPresenter {
  int answer = 0;
  std::vector<brv::Alert> shown;
  int runModal(const brv::Alert& alert) override {
    shown.push_back(alert);
    return answer;
  }
};

class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(home_.isValid());
    test::removeAtExit(home_);
    // Every folder the shell writes to lives in the test's own folder.
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_MUSIC_DIR", "XDG_RUNTIME_DIR"})
      setenv(name, (home_.path() + u'/' + QString::fromLatin1(name)).toLocal8Bit().constData(), 1);
    QDir().mkpath(home_.path() + QStringLiteral("/XDG_RUNTIME_DIR"));
    QFile::setPermissions(home_.path() + QStringLiteral("/XDG_RUNTIME_DIR"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    test::application();
    defaults_ = std::make_shared<UserDefaults>((home_.path() + QStringLiteral("/defaults.conf")).toStdString());
    UserDefaults::setStandard(defaults_);
    presenter_ = std::make_shared<AnsweringPresenter>();
  }

  // `adjust` changes the services before the delegate is made (a stand-in desktop, say).
  std::unique_ptr<VLAppDelegate> makeDelegate(bool acceptAgreement = true,
                                              const std::function<void(VLAppDelegate::Services&)>& adjust = {}) {
    VLAppDelegate::Services services;
    services.defaults = defaults_;
    services.presenter = presenter_;
    services.applicationVersion = QStringLiteral("2.0");
    services.showAgreement = [this, acceptAgreement] {
      ++agreementShown_;
      return acceptAgreement;
    };
    services.shutdownHosts = [this] { ++shutdowns_; };
    if (adjust) adjust(services);
    return std::make_unique<VLAppDelegate>(services);
  }

  QString file(const QString& name) {
    const QString path = home_.path() + QStringLiteral("/in/") + name;
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    return path;
  }

  QTemporaryDir home_;
  std::shared_ptr<UserDefaults> defaults_;
  std::shared_ptr<AnsweringPresenter> presenter_;
  int agreementShown_ = 0;
  int shutdowns_ = 0;
};

TEST_F(ShellTest, DecliningTheAgreementEndsTheLaunch) {
  auto delegate = makeDelegate(false);
  EXPECT_FALSE(delegate->applicationDidFinishLaunching());
  EXPECT_EQ(agreementShown_, 1);
  EXPECT_FALSE(defaults_->stringForKey("eula version"));
  EXPECT_FALSE(delegate->mainWindow()->isVisible());
}

TEST_F(ShellTest, AcceptedAgreementIsAskedOncePerVersion) {
  {
    auto delegate = makeDelegate(true);
    EXPECT_TRUE(delegate->applicationDidFinishLaunching());
    EXPECT_TRUE(delegate->mainWindow()->isVisible());
  }
  EXPECT_EQ(defaults_->stringForKey("eula version"), "2.0");
  auto again = makeDelegate(false);
  EXPECT_TRUE(again->applicationDidFinishLaunching());
  EXPECT_EQ(agreementShown_, 1);
}

// A new user was never told where results go: the assistant is offered once, at the very first
// start, over the window; a start after an agreement accepted earlier (any version) does not.
TEST_F(ShellTest, TheOutputSetupAssistantIsOfferedAtTheVeryFirstStartOnly) {
  {
    auto delegate = makeDelegate(true);
    ASSERT_TRUE(delegate->applicationDidFinishLaunching());
    ASSERT_TRUE(delegate->mainWindow()->setupController());
    EXPECT_TRUE(delegate->mainWindow()->setupController()->view()->isVisible());
    // Gone through to its end.
    VLSetupViewController* setup = delegate->mainWindow()->setupController();
    setup->closeView();
    setup->finishAnimations();
    EXPECT_FALSE(delegate->mainWindow()->setupController());
  }
  auto again = makeDelegate(true);
  ASSERT_TRUE(again->applicationDidFinishLaunching());
  EXPECT_FALSE(again->mainWindow()->setupController());
  // Another release asks for the agreement again, but the user has been told already.
  defaults_->setString("eula version", "1.0");
  auto upgraded = makeDelegate(true);
  ASSERT_TRUE(upgraded->applicationDidFinishLaunching());
  EXPECT_EQ(agreementShown_, 2);
  EXPECT_FALSE(upgraded->mainWindow()->setupController());
}

// The agreement is stored once accepted, before the assistant shows: a run that died while the
// first start's assistant showed skipped it at the next start for good. It is shown again until
// it has been closed once; then never again.
TEST_F(ShellTest, AFirstStartThatDiedDuringTheAssistantShowsItAgainAtTheNextStart) {
  {
    auto delegate = makeDelegate(true);
    ASSERT_TRUE(delegate->applicationDidFinishLaunching());
    ASSERT_TRUE(delegate->mainWindow()->setupController());
    // The process dies here: nothing of the assistant ran its end.
  }
  ASSERT_TRUE(defaults_->stringForKey("eula version"));
  {
    auto again = makeDelegate(true);
    ASSERT_TRUE(again->applicationDidFinishLaunching());
    VLSetupViewController* setup = again->mainWindow()->setupController();
    ASSERT_TRUE(setup) << "the assistant the first start owed is not shown";
    EXPECT_TRUE(setup->view()->isVisible());
    setup->closeView();
    setup->finishAnimations();
  }
  auto third = makeDelegate(true);
  ASSERT_TRUE(third->applicationDidFinishLaunching());
  EXPECT_FALSE(third->mainWindow()->setupController());
  EXPECT_EQ(agreementShown_, 1);
}

// The agreement is accepted for the four-part application version; earlier versions stored the
// release's short version instead. That holds for the same release (and is stored anew in the
// four-part form); another release's value, short or whole, or another build's, asks again.
TEST_F(ShellTest, AnAgreementAcceptedInTheEarlierShortFormHoldsForItsReleaseOnly) {
  struct Case {
    const char* stored;
    bool shown;
    const char* storedAfter;
  };
  for (const Case& c : {Case{"2.0.0", false, "2.0.0.7"}, Case{"2.0.0.7", false, "2.0.0.7"}, Case{"1.9.0", true, "2.0.0.7"},
                        Case{"2.0.0.6", true, "2.0.0.7"}}) {
    defaults_->setString("eula version", c.stored);
    agreementShown_ = 0;
    auto delegate = makeDelegate(true, [](VLAppDelegate::Services& s) {
      s.applicationVersion = QStringLiteral("2.0.0.7");
      s.shortVersion = QStringLiteral("2.0.0");
    });
    EXPECT_TRUE(delegate->applicationDidFinishLaunching()) << c.stored;
    EXPECT_EQ(agreementShown_, c.shown ? 1 : 0) << c.stored;
    EXPECT_EQ(defaults_->stringForKey("eula version"), c.storedAfter) << c.stored;
  }
}

TEST_F(ShellTest, MigrationOfTheOldOutputFolder) {
  const QString folder = home_.path() + QStringLiteral("/old");
  QDir().mkpath(folder);
  struct Case {
    std::optional<QString> old;
    std::optional<std::string> bookmark;
    std::optional<std::string> expectedBookmark;
    bool oldKeyRemains;
  } cases[] = {
      {folder, std::nullopt, folder.toStdString(), false},
      {folder + QStringLiteral("/missing"), std::nullopt, std::nullopt, false},
      // With both present nothing changes.
      {folder, std::string("/kept"), std::string("/kept"), true},
  };
  for (const auto& c : cases) {
    defaults_->removeObject("output folder bookmark");
    defaults_->removeObject("output folder");
    if (c.old) defaults_->setString("output folder", c.old->toStdString());
    if (c.bookmark) defaults_->setString("output folder bookmark", *c.bookmark);
    VLAppDelegate::registerDefaults(*defaults_, QStringLiteral("/nonexistent/AppDefaults.plist"));
    EXPECT_EQ(defaults_->stringForKey("output folder bookmark"), c.expectedBookmark);
    EXPECT_EQ(defaults_->stringForKey("output folder").has_value(), c.oldKeyRemains);
  }
  EXPECT_EQ(defaults_->integerForKey("maximum parallel tasks"), std::int64_t(std::max(1u, std::thread::hardware_concurrency())));
}

TEST_F(ShellTest, FolderValidationKeepsTheSettingOfAMissingOutputFolder) {
  auto delegate = makeDelegate();
  // Option 0: the default folder is made in the music folder and accepted.
  EXPECT_TRUE(delegate->validateOutputFolder());
  const auto made = defaults_->stringForKey("output folder bookmark");
  ASSERT_TRUE(made);
  EXPECT_TRUE(QString::fromStdString(*made).endsWith(QStringLiteral("/Velmora")));
  EXPECT_TRUE(QFileInfo(QString::fromStdString(*made)).isDir());
  EXPECT_TRUE(presenter_->shown.empty());

  // The folder goes (a disk unplugged): the alert asks for preferences and says where the
  // folder was; the setting stays for when the disk returns (it was removed).
  const QString away = QString::fromStdString(*made) + QStringLiteral("-unplugged");
  ASSERT_TRUE(QDir().rename(QString::fromStdString(*made), away));
  vl::log::Capture capture;
  EXPECT_FALSE(delegate->validateOutputFolder());
  ASSERT_EQ(presenter_->shown.size(), 1u);
  EXPECT_EQ(presenter_->shown[0].messageText, "Output folder not found");
  EXPECT_EQ(presenter_->shown[0].buttons, std::vector<std::string>{"Open Preferences"});
  EXPECT_NE(presenter_->shown[0].informativeText.find("could not be found at this location: '" + *made + "'"),
            std::string::npos)
      << presenter_->shown[0].informativeText;
  EXPECT_EQ(defaults_->stringForKey("output folder bookmark"), made);
  // The folder comes back: accepted as it was, without another word.
  ASSERT_TRUE(QDir().rename(away, QString::fromStdString(*made)));
  EXPECT_TRUE(delegate->validateOutputFolder());
  EXPECT_EQ(presenter_->shown.size(), 1u);
  // A folder made anew at its name (the chosen one elsewhere) is not the folder chosen: the
  // same alert says so, and the setting stays.
  ASSERT_TRUE(QDir().rename(QString::fromStdString(*made), away));
  ASSERT_TRUE(QDir().mkpath(QString::fromStdString(*made)));
  EXPECT_FALSE(delegate->validateOutputFolder());
  ASSERT_EQ(presenter_->shown.size(), 2u);
  EXPECT_EQ(presenter_->shown[1].messageText, "Output folder not found");
  EXPECT_NE(presenter_->shown[1].informativeText.find("is no longer the folder that was chosen"), std::string::npos)
      << presenter_->shown[1].informativeText;
  EXPECT_EQ(defaults_->stringForKey("output folder bookmark"), made);
  // A setting that names no folder at all is no choice worth keeping.
  defaults_->setString("output folder bookmark", "not a path");
  EXPECT_FALSE(delegate->validateOutputFolder());
  EXPECT_NE(presenter_->shown.back().informativeText.find("The output folder could not be located"), std::string::npos);
  EXPECT_FALSE(defaults_->stringForKey("output folder bookmark"));

  // The backup folder is checked only when originals are replaced.
  defaults_->setInteger("output option", 1);
  EXPECT_TRUE(delegate->validateOutputFolder());
  defaults_->setString("backup folder bookmark", (home_.path() + QStringLiteral("/gone")).toStdString());
  EXPECT_TRUE(delegate->validateBackupFolder());
  defaults_->setInteger("output option", 2);
  EXPECT_FALSE(delegate->validateBackupFolder());
  EXPECT_EQ(presenter_->shown.back().messageText, "Backup folder not found");
}

// A default folder that cannot be made is logged with the folder and the system's reason, and
// no setting is stored.
TEST_F(ShellTest, ADefaultFolderThatCannotBeMadeIsLoggedWithItsReason) {
  auto delegate = makeDelegate();
  // A file where the music folder belongs: neither default folder can be made inside it.
  const QString music = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
  ASSERT_FALSE(music.isEmpty());
  QDir().mkpath(QFileInfo(music).absolutePath());
  QFile blocker(music);
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  defaults_->setInteger("output option", 1);
  struct Case {
    bool backup;
    std::string logged;
    const char* key;
  };
  const Case cases[] = {
      {false, "Could not create default output folder '" + (music + QStringLiteral("/Velmora")).toStdString() + "' (",
       "output folder bookmark"},
      {true, "Could not create default backup folder '" + (music + QStringLiteral("/VL Backup")).toStdString() + "' (",
       "backup folder bookmark"},
  };
  for (const auto& c : cases) {
    defaults_->removeObject(c.key);
    vl::log::Capture capture;
    EXPECT_TRUE(c.backup ? delegate->validateBackupFolder() : delegate->validateOutputFolder()) << c.key;
    // The reason is the system's own ("Not a directory").
    EXPECT_TRUE(capture.contains(c.logged + std::strerror(ENOTDIR) + ")")) << c.key;
    EXPECT_FALSE(defaults_->stringForKey(c.key)) << c.key;
  }
  EXPECT_TRUE(presenter_->shown.empty());
  QFile::remove(music);
}

TEST_F(ShellTest, AMissingFolderLeadsToThePreferences) {
  auto delegate = makeDelegate();
  defaults_->setInteger("output option", 0);
  defaults_->setString("output folder bookmark", (home_.path() + QStringLiteral("/unplugged")).toStdString());
  vl::log::Capture capture;
  EXPECT_FALSE(delegate->validateOutputFolder());
  ASSERT_EQ(presenter_->shown.size(), 1u);
  EXPECT_EQ(presenter_->shown[0].buttons, std::vector<std::string>{"Open Preferences"});
  // The button keeps its word on the next turn of the main queue.
  EXPECT_NE(delegate->mainWindow()->currentPanel(), QStringLiteral("preferences"));
  vl::dispatch::mainQueue().drainUntil([&] { return delegate->mainWindow()->currentPanel() == "preferences"; },
                                       std::chrono::seconds(5));
  EXPECT_EQ(delegate->mainWindow()->currentPanel(), QStringLiteral("preferences"));
}

TEST_F(ShellTest, ShowOutputFolderOpensTheFolderOrSaysWhereItIs) {
  QStringList opened;
  bool opens = true;
  auto made = makeDelegate(true, [&](VLAppDelegate::Services& services) {
    services.openFolder = [&](const QString& folder) {
      opened << folder;
      return opens;
    };
  });
  VLAppDelegate& delegate = *made;
  const QString out = home_.path() + QStringLiteral("/Results");
  QDir().mkpath(out);
  defaults_->setString("output folder bookmark", out.toStdString());
  QAction* item = delegate.mainWindow()->action(QStringLiteral("showOutputFolder"));
  ASSERT_TRUE(item);
  const auto menuShown = [&] {
    for (QMenu* menu : delegate.mainWindow()->menuBar()->findChildren<QMenu*>())
      if (menu->actions().contains(item)) emit menu->aboutToShow();
  };

  // Results beside the inputs or in place of them: there is no output folder to show.
  for (std::int64_t option : {1, 2}) {
    defaults_->setInteger("output option", option);
    EXPECT_FALSE(delegate.canShowOutputFolder()) << option;
    menuShown();
    EXPECT_FALSE(item->isEnabled()) << option;
  }
  defaults_->setInteger("output option", 0);
  EXPECT_TRUE(delegate.canShowOutputFolder());
  menuShown();
  EXPECT_TRUE(item->isEnabled());
  item->trigger();
  EXPECT_EQ(opened, QStringList{out});
  EXPECT_TRUE(presenter_->shown.empty());

  // No file manager answers: the user is told where the results are.
  opens = false;
  vl::log::Capture capture;
  item->trigger();
  ASSERT_EQ(presenter_->shown.size(), 1u);
  EXPECT_EQ(presenter_->shown[0].messageText, "The output folder could not be opened");
  EXPECT_NE(presenter_->shown[0].informativeText.find(out.toStdString()), std::string::npos);
}

// Show Processed File asked a file manager over a session bus that was not there, and the only
// trace was a log line: nothing happened on screen.
TEST_F(ShellTest, AFileNoFileManagerShowsOpensItsFolderOrIsToldWithItsPath) {
  unsetenv("DBUS_SESSION_BUS_ADDRESS");  // and XDG_RUNTIME_DIR has no bus: no file manager to ask
  QStringList opened;
  bool opens = true;
  auto delegate = makeDelegate(true, [&](VLAppDelegate::Services& services) {
    services.openFolder = [&](const QString& folder) {
      opened << folder;
      return opens;
    };
  });
  VLMainWindow* window = delegate->mainWindow();
  const QString input = file(QStringLiteral("album/song.wav"));
  window->addPaths({input});
  const auto row = window->fileListModel()->fileAt(0);
  ASSERT_TRUE(row);
  const QString result = home_.path() + QStringLiteral("/Results/song_VL.wav");
  row->resultPath = result.toStdString();
  window->fileTable()->selectRow(0);
  QAction* item = window->action(QStringLiteral("showProcessedFile"));
  ASSERT_TRUE(item);
  const auto drain = [] { vl::dispatch::mainQueue().drainUntil([] { return false; }, std::chrono::milliseconds(50)); };

  // Its folder opens instead.
  item->trigger();
  drain();
  EXPECT_EQ(opened, QStringList{QFileInfo(result).absolutePath()});
  EXPECT_TRUE(presenter_->shown.empty());
  // Nothing opens that either: the user reads where the file is.
  opens = false;
  item->trigger();
  drain();
  ASSERT_EQ(presenter_->shown.size(), 1u);
  EXPECT_EQ(presenter_->shown[0].messageText, "The file could not be shown");
  EXPECT_NE(presenter_->shown[0].informativeText.find(result.toStdString()), std::string::npos)
      << presenter_->shown[0].informativeText;
  // Show Original File the same, with the input's path.
  window->action(QStringLiteral("showOriginalFile"))->trigger();
  drain();
  ASSERT_EQ(presenter_->shown.size(), 2u);
  EXPECT_NE(presenter_->shown[1].informativeText.find(input.toStdString()), std::string::npos);
}

TEST_F(ShellTest, QuitWhileIdleEndsAtOnceAndShutsTheHostsDownOnce) {
  auto delegate = makeDelegate();
  brv::BRVCrashMonitor::sharedMonitor().addPath("/music/a.wav");
  EXPECT_TRUE(delegate->applicationShouldTerminate());
  EXPECT_TRUE(presenter_->shown.empty());
  EXPECT_EQ(shutdowns_, 1);
  { const auto left = brv::BRVCrashMonitor::sharedMonitor().paths(); EXPECT_TRUE(!left || left->empty()); }
  EXPECT_TRUE(delegate->applicationShouldTerminate());
  EXPECT_EQ(shutdowns_, 1);
}

TEST_F(ShellTest, QuittingPurgesOldBatchLogs) {
  auto delegate = makeDelegate();
  const auto folder = vl::pipeline::BRVLogger::sharedLogger().logFolderPath();
  ASSERT_TRUE(folder);
  QDir().mkpath(QString::fromStdString(*folder));
  const QString old = QString::fromStdString(*folder) + QStringLiteral("/2026-01-01 Run 1.log");
  const QString recent = QString::fromStdString(*folder) + QStringLiteral("/2026-12-01 Run 1.log");
  for (const QString& path : {old, recent}) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("line\n");
  }
  {
    QFile f(old);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTime().addDays(-40), QFileDevice::FileModificationTime));
  }
  EXPECT_TRUE(delegate->applicationShouldTerminate());
  delegate->applicationWillTerminate();
  EXPECT_FALSE(QFile::exists(old));
  EXPECT_TRUE(QFile::exists(recent));
}

TEST_F(ShellTest, FilesFromTheCommandLineAndASecondStart) {
  auto delegate = makeDelegate();
  auto* window = delegate->mainWindow();
  EXPECT_TRUE(window->fileTable()->isMessageShown());
  delegate->openFiles({file(QStringLiteral("a.wav")), file(QStringLiteral("notes.txt"))});
  ASSERT_EQ(window->fileListModel()->rowCount(), 1);  // unsupported files are left out
  EXPECT_EQ(window->fileListModel()->index(0, 0).data().toString(), QStringLiteral("a.wav"));
  EXPECT_FALSE(window->fileListModel()->index(0, 1).data().toString().isEmpty());
  EXPECT_FALSE(window->fileTable()->isMessageShown());

  const QString socket = home_.path() + QStringLiteral("/XDG_RUNTIME_DIR/instance-test");
  ASSERT_TRUE(delegate->listen(socket));
  const QString folder = QFileInfo(file(QStringLiteral("folder/b.flac"))).path();
  ASSERT_TRUE(VLAppDelegate::passPathsToRunningInstance(socket, {folder}));
  for (int i = 0; i < 200 && window->fileListModel()->rowCount() < 2; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_EQ(window->fileListModel()->rowCount(), 2);
  EXPECT_FALSE(VLAppDelegate::passPathsToRunningInstance(home_.path() + QStringLiteral("/none"), {folder}));
}

// Under a long home path the hand-over socket's path passed 107 bytes: no socket, no log line,
// and every later start was a full instance.
TEST_F(ShellTest, AHandOverSocketPathTooLongForTheSystemMovesToAShorterPrivateFolder) {
  const std::string shortFolder = (home_.path() + QStringLiteral("/XDG_RUNTIME_DIR")).toStdString();
  EXPECT_EQ(VLAppDelegate::instanceSocketPathIn(shortFolder).toStdString(), shortFolder + "/instance");
  const std::string longFolder = shortFolder + "/" + std::string(120, 'a');
  // The shorter folder goes into the temporary folder: this test's own.
  const QString temporary = home_.path() + QStringLiteral("/t");
  ASSERT_TRUE(QDir().mkpath(temporary));
  const std::optional<std::string> savedTemporary =
      std::getenv("TMPDIR") ? std::optional<std::string>(std::getenv("TMPDIR")) : std::nullopt;
  ::setenv("TMPDIR", temporary.toLocal8Bit().constData(), 1);
  struct Restore {
    const std::optional<std::string>& saved;
    ~Restore() { saved ? ::setenv("TMPDIR", saved->c_str(), 1) : ::unsetenv("TMPDIR"); }
  } restore{savedTemporary};
  const QString socket = VLAppDelegate::instanceSocketPathIn(longFolder);
  ASSERT_FALSE(socket.isEmpty());
  EXPECT_LE(socket.toLocal8Bit().size(), 107);
  EXPECT_TRUE(socket.startsWith(temporary)) << socket.toStdString();
  EXPECT_EQ(VLAppDelegate::instanceSocketPathIn(longFolder), socket) << "every start finds the same one";
  struct stat st {};
  ASSERT_EQ(::lstat(QFileInfo(socket).path().toLocal8Bit().constData(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_uid, ::geteuid());
  EXPECT_EQ(st.st_mode & 0077, 0u);
  // It works: a second start hands its files over through it.
  auto delegate = makeDelegate();
  ASSERT_TRUE(delegate->listen(socket));
  ASSERT_TRUE(VLAppDelegate::passPathsToRunningInstance(socket, {file(QStringLiteral("far.wav"))}));
  auto* window = delegate->mainWindow();
  for (int i = 0; i < 200 && window->fileListModel()->rowCount() < 1; ++i)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_EQ(window->fileListModel()->rowCount(), 1);
}

// Files handed over by a second start land in the list, and the list is what the window shows,
// whichever panel was open.
TEST_F(ShellTest, AHandOverSwitchesToTheFileList) {
  auto delegate = makeDelegate();
  auto* window = delegate->mainWindow();
  const QString socket = home_.path() + QStringLiteral("/XDG_RUNTIME_DIR/instance-handover");
  ASSERT_TRUE(delegate->listen(socket));
  for (auto show : {&VLMainWindow::showTemplatePanel, &VLMainWindow::showPreferencesPanel}) {
    (window->*show)();
    ASSERT_NE(window->currentPanel(), QStringLiteral("files"));
    const int before = window->fileListModel()->rowCount();
    ASSERT_TRUE(VLAppDelegate::passPathsToRunningInstance(socket, {file(QStringLiteral("handed %1.wav").arg(before))}));
    for (int i = 0; i < 200 && window->fileListModel()->rowCount() == before; ++i)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(window->fileListModel()->rowCount(), before + 1);
    EXPECT_EQ(window->currentPanel(), QStringLiteral("files"));
    EXPECT_TRUE(window->fileTableVisible());
  }
}

// The first window used to open in the screen's top-left corner.
TEST_F(ShellTest, TheFirstWindowOpensInTheMiddleOfTheScreen) {
  auto delegate = makeDelegate();
  ASSERT_TRUE(delegate->applicationDidFinishLaunching());
  QCoreApplication::processEvents();
  const QScreen* screen = delegate->mainWindow()->screen();
  ASSERT_NE(screen, nullptr);
  const QPoint middle = screen->availableGeometry().center();
  const QPoint window = delegate->mainWindow()->frameGeometry().center();
  EXPECT_LE(std::abs(window.x() - middle.x()), 2) << window.x() << " " << middle.x();
  EXPECT_LE(std::abs(window.y() - middle.y()), 2) << window.y() << " " << middle.y();
}

// The window comes back where the user left it, at the size it had.
TEST_F(ShellTest, TheWindowKeepsItsSizeAndPlaceFromOneRunToTheNext) {
  const QRect left(QPoint(40, 30), QSize(1010, 640));
  {
    auto delegate = makeDelegate();
    ASSERT_TRUE(delegate->applicationDidFinishLaunching());
    delegate->mainWindow()->setGeometry(left);
    QCoreApplication::processEvents();
    EXPECT_TRUE(delegate->applicationShouldTerminate());
    delegate->applicationWillTerminate();
  }
  ASSERT_TRUE(defaults_->stringForKey(VLAppDelegate::kWindowGeometryKey));
  auto again = makeDelegate();
  EXPECT_NE(again->mainWindow()->size(), left.size());  // a new window starts at the default
  ASSERT_TRUE(again->applicationDidFinishLaunching());
  QCoreApplication::processEvents();
  EXPECT_EQ(again->mainWindow()->size(), left.size());
  EXPECT_EQ(again->mainWindow()->geometry().topLeft(), left.topLeft());
}

// At its smallest the window still shows at least five rows of the list, with the audio view
// shown or hidden.
TEST_F(ShellTest, AtTheMinimumSizeTheListShowsFiveRows) {
  auto delegate = makeDelegate();
  auto* window = delegate->mainWindow();
  ASSERT_TRUE(delegate->applicationDidFinishLaunching());
  QStringList paths;
  for (int i = 0; i < 12; ++i) paths << file(QStringLiteral("row %1.wav").arg(i));
  delegate->openFiles(paths);
  window->showFilesPanel();
  window->resize(window->minimumSize());
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  ASSERT_EQ(window->size(), window->minimumSize());
  auto* table = window->fileTable();
  const int row = table->rowHeight(0);
  ASSERT_GT(row, 0);
  std::printf("minimum %dx%d: list viewport %d px, row %d px, audio view %s\n", window->width(), window->height(),
              table->viewport()->height(), row, window->splitView()->showsInfoView() ? "shown" : "hidden");
  EXPECT_GE(table->viewport()->height() / row, 5);
}

TEST_F(ShellTest, DropsTakeFileURLsAndRowsDragOutAsTheirResultFiles) {
  auto delegate = makeDelegate();
  auto* model = delegate->mainWindow()->fileListModel();
  QMimeData drop;
  drop.setUrls({QUrl::fromLocalFile(file(QStringLiteral("c.aiff"))), QUrl(QStringLiteral("https://example.org/d.wav"))});
  EXPECT_TRUE(model->dropMimeData(&drop, Qt::CopyAction, -1, -1, {}));
  ASSERT_EQ(model->rowCount(), 1);
  // Before processing there is no result file: no drag starts.
  EXPECT_EQ(model->mimeData({model->index(0, 0)}), nullptr);
  // A result on disk is dragged as a file; a result that was deleted is not.
  const QString result = file(QStringLiteral("out/c.aiff"));
  model->fileAt(0)->resultPath = result.toStdString();
  std::unique_ptr<QMimeData> out(model->mimeData({model->index(0, 0), model->index(0, 1)}));
  ASSERT_TRUE(out);
  ASSERT_EQ(out->urls().size(), 1);
  EXPECT_EQ(out->urls()[0].toLocalFile(), result);
  QFile::remove(result);
  EXPECT_EQ(model->mimeData({model->index(0, 0)}), nullptr);
  // The input dropped again is not listed twice.
  EXPECT_TRUE(model->dropMimeData(&drop, Qt::CopyAction, -1, -1, {}));
  EXPECT_EQ(model->rowCount(), 1);
  // While the interaction lock holds, drops are refused.
  model->isInteractionDisabled = [] { return true; };
  EXPECT_FALSE(model->canDropMimeData(&drop, Qt::CopyAction, -1, -1, {}));
}

// A dropped file whose name is not UTF-8 (Latin-1 "café.aiff") was listed under a name that
// named no file, and its result could not be dragged out: URLs were read and made as text.
TEST_F(ShellTest, DroppedAndDraggedFileNamesThatAreNotUtf8KeepTheirBytes) {
  auto delegate = makeDelegate();
  auto* model = delegate->mainWindow()->fileListModel();
  const std::string folder = QFileInfo(file(QStringLiteral("c.aiff"))).path().toStdString();
  const std::string input = folder + "/caf\xE9.aiff", result = folder + "/caf\xE9 out.aiff";
  for (const std::string& name : {input, result}) {
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  struct Remove {
    std::vector<std::string> files;
    ~Remove() {
      for (const auto& f : files) ::unlink(f.c_str());
    }
  } remove{{input, result}};
  // As a file manager offers it: the URI list with the name's bytes percent-encoded.
  QMimeData drop;
  drop.setData(QStringLiteral("text/uri-list"), "file://" + QByteArray::fromStdString(folder).toPercentEncoding("/") +
                                                   "/caf%E9.aiff\r\n");
  ASSERT_TRUE(model->dropMimeData(&drop, Qt::CopyAction, -1, -1, {}));
  ASSERT_EQ(model->rowCount(), 1);
  EXPECT_EQ(model->fileAt(0)->path(), input);
  model->fileAt(0)->resultPath = result;
  std::unique_ptr<QMimeData> out(model->mimeData({model->index(0, 0)}));
  ASSERT_TRUE(out) << "a result on disk is dragged out";
  EXPECT_TRUE(out->data(QStringLiteral("text/uri-list")).contains("/caf%E9%20out.aiff"))
      << out->data(QStringLiteral("text/uri-list")).toStdString();
}

TEST_F(ShellTest, MenuShortcutsAndRemovingRows) {
  auto delegate = makeDelegate();
  auto* window = delegate->mainWindow();
  struct Case {
    const char* action;
    QKeySequence key;
  } cases[] = {
      {"addFiles", QKeySequence(QKeySequence::Open)},
      {"addFolder", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O)},
      {"quit", QKeySequence(Qt::CTRL | Qt::Key_Q)},
      {"remove", QKeySequence(Qt::Key_Delete)},
      {"start", QKeySequence(Qt::Key_Return)},
  };
  for (const auto& c : cases) {
    QAction* action = window->action(QString::fromLatin1(c.action));
    ASSERT_TRUE(action) << c.action;
    EXPECT_TRUE(action->shortcuts().contains(c.key)) << c.action;
  }
  EXPECT_TRUE(window->action(QStringLiteral("remove"))->shortcuts().contains(QKeySequence(Qt::Key_Backspace)));

  window->choosePaths = [this](bool) { return QStringList{file(QStringLiteral("x.mp3")), file(QStringLiteral("y.wav"))}; };
  window->action(QStringLiteral("addFiles"))->trigger();
  ASSERT_EQ(window->fileListModel()->rowCount(), 2);
  window->fileTable()->selectRow(0);
  window->action(QStringLiteral("remove"))->trigger();
  ASSERT_EQ(window->fileListModel()->rowCount(), 1);
  EXPECT_EQ(window->fileListModel()->index(0, 0).data().toString(), QStringLiteral("y.wav"));
}

TEST_F(ShellTest, TabReachesEveryControl) {
  auto delegate = makeDelegate();
  auto* window = delegate->mainWindow();
  window->addPaths({file(QStringLiteral("t.wav"))});
  window->show();
  QWidget* start = window->fileTable();
  std::set<QWidget*> reached;
  QWidget* w = start;
  for (int i = 0; i < 20; ++i) {
    reached.insert(w);
    w = w->nextInFocusChain();
    while (w != start && !(w->focusPolicy() & Qt::TabFocus && w->isVisibleTo(window))) w = w->nextInFocusChain();
    if (w == start) break;
  }
  for (QWidget* control : {static_cast<QWidget*>(window->fileTable()), static_cast<QWidget*>(window->templateChooser()),
                           static_cast<QWidget*>(window->startButton())})
    EXPECT_TRUE(reached.count(control)) << control->objectName().toStdString();
  EXPECT_GE(reached.size(), 5u);  // the list, both add buttons, the template chooser, start
}

TEST_F(ShellTest, TheDelegateObservesTheAchievementNotificationsWhileItLives) {
  auto& center = vl::pipeline::NotificationCenter::defaultCenter();
  for (const char* name : {BRVCheckpointWasPassedNotification, BRVVelmoraAchievementPassedNotification}) {
    const std::size_t before = center.observerCount(name);
    auto delegate = makeDelegate();
    EXPECT_EQ(center.observerCount(name), before + 1) << name;
    center.post(name);
    delegate.reset();
    EXPECT_EQ(center.observerCount(name), before) << name;
    center.post(name);  // nobody left behind to call
  }
}

TEST_F(ShellTest, CheckForUpdatesSitsBelowTheAboutItemAndWaitsForARunningCheck) {
  auto delegate = makeDelegate();
  auto* window = delegate->mainWindow();
  QAction* update = window->action(QStringLiteral("checkForUpdates"));
  QAction* about = window->action(QStringLiteral("showAboutBox"));
  ASSERT_TRUE(update && about);
  QMenu* help = nullptr;
  for (QObject* owner : update->associatedObjects())
    if (auto* menu = qobject_cast<QMenu*>(owner)) help = menu;
  ASSERT_TRUE(help);
  EXPECT_EQ(help->actions().indexOf(update), help->actions().indexOf(about) + 1);
  EXPECT_EQ(update->text(), QStringLiteral("Check for Updates..."));
  EXPECT_TRUE(update->isEnabled());

  int checks = 0;
  bool checking = false;
  window->checkForUpdates = [&] {
    ++checks;
    checking = true;
  };
  window->isUpdateInProgress = [&] { return checking; };
  update->trigger();
  EXPECT_EQ(checks, 1);
  EXPECT_EQ(update->text(), QStringLiteral("Update Checking in Progress"));
  EXPECT_FALSE(update->isEnabled());
  checking = false;
  emit help->aboutToShow();
  EXPECT_EQ(update->text(), QStringLiteral("Check for Updates..."));
  EXPECT_TRUE(update->isEnabled());
  window->checkForUpdates = nullptr;
  window->isUpdateInProgress = nullptr;
}

}  // namespace
}  // namespace vl::ui
