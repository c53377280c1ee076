// The shell driving a real batch processor with stand-in enhancers.
#include "FolderRemovedAtExit.h"
#include "UiTestSupport.h"
#include "batch/BatchTestSupport.h"

#include <vlui/AppDelegate.h>
#include <vlui/Checkpoints.h>
#include <vlui/PanelControllers.h>
#include <vlui/Preferences.h>
#include <vlui/TemplateEditor.h>
#include <vlui/MainWindow.h>
#include <vlui/FileList.h>
#include <vlui/ProcessFilesPane.h>
#include <vlui/WaveformView.h>

#include <brvtoolkit/CrashMonitor.h>
#include <brvtoolkit/Desktop.h>
#include <vlpipeline/FileItem.h>
#include <vlpipeline/Processor.h>
#include <vlpipeline/UserDefaults.h>

#include <vlplatform/Bundle.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>

#include <thread>

#include <atomic>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QMimeData>
#include <QComboBox>
#include <QApplication>
#include <QTest>
#include <QUrl>
#include <QDropEvent>
#include <vlplatform/Log.h>

#include <set>

namespace vl::ui {
namespace {

using namespace vl::pipeline;
using namespace vl::pipeline::testing;

struct AnsweringPresenter : brv::AlertPresenter {
  int answer = 0;
  std::vector<std::string> messages;
  std::vector<brv::Alert> alerts;
  // Answers in place of `answer` when set (while the alert stands, as a dialog would).
  std::function<int(const brv::Alert&)> respond;
  int runModal(const brv::Alert& alert) override {
    messages.push_back(alert.messageText);
    alerts.push_back(alert);
    return respond ? respond(alert) : answer;
  }
};

class ShellBatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(home_.isValid());
    test::removeAtExit(home_);
    // The folders exist and are private, as a session's are: a runtime folder that cannot be used
    // sends the delegate's temporary files to the machine's shared per-user folder, which its quit
    // then removes under every other test process of this user.
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"}) {
      const QString folder = home_.path() + u'/' + QString::fromLatin1(name);
      ASSERT_TRUE(QDir().mkpath(folder));
      QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
      setenv(name, folder.toLocal8Bit().constData(), 1);
    }
    test::application();
    defaults_ = std::make_shared<UserDefaults>((home_.path() + QStringLiteral("/defaults.conf")).toStdString());
    UserDefaults::setStandard(defaults_);
    defaults_->setInteger("output option", 1);  // results next to the inputs
    defaults_->setInteger("maximum parallel tasks", 8);
    setFileItemServices(tags_);
    FakeEnhancer::Script script;
    script.holdInPassTwo = true;
    setDefaultEnhancerFactory(fakeEnhancers(script, shared_));
    presenter_ = std::make_shared<AnsweringPresenter>();
    makeDelegate();
  }
  // The processor takes the enhancer factory that is set when it is made.
  void makeDelegate() {
    delegate_.reset();
    VLAppDelegate::Services services;
    services.defaults = defaults_;
    services.presenter = presenter_;
    services.applicationVersion = QStringLiteral("2.0");
    services.showAgreement = [] { return true; };
    services.checkpointTracker = tracker_.get();
    // Quitting reaches the bridge bundle's host shutdown: a bundle that counts its calls.
    services.shutdownHosts = [this] {
      ++shutdowns_;
      if (atShutdown_) atShutdown_();
      EXPECT_TRUE(VLAppDelegate::shutdownQuarrionHosts(COUNTING_BRIDGE));
    };
    delegate_ = std::make_unique<VLAppDelegate>(services);
  }

  void makeDelegateWithFailingEnhancers() {
    FakeEnhancer::Script script;
    script.fails = true;
    setDefaultEnhancerFactory(fakeEnhancers(script, shared_));
    makeDelegate();
  }

  static int bridgeShutdowns() {
    const auto bridge = vl::bundle::Bundle::open(COUNTING_BRIDGE);
    auto* count = bridge ? bridge->function<int()>("CountingBridgeShutdowns") : nullptr;
    return count ? count() : -1;
  }
  void TearDown() override {
    shared_->release();
    drainUntil([this] { return !delegate_->processor().isProcessing(); });
    delegate_.reset();
    tracker_.reset();
    setDefaultEnhancerFactory(nullptr);
    setFileItemServices(nullptr);
  }

  QStringList songs(int count) {
    QStringList paths;
    QDir().mkpath(home_.path() + QStringLiteral("/music"));
    for (int i = 1; i <= count; ++i) {
      paths << home_.path() + QStringLiteral("/music/Song %1.wav").arg(i);
      QFile f(paths.back());
      EXPECT_TRUE(f.open(QIODevice::WriteOnly));
      f.write("original audio");
    }
    return paths;
  }
  int held() {
    std::lock_guard lock(shared_->mutex);
    return shared_->held;
  }
  QString status(int row) { return delegate_->mainWindow()->fileListModel()->index(row, 1).data().toString(); }

  QTemporaryDir home_;
  // The record of finished files, in the test's own folder (none: the shared one).
  std::unique_ptr<BRVVelmoraCheckpointTracker> tracker_;
  std::shared_ptr<UserDefaults> defaults_;
  std::shared_ptr<MemoryTagServices> tags_ = std::make_shared<MemoryTagServices>();
  std::shared_ptr<FakeEnhancer::Shared> shared_ = std::make_shared<FakeEnhancer::Shared>();
  std::shared_ptr<AnsweringPresenter> presenter_;
  std::unique_ptr<VLAppDelegate> delegate_;
  int shutdowns_ = 0;
  std::function<void()> atShutdown_;
};

TEST_F(ShellBatchTest, StartRunsTheBatchToFinishedAndDeleteCancelsExactlyTheSelection) {
  auto* window = delegate_->mainWindow();
  delegate_->openFiles(songs(3));
  ASSERT_EQ(window->fileListModel()->rowCount(), 3);
  ASSERT_TRUE(window->startButton()->isEnabled());
  window->action(QStringLiteral("start"))->trigger();
  ASSERT_TRUE(drainUntil([this] { return held() == 3; }));
  EXPECT_TRUE(delegate_->processor().isProcessing());

  window->fileTable()->selectRow(1);
  const auto removed = window->fileListModel()->fileAt(1);
  window->action(QStringLiteral("remove"))->trigger();
  ASSERT_EQ(window->fileListModel()->rowCount(), 2);
  ASSERT_TRUE(drainUntil([this] { return delegate_->processor().tasks().size() == 2; }));
  EXPECT_EQ(removed->status(), VLFile::ReadyToProcess);
  shared_->release();
  ASSERT_TRUE(drainUntil([this] { return !delegate_->processor().isProcessing(); }));
  EXPECT_EQ(status(0), QStringLiteral("Finished"));
  EXPECT_EQ(status(1), QStringLiteral("Finished"));
  EXPECT_EQ(shared_->runs, 3);
  EXPECT_TRUE(QFile::exists(home_.path() + QStringLiteral("/music/Song 1_VL.mp3")));
  EXPECT_FALSE(QFile::exists(home_.path() + QStringLiteral("/music/Song 2_VL.mp3")));
}

TEST_F(ShellBatchTest, QuitWhileBusyAsksAndCancelKeepsEverything) {
  delegate_->openFiles(songs(2));
  delegate_->mainWindow()->startOrCancel();
  ASSERT_TRUE(drainUntil([this] { return held() == 2; }));
  const auto before = brv::BRVCrashMonitor::sharedMonitor().paths();
  ASSERT_TRUE(before && before->size() == 2);

  const int bridgeBefore = bridgeShutdowns();
  ASSERT_GE(bridgeBefore, 0);
  presenter_->answer = 1;  // Cancel
  EXPECT_FALSE(delegate_->applicationShouldTerminate());
  ASSERT_EQ(presenter_->messages, std::vector<std::string>{"Velmora is still processing"});
  // A question, with Cancel the button Return presses: quitting by accident loses the batch.
  EXPECT_EQ(presenter_->alerts[0].style, brv::Alert::Style::Question);
  EXPECT_EQ(presenter_->alerts[0].buttons.at(std::size_t(presenter_->alerts[0].defaultButton)), "Cancel");
  EXPECT_EQ(brv::BRVCrashMonitor::sharedMonitor().paths(), before);
  EXPECT_TRUE(delegate_->processor().isProcessing());
  EXPECT_EQ(shutdowns_, 0);

  presenter_->answer = 0;  // Quit
  EXPECT_TRUE(delegate_->applicationShouldTerminate());
  EXPECT_EQ(shutdowns_, 1);
  EXPECT_EQ(bridgeShutdowns(), bridgeBefore + 1);
  EXPECT_TRUE(delegate_->applicationShouldTerminate());  // asked again: no second shutdown
  EXPECT_EQ(bridgeShutdowns(), bridgeBefore + 1);
  EXPECT_FALSE(VLAppDelegate::shutdownQuarrionHosts("/nonexistent/Bridgeling.component"));
  const auto after = brv::BRVCrashMonitor::sharedMonitor().paths();
  EXPECT_TRUE(!after || after->empty());
  // The cancelled tasks end while the loop still runs.
  delegate_->applicationWillTerminate();
  EXPECT_FALSE(delegate_->processor().isProcessing());
  EXPECT_TRUE(delegate_->processor().tasks().empty());
}

// The quit question stayed up saying "Velmora is still processing" after the batch had ended
// behind it. The question is withdrawn once the batch ends, and the quit it was asked for goes on.
TEST_F(ShellBatchTest, TheQuitQuestionGoesWhenTheBatchEndsBehindItAndTheQuitGoesAhead) {
  delegate_->openFiles(songs(2));
  delegate_->mainWindow()->startOrCancel();
  ASSERT_TRUE(drainUntil([this] { return held() == 2; }));
  bool standsWhileRunning = false, withdrawnAfter = false;
  presenter_->respond = [&](const brv::Alert& alert) {
    if (!alert.stillAsked) return 1;  // a question nothing withdraws: Cancel
    standsWhileRunning = alert.stillAsked();
    // The batch ends behind the question.
    shared_->release();
    withdrawnAfter = drainUntil([&] { return !alert.stillAsked(); });
    return withdrawnAfter ? brv::Alert::kWithdrawn : 1;
  };
  EXPECT_TRUE(delegate_->applicationShouldTerminate());
  EXPECT_TRUE(standsWhileRunning);
  EXPECT_TRUE(withdrawnAfter) << "the question still stood after the batch had ended";
  EXPECT_EQ(presenter_->messages, std::vector<std::string>{"Velmora is still processing"});
  EXPECT_EQ(status(0), QStringLiteral("Finished"));
  EXPECT_EQ(shutdowns_, 1);
  delegate_->applicationWillTerminate();
}

// Quitting during pass two used to close the engine's plug-ins under running tasks, which then
// set parameters on closed hosts ("could not set Quarrion parameter" once per parameter).
TEST_F(ShellBatchTest, QuitWhileProcessingEndsEveryTaskBeforeTheEngineHostsShutDown) {
  const QStringList paths = songs(3);
  delegate_->openFiles(paths);
  delegate_->mainWindow()->startOrCancel();
  ASSERT_TRUE(drainUntil([this] { return held() == 3; }));
  int runningAtShutdown = -1;
  std::size_t tasksAtShutdown = 99;
  atShutdown_ = [&] {
    std::lock_guard lock(shared_->mutex);
    runningAtShutdown = shared_->running;
    tasksAtShutdown = delegate_->processor().tasks().size();
  };
  presenter_->answer = 0;  // Quit
  EXPECT_TRUE(delegate_->applicationShouldTerminate());
  EXPECT_EQ(runningAtShutdown, 0);
  EXPECT_EQ(tasksAtShutdown, 0u);
  // Cancelled, not failed, and nothing written beside the originals.
  for (int row = 0; row < 3; ++row) EXPECT_EQ(status(row), QStringLiteral("Ready to Process")) << row;
  EXPECT_EQ(QDir(home_.path() + QStringLiteral("/music")).entryList(QDir::Files).size(), 3);
}

// A signal that came before the batch had started (a Return still queued behind it) let the batch
// start after the quit had closed the engine hosts: its task set parameters on closed plug-ins,
// ran on into the end of the process and left its file on the crash list.
TEST_F(ShellBatchTest, NoBatchStartsOnceTheApplicationIsQuitting) {
  auto* window = delegate_->mainWindow();
  delegate_->openFiles(songs(2));
  delegate_->terminateForSignal(SIGTERM);
  EXPECT_EQ(shutdowns_, 1);
  window->action(QStringLiteral("start"))->trigger();
  window->startOrCancel();
  for (int i = 0; i < 50; ++i) vl::dispatch::mainQueue().drain();
  EXPECT_FALSE(delegate_->processor().isProcessing());
  EXPECT_TRUE(delegate_->processor().tasks().empty());
  EXPECT_EQ(shared_->runs, 0);
  const auto listed = brv::BRVCrashMonitor::sharedMonitor().paths();
  EXPECT_TRUE(!listed || listed->empty());
  for (int row = 0; row < 2; ++row) EXPECT_EQ(status(row), QStringLiteral("Ready to Process")) << row;
}

// A loop that ended without the quit's own path waited 30 s for a batch nobody had cancelled,
// then ended the process under its running tasks.
TEST_F(ShellBatchTest, TheEndCancelsABatchStillRunningInsteadOfWaitingForIt) {
  delegate_->openFiles(songs(2));
  delegate_->mainWindow()->startOrCancel();
  ASSERT_TRUE(drainUntil([this] { return held() == 2; }));
  // The loop ended without the quit's question (the session's end took the window first).
  delegate_->applicationWillTerminate();
  EXPECT_FALSE(delegate_->processor().isProcessing());
  EXPECT_TRUE(delegate_->processor().tasks().empty());
  for (int row = 0; row < 2; ++row) EXPECT_EQ(status(row), QStringLiteral("Ready to Process")) << row;
  const auto listed = brv::BRVCrashMonitor::sharedMonitor().paths();
  EXPECT_TRUE(!listed || listed->empty());
}

// A missing or read-only output folder made every file fail in turn as "Error: 2"; the user is now
// told in the window when the batch would start, and no file is touched.
TEST_F(ShellBatchTest, AnUnusableOutputFolderIsToldInTheWindowBeforeAnyFileStarts) {
  defaults_->setInteger("output option", 0);
  defaults_->setString("output folder bookmark", (home_.path() + QStringLiteral("/gone")).toStdString());
  delegate_->openFiles(songs(2));
  delegate_->mainWindow()->startOrCancel();
  ASSERT_TRUE(drainUntil([this] { return !presenter_->messages.empty(); }));
  EXPECT_EQ(presenter_->messages, std::vector<std::string>{"The output folder cannot be used"});
  EXPECT_FALSE(delegate_->processor().isProcessing());
  EXPECT_EQ(held(), 0);
  for (int row = 0; row < 2; ++row) EXPECT_EQ(status(row), QStringLiteral("Ready to Process")) << row;
}

// A failed row says what went wrong; its tooltip keeps the code and the log line.
TEST_F(ShellBatchTest, AFailedRowSaysWhatWentWrongAndItsTooltipKeepsTheCode) {
  makeDelegateWithFailingEnhancers();
  const QString song = songs(1).front();
  {
    QFile f(song);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));  // an empty file
  }
  delegate_->openFiles({song});
  delegate_->mainWindow()->startOrCancel();
  ASSERT_TRUE(drainUntil([this] { return !delegate_->processor().isProcessing() && status(0) != QStringLiteral("Ready to Process") && status(0) != QStringLiteral("Analyzing File"); }));
  EXPECT_EQ(status(0), QStringLiteral("Empty file"));
  const QString tip = delegate_->mainWindow()->fileListModel()->index(0, 1).data(Qt::ToolTipRole).toString();
  EXPECT_TRUE(tip.startsWith(song)) << tip.toStdString();
  EXPECT_TRUE(tip.contains(QStringLiteral("Error 2: Empty file"))) << tip.toStdString();
}

// A finished file reaches the lifetime totals through the batch's "incrementProcessedFileTotals";
// failed ones do not count.
TEST_F(ShellBatchTest, FinishedFilesReachTheLifetimeTotals) {
  FakeEnhancer::Script script;
  script.processedBeforeSuffix = "3.wav";
  script.measure = [](VLProcessingInfo& info) {
    info.inputVolume = -14.5f;
    info.outputVolume = -10.0f;
    info.fixedPeaks = 3;
  };
  setDefaultEnhancerFactory(fakeEnhancers(script, shared_));
  makeDelegate();
  auto* window = delegate_->mainWindow();
  EXPECT_EQ(VLProcessAudioFilesViewController::processedSongsTotal(), 0);
  // An open popover follows the batch's announcements.
  auto* pane = window->processFilesPane();
  pane->showPopoverSummary(pane->processedSongsSummaryGauge());
  ASSERT_TRUE(pane->popoverController());
  EXPECT_EQ(pane->popoverController()->summaryText()->text(),
            "Use the ADD FILES or ADD FOLDERS buttons to begin using Velmora.");

  delegate_->openFiles(songs(3));
  // The first file's waveforms show; its processing ends with a result for the right-hand view.
  window->fileTable()->selectRow(0);
  delegate_->processor().updateWaveformController(nullptr);
  const auto shown = window->fileListModel()->fileAt(0);
  ASSERT_TRUE(pane->waveformController()->file());
  EXPECT_TRUE(pane->waveformController()->file()->resultPath.isEmpty());
  window->startOrCancel();
  ASSERT_TRUE(drainUntil([this] { return !delegate_->processor().isProcessing(); }));
  ASSERT_FALSE(shown->resultPath.empty());
  ASSERT_TRUE(pane->waveformController()->file());
  EXPECT_EQ(pane->waveformController()->file()->resultPath, QString::fromStdString(shown->resultPath));
  ASSERT_TRUE(pane->popoverController());
  EXPECT_TRUE(pane->popoverController()->summaryText()->text().startsWith("Velmora has processed 2 audio files since "))
      << pane->popoverController()->summaryText()->text().toStdString();
  EXPECT_EQ(pane->processedSongsSummaryGauge()->gaugeValueString(), "2");
  EXPECT_EQ(status(2), QStringLiteral("Already Processed"));
  EXPECT_EQ(defaults_->integerForKey("total files processed"), 2);
  EXPECT_EQ(defaults_->integerForKey("total decibel adjustment"), 10);  // 4.5 rounds to 5, twice
  EXPECT_EQ(defaults_->integerForKey("total peaks clipped"), 6);
  EXPECT_TRUE(defaults_->stringForKey("date first file processed"));
  EXPECT_EQ(VLProcessAudioFilesViewController::decibelTotal(), 10);

  window->processFilesPane()->resetGauges();
  EXPECT_EQ(defaults_->integerForKey("total files processed"), 0);
  EXPECT_FALSE(defaults_->stringForKey("date first file processed"));
}

TEST_F(ShellBatchTest, FinishedFilesPassCheckpointsThatThePreferencesShowAndReset) {
  BRVCheckpointTracker::Environment environment;
  environment.folder = (home_.path() + QStringLiteral("/checkpoints")).toStdString();
  environment.followApplication = false;
  tracker_ = std::make_unique<BRVVelmoraCheckpointTracker>(environment);
  FakeEnhancer::Script script;
  script.measure = [](VLProcessingInfo& info) {
    info.inputVolume = -14.0f;
    info.outputVolume = -10.0f;
    info.fixedPeaks = 3;
  };
  setDefaultEnhancerFactory(fakeEnhancers(script, shared_));
  makeDelegate();
  auto* window = delegate_->mainWindow();
  window->showPreferencesPanel();
  auto& preferences = VLPanelControllers::of(*window)->preferencesController();
  ASSERT_TRUE(preferences.checkpointSummaryTextView());
  // The pane shows the text for users, not the summary's "(last achievement 0)" line.
  const QString empty = QString::fromStdString(tracker_->achievementsText());
  ASSERT_FALSE(empty.isEmpty());
  EXPECT_EQ(preferences.checkpointSummaryTextView()->toPlainText(), empty);
  EXPECT_FALSE(empty.contains(QStringLiteral("last achievement")));

  delegate_->openFiles(songs(2));
  window->startOrCancel();
  ASSERT_TRUE(drainUntil([this] { return !delegate_->processor().isProcessing(); }));
  EXPECT_EQ(tracker_->numberOfAnalyzedFiles(), 2u);
  EXPECT_EQ(tracker_->numberOfFixedClippedPeaks(), 6u);
  EXPECT_EQ(tracker_->numberOfDecibelsAdjusted(), 8u);
  const auto passed = tracker_->allCheckpointsWithName(BRVCheckpointFileAnalyzed);
  ASSERT_TRUE(passed && passed->size() == 2u);
  std::set<std::string> names;
  for (const auto& checkpoint : *passed) {
    ASSERT_TRUE(checkpoint->userInfo());
    names.insert(std::get<std::string>(checkpoint->userInfo()->at(BRVCheckpointFilePathKey)));
    EXPECT_EQ(std::get<std::int64_t>(checkpoint->userInfo()->at(BRVCheckpointNumberOfFixedClippedPeaksKey)), 3);
  }
  EXPECT_EQ(names, (std::set<std::string>{"Song 1.wav", "Song 2.wav"}));
  // The open pane followed the record without being asked.
  const QString after = preferences.checkpointSummaryTextView()->toPlainText();
  EXPECT_NE(after, empty);
  EXPECT_EQ(after, QString::fromStdString(tracker_->achievementsText()));

  preferences.resetCheckpoints();
  EXPECT_EQ(tracker_->numberOfAnalyzedFiles(), 0u);
  EXPECT_EQ(preferences.checkpointSummaryTextView()->toPlainText(), empty);
}

TEST_F(ShellBatchTest, TheTemplateTabRefusesEditsWhileTheBatchRuns) {
  auto* window = delegate_->mainWindow();
  window->showTemplatePanel();
  auto& templates = VLPanelControllers::of(*window)->templateTabController();
  ASSERT_TRUE(templates.canEditTemplates());
  delegate_->openFiles(songs(2));
  window->startOrCancel();
  ASSERT_TRUE(drainUntil([this] { return held() == 2; }));
  EXPECT_FALSE(templates.canEditTemplates());
  shared_->release();
  ASSERT_TRUE(drainUntil([this] { return !delegate_->processor().isProcessing(); }));
  EXPECT_TRUE(templates.canEditTemplates());
  EXPECT_EQ(status(0), QStringLiteral("Finished"));
}

TEST_F(ShellBatchTest, AResumedBatchCountsOnFromWhereItStopped) {
  defaults_->setInteger("maximum parallel tasks", 1);
  // The second file waits in its second pass until the test lets it go.
  auto gate = std::make_shared<std::atomic<bool>>(false);
  FakeEnhancer::Script script;
  script.stage = [gate](const std::string& stage, const std::string& path) {
    if (stage == "pass two" && path.find("Song 2") != std::string::npos)
      while (!*gate) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  setDefaultEnhancerFactory(fakeEnhancers(script, shared_));
  makeDelegate();
  auto* window = delegate_->mainWindow();
  auto* label = window->processFilesPane()->batchProgressLabel();
  double now = 1000;
  window->batchClock = [&now] { return now; };
  delegate_->openFiles(songs(3));
  window->action(QStringLiteral("start"))->trigger();
  ASSERT_TRUE(drainUntil([&] { return status(0) == QStringLiteral("Finished") && status(1) != QStringLiteral("Ready to Process"); }));
  now += 60;
  window->startOrCancel();  // cancel while the second file runs
  *gate = true;
  ASSERT_TRUE(drainUntil([this] { return !delegate_->processor().isProcessing(); }));
  EXPECT_EQ(label->text(), QStringLiteral("Stopped after 1 of 3 files"));

  // Resume: the line counts on, it does not start again at "0 of 2".
  *gate = false;
  window->startOrCancel();
  ASSERT_TRUE(drainUntil([&] { return status(1) != QStringLiteral("Ready to Process"); }));
  EXPECT_TRUE(label->text().startsWith(QStringLiteral("1 of 3 files done"))) << label->text().toStdString();
  now += 60;
  *gate = true;
  ASSERT_TRUE(drainUntil([this] { return !delegate_->processor().isProcessing(); }));
  EXPECT_EQ(label->text(), QStringLiteral("Done: 3 files in 2 min"));
}

TEST_F(ShellBatchTest, TheWindowCountsTheBatchFromStartToEnd) {
  auto* window = delegate_->mainWindow();
  auto* label = window->processFilesPane()->batchProgressLabel();
  double now = 1000;
  window->batchClock = [&now] { return now; };
  EXPECT_TRUE(label->text().isEmpty());
  delegate_->openFiles(songs(3));
  window->action(QStringLiteral("start"))->trigger();
  ASSERT_TRUE(drainUntil([this] {
    const auto& files = delegate_->processor().files();
    return held() == 3 && std::all_of(files.begin(), files.end(), [](const auto& f) { return f->status() == VLFile::Adjusting; });
  }));
  EXPECT_EQ(label->text(), QStringLiteral("0 of 3 files done"));
  // One bar for the batch: the three files' own parts, no more.
  const auto fraction = window->processFilesPane()->batchBarFraction();
  ASSERT_TRUE(fraction);
  EXPECT_GE(*fraction, 0.2);
  EXPECT_LE(*fraction, 0.8);
  // The bars under the statuses show each file's own part, not a full bar.
  for (int row = 0; row < 3; ++row) {
    const double part = window->fileListModel()->index(row, 1).data(VLFileListModel::ProgressRole).toDouble();
    EXPECT_GE(part, 0.2) << row;
    EXPECT_LE(part, 0.8) << row;
  }
  now += 125;
  shared_->release();
  ASSERT_TRUE(drainUntil([this] { return !delegate_->processor().isProcessing(); }));
  EXPECT_EQ(label->text(), QStringLiteral("Done: 3 files in 2 min"));
  EXPECT_FALSE(window->processFilesPane()->batchBarFraction());
}

// Under a required update's lock (set as the update's notice sets it), Process ▸ Start / Cancel,
// Return, Delete, the list's Delete and every way in of new files still changed the running
// batch: the window asked the lock only for drops. Every path is refused now.
TEST_F(ShellBatchTest, ARequiredUpdatesLockRefusesEveryCommandThatChangesTheBatch) {
  auto* window = delegate_->mainWindow();
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  // Window keys answer in the active window only.
  QApplication::setActiveWindow(window);
  ASSERT_TRUE(QTest::qWaitFor([window] { return QApplication::activeWindow() == window; }));
  const QString socket = home_.path() + QStringLiteral("/XDG_RUNTIME_DIR/instance-locked");
  ASSERT_TRUE(delegate_->listen(socket));
  delegate_->openFiles(songs(2));
  window->action(QStringLiteral("start"))->trigger();
  ASSERT_TRUE(drainUntil([this] { return held() == 2; }));
  window->fileTable()->selectRow(0);
  delegate_->disableInteraction();
  ASSERT_TRUE(window->isInteractionDisabled());

  QDir().mkpath(home_.path() + QStringLiteral("/more"));
  const QString more = home_.path() + QStringLiteral("/more/Late.wav");
  {
    QFile f(more);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("late audio");
  }
  QMimeData drop;
  drop.setUrls({QUrl::fromLocalFile(more)});
  vl::log::Capture capture;
  const struct {
    const char* path;
    std::function<void()> run;
  } paths[] = {
      {"menu Start / Cancel", [&] { window->action(QStringLiteral("start"))->trigger(); }},
      {"Return", [&] { QTest::keyClick(window, Qt::Key_Return); }},
      {"Enter", [&] { QTest::keyClick(window, Qt::Key_Enter); }},
      {"the Start button's action", [&] { window->startOrCancel(); }},
      {"menu Remove Selected Files", [&] { window->action(QStringLiteral("remove"))->trigger(); }},
      {"Delete", [&] { QTest::keyClick(window, Qt::Key_Delete); }},
      {"Backspace", [&] { QTest::keyClick(window, Qt::Key_Backspace); }},
      {"the window's Remove", [&] { window->removeSelectedFiles(); }},
      {"the list's Delete", [&] { window->fileTable()->removeSelection(); }},
      {"menu Add Files", [&] {
         window->choosePaths = [&](bool) { return QStringList{more}; };
         window->addFiles();
       }},
      {"menu Add Folder", [&] {
         window->choosePaths = [&](bool) { return QStringList{home_.path() + QStringLiteral("/more")}; };
         window->addFolder();
       }},
      {"a drop on the list", [&] { window->fileListModel()->dropMimeData(&drop, Qt::CopyAction, -1, -1, {}); }},
      {"a drop on the window", [&] {
         QDropEvent event(QPointF(5, 5), Qt::CopyAction, &drop, Qt::LeftButton, Qt::NoModifier);
         QCoreApplication::sendEvent(window, &event);
       }},
      {"the command line", [&] { delegate_->openFiles({more}); }},
      {"a second start's hand-over", [&] {
         const auto refusals = [&] {
           const auto lines = capture.lines();
           return std::count_if(lines.begin(), lines.end(),
                                [](const std::string& l) { return l.find("Opening 1 files refused") != std::string::npos; });
         };
         const auto before = refusals();
         ASSERT_TRUE(VLAppDelegate::passPathsToRunningInstance(socket, {more}));
         // The hand-over has arrived once it was refused (or, without the lock, the file is listed).
         for (int i = 0; i < 500 && refusals() == before && window->fileListModel()->rowCount() == 2; ++i)
           QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
         ASSERT_TRUE(refusals() > before || window->fileListModel()->rowCount() > 2) << "the hand-over never arrived";
       }},
  };
  for (const auto& p : paths) {
    p.run();
    QCoreApplication::processEvents();
    EXPECT_TRUE(delegate_->processor().isProcessing()) << p.path;
    EXPECT_EQ(delegate_->processor().tasks().size(), 2u) << p.path;
    EXPECT_EQ(window->fileListModel()->rowCount(), 2) << p.path;
  }
  // The menu shows its batch commands disabled, and a change of the batch does not give the
  // Start button back.
  for (const char* name : {"start", "remove", "addFiles", "addFolder"})
    EXPECT_FALSE(window->action(QString::fromLatin1(name))->isEnabled()) << name;
  window->refresh();
  EXPECT_FALSE(window->startButton()->isEnabled());
  EXPECT_FALSE(window->templateChooser()->isEnabled());
}

// The time estimate said "Less than a minute left" one second after Resume with minutes to go,
// and weighed every file alike before its analysis ("About 2 min left" at the start of a batch
// with 7.5 min to go). It follows the audio still to process (each file's length from its header)
// at this run's measured rate, and says nothing until this run has one.
TEST_F(ShellBatchTest, TheTimeLeftFollowsTheAudioStillToProcessAtTheRunsRate) {
  defaults_->setInteger("maximum parallel tasks", 1);
  auto gate = std::make_shared<std::atomic<bool>>(false);
  FakeEnhancer::Script script;
  script.stage = [gate](const std::string& stage, const std::string& path) {
    if (stage == "pass two" && path.find("Song 2") != std::string::npos)
      while (!*gate) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  setDefaultEnhancerFactory(fakeEnhancers(script, shared_));
  makeDelegate();
  auto* window = delegate_->mainWindow();
  double now = 1000;
  window->batchClock = [&now] { return now; };
  // A short song first, then two long ones, as their headers tell.
  window->audioDuration = [](const std::string& path) {
    return path.find("Song 1") != std::string::npos ? 60.0 : 600.0;
  };
  delegate_->openFiles(songs(3));
  window->action(QStringLiteral("start"))->trigger();
  const auto files = delegate_->processor().files();
  ASSERT_TRUE(drainUntil([&] { return status(0) == QStringLiteral("Finished") && files[1]->status() == VLFile::Adjusting; }));
  // Its second pass has rendered a quarter of its audio (the row's progress is a timer and says
  // nothing of that).
  files[1]->setRenderPosition(2, 150);
  now += 5;
  window->updateBatchProgress();
  EXPECT_FALSE(window->batchProgress().secondsLeft) << "five seconds give no rate";
  now += 55;
  window->updateBatchProgress();
  // Pass one behind it, pass two a quarter through: the passes weigh alike until each has been
  // seen to take time (the clock stood still while the first song ran).
  const double share = (1 + 0.25) / 3;
  const double behind = 60 + 600 * share, all = 1260;
  const auto left = window->batchProgress().secondsLeft;
  ASSERT_TRUE(left);
  EXPECT_NEAR(*left, 60 * (all - behind) / behind, 1.0);

  // Stopped and resumed: nothing is said until a file ends in the new run.
  window->startOrCancel();
  *gate = true;
  ASSERT_TRUE(drainUntil([this] { return !delegate_->processor().isProcessing(); }));
  *gate = false;
  now += 100;
  window->startOrCancel();
  ASSERT_TRUE(drainUntil([&] { return files[1]->showsProgress() && files[1]->progress() > 0; }));
  now += 1;
  window->updateBatchProgress();
  EXPECT_FALSE(window->batchProgress().secondsLeft) << "one second after Resume";
  const QString line = window->processFilesPane()->batchProgressLabel()->text();
  EXPECT_FALSE(line.contains(QStringLiteral("left"))) << line.toStdString();
  *gate = true;
}

}  // namespace
}  // namespace vl::ui
