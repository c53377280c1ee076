/*
 * Runs a VLProcessor through whole batches on real files in a temporary folder, with fake
 * enhancers in place of audio work, and checks what the batch leaves behind. The fixture hands the
 * processor its services, and the recording fakes keep what it tells the window, the notifier and
 * the file revealer. A typical test writes its settings, adds songs, calls start() and then pumps
 * events with drainUntil until isProcessing() turns false; results are checked after that. To look
 * at a batch in mid-run, a script holds the enhancers in pass two, and the test waits on held()
 * before it looks, then releases or cancels. Settings must be in place before the start they are
 * meant for.
 */
#include "BatchTestSupport.h"
#include "RestrictedCpus.h"

#include <vlpipeline/FolderIdentity.h>
#include <vlpipeline/Processor.h>
#include <vlplatform/Log.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <sstream>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using namespace vl::pipeline;
using namespace vl::pipeline::testing;
namespace fs = std::filesystem;
using Paths = std::vector<std::string>;

// Stands in for the window. Calls from the processor are stored in order, while `selection`,
// `shown` and `interactionDisabled` work the other way: a test sets them and the processor reads
// them back through the overrides.
struct RecordingShell : VLProcessorShell {
  std::vector<std::int64_t> analysisCounts;
  std::vector<std::pair<std::string, CheckpointInfo>> checkpoints;
  std::vector<std::shared_ptr<VLFile>> selection;
  std::shared_ptr<VLFile> shown;
  // Counts the calls, not the changes, so setting the same file a second time still shows up.
  int shownSets = 0;
  bool interactionDisabled = false;
  void logAnalysisCount(std::int64_t count) override { analysisCounts.push_back(count); }
  void passCheckpoint(const std::string& name, const CheckpointInfo& info) override { checkpoints.emplace_back(name, info); }
  bool isInteractionDisabled() const override { return interactionDisabled; }
  std::shared_ptr<VLFile> waveformFile() const override { return shown; }
  void setWaveformFile(const std::shared_ptr<VLFile>& file) override {
    shown = file;
    ++shownSets;
  }
  std::vector<std::shared_ptr<VLFile>> selectedFiles() const override { return selection; }
  std::vector<std::string> unusableOutputFolders;
  void outputFolderUnusable(const std::string& message) override { unusableOutputFolders.push_back(message); }
  void backupFolderUnusable(const std::string& message) override { unusableBackupFolders.push_back(message); }
  std::vector<std::string> unusableBackupFolders;
  std::vector<std::string> sharedOutputFolders;
  void outputFolderOthersCanWrite(const std::string& folder) override { sharedOutputFolders.push_back(folder); }
};

// Keeps the notifications in order, so comparing the entire list also proves that nothing extra
// was delivered.
struct RecordingNotifier : brv::UserNotifier {
  std::vector<std::pair<std::string, std::string>> delivered;
  void deliverNotification(const std::string& title, const std::string& subtitle) override {
    delivered.emplace_back(title, subtitle);
  }
};

struct RecordingRevealer : brv::FileRevealer {
  Paths revealed;
  void selectFile(const std::string& path) override { revealed.push_back(path); }
};

// GoogleTest makes a new fixture for each test, so counters start at zero and no files carry over.
// `folder` is declared first because the members below build their paths from it, and it is
// destroyed last. A processor holds plain pointers to `center`, `monitor` and `logger`, so it must
// die before the fixture does; the tests keep it in a local variable of the test body, which
// ensures that.
class ProcessorTest : public ::testing::Test {
 public:
  TempFolder folder;
  ScopedDefaults defaults{folder};
  std::shared_ptr<MemoryTagServices> tags = std::make_shared<MemoryTagServices>();
  std::shared_ptr<FaultyFileOperations> operations = std::make_shared<FaultyFileOperations>();
  std::shared_ptr<FakeEnhancer::Shared> shared = std::make_shared<FakeEnhancer::Shared>();
  NotificationCenter center;
  brv::BRVCrashMonitor monitor;
  BRVLogger logger{folder / "Logs"};
  std::shared_ptr<RecordingShell> shell = std::make_shared<RecordingShell>();
  std::shared_ptr<RecordingNotifier> notifier = std::make_shared<RecordingNotifier>();
  std::shared_ptr<RecordingRevealer> revealer = std::make_shared<RecordingRevealer>();
  std::string music = folder / "music";
  std::string backups = folder / "backups";
  // The lambda given to the processor reads this field at the time of the call, so a test may
  // change it after the processor is made.
  unsigned processors = 8;
  bool countOfTheMachine = false;  // the processor's own count of CPUs, not `processors`
  int totalsPosted = 0, gaugesPosted = 0;

  void SetUp() override {
    fs::create_directories(music);
    fs::create_directories(backups);
    // The tag services are installed through a free function and so outlive the fixture object.
    // TearDown has to take them out again, or the next test would meet this one's tags.
    setFileItemServices(tags);
    useDefaultsForCrashMonitor(monitor, defaults.shared());
    // Tests that replace originals overwrite this with 2, and those that need results in the
    // output folder with 0.
    defaults->setInteger("output option", 1);
    // Equal to `processors`, so by default neither the setting nor the CPU count cuts the other
    // down. A test about order or waiting lowers it to 1 or 2.
    defaults->setInteger("maximum parallel tasks", 8);
    defaults->setString("backup folder bookmark", backups);
    center.addObserver(kIncrementProcessedFileTotalsNotification, [this](const auto&) { ++totalsPosted; });
    center.addObserver("VLSummaryGaugeViewUpdateNotification", [this](const auto&) { ++gaugesPosted; });
  }
  void TearDown() override { setFileItemServices(nullptr); }

  // Fake enhancers by `script`; `factory`, when given, makes them instead.
  std::unique_ptr<VLProcessor> processor(FakeEnhancer::Script script = {}, EnhancerFactory factory = nullptr) {
    VLProcessor::Services s;
    s.shell = shell;
    // With a factory given, `script` and `shared` are bypassed: runs and held() stay at zero
    // unless that factory passes its calls on to fakeEnhancers itself, as the output names test
    // does.
    s.taskServices.makeEnhancer = factory ? std::move(factory) : fakeEnhancers(std::move(script), shared);
    s.taskServices.fileOperations = operations;
    s.taskServices.defaults = defaults.shared();
    s.taskServices.selectedTemplate = [] { return nullptr; };
    s.taskServices.notificationCenter = &center;
    s.crashMonitor = &monitor;
    s.logger = &logger;
    s.notifier = notifier;
    s.revealer = revealer;
    // When the flag is set the function stays empty, and the processor falls back on its own
    // count. The choice is made here, so the flag must be set before processor() is called.
    if (!countOfTheMachine) s.processorCount = [this] { return processors; };
    return std::make_unique<VLProcessor>(std::move(s));
  }

  // Numbering starts at 1 and each call writes the whole series again. songs(4).back() is
  // therefore a handy way to get one new file, Song 4, but it also puts the original bytes back
  // into Song 1 to Song 3.
  Paths songs(int count) {
    Paths paths;
    for (int i = 1; i <= count; ++i) {
      paths.push_back(music + "/Song " + std::to_string(i) + ".wav");
      writeFile(paths.back(), "original audio of Song " + std::to_string(i));
    }
    return paths;
  }

  // Takes the lock because the enhancers change the count on the threads of their tasks while the
  // test polls it from the main thread.
  int held() {
    std::lock_guard lock(shared->mutex);
    return shared->held;
  }

  // Returns the text after the first ": " of each log line and drops lines without one, so "a:b:
  // Using" gives "Using". A directory is read in no particular order, so the order of lines can be
  // relied on only while a single log file exists.
  std::vector<std::string> logMessages() {
    std::vector<std::string> lines;
    for (const auto& e : fs::directory_iterator(folder / "Logs")) {
      std::istringstream in(readFile(e.path().string()));
      for (std::string line; std::getline(in, line);)
        if (const auto colon = line.find(": "); colon != std::string::npos) lines.push_back(line.substr(colon + 2));
    }
    return lines;
  }
};

// The batch counted every CPU of the machine where the process may use only two (taskset, a
// container's cpuset): 15 inputs were open at once while Preferences offered 2.
TEST_F(ProcessorTest, UnderARestrictedCpuSetTheLimitIsTheCpusOfTheSet) {
  const vl::test::RestrictedCpus restricted(2);
  // A count of zero means the narrowing did not work. That says something about the machine and
  // nothing about the processor, so the test is skipped, not failed.
  if (restricted.count() == 0) GTEST_SKIP() << "the CPU set cannot be narrowed here";
  // On a machine with 2 CPUs the whole-machine count and the narrowed count are both 2, and a
  // right answer would prove nothing.
  if (restricted.before() <= restricted.count()) GTEST_SKIP() << "no more CPUs than the set narrowed to";
  countOfTheMachine = true;
  auto batch = processor();
  // Three ways to ask for more than the set has: a fixed high number, -1 for no limit of its own,
  // and the full count of the machine. With 8 CPUs narrowed to 2, all of 64, -1 and 8 must give 2.
  for (const std::int64_t setting : {std::int64_t{64}, std::int64_t{-1}, std::int64_t(restricted.before())}) {
    defaults->setInteger("maximum parallel tasks", setting);
    EXPECT_EQ(batch->parallelTaskLimit(), std::size_t(restricted.count())) << setting;
  }
  // The CPU count is only an upper bound; a lower setting still wins.
  defaults->setInteger("maximum parallel tasks", 1);
  EXPECT_EQ(batch->parallelTaskLimit(), 1u);
}

TEST_F(ProcessorTest, ParallelTaskLimit) {
  auto batch = processor();
  // With 8 processors, 0 is raised to 1 so that a batch can move at all, 64 is cut to 8, and -1
  // stands for the full count. Values from 1 to 8 pass unchanged. One processor serves all the
  // cases, so the setting has to be read anew at each call.
  const std::pair<std::int64_t, std::size_t> cases[] = {{0, 1}, {1, 1}, {3, 3}, {8, 8}, {64, 8}, {-1, 8}};
  for (const auto& [setting, limit] : cases) {
    defaults->setInteger("maximum parallel tasks", setting);
    EXPECT_EQ(batch->parallelTaskLimit(), limit) << setting;
  }
}

TEST_F(ProcessorTest, AReplacingBatchRunsEveryFileWithinTheLimitAndEndsClean) {
  defaults->setInteger("output option", 2);
  defaults->setInteger("maximum parallel tasks", 2);
  const Paths paths = songs(5);
  FakeEnhancer::Script script;
  // Song 5 is reported as processed before. It still costs a run and counts in the 5 files of the
  // notification, but it brings no checkpoint, total or gauge update, which is why those are 4
  // below.
  script.processedBeforeSuffix = "Song 5.wav";
  auto batch = processor(script);
  EXPECT_EQ(batch->startButtonTitle(), "Start Processing");
  batch->addPaths(paths);
  EXPECT_EQ(batch->files().size(), 5u);
  EXPECT_TRUE(batch->tasks().empty()) << "a new processor waits for the user";
  batch->start();
  EXPECT_TRUE(batch->isProcessing());
  // start() fills the free places before it returns: 2 tasks for a limit of 2, with no events
  // pumped in between.
  EXPECT_EQ(batch->tasks().size(), 2u);
  EXPECT_EQ(batch->startButtonTitle(), "Cancel Processing");
  EXPECT_TRUE(batch->startButtonCancels());
  ASSERT_TRUE(drainUntil([&] { return !batch->isProcessing(); }));

  // An upper bound and not an equality, since quick fakes may never overlap.
  EXPECT_LE(shared->mostRunning, 2);
  EXPECT_EQ(shared->runs, 5);
  for (int i = 0; i < 4; ++i) {
    const auto& file = *batch->files()[std::size_t(i)];
    EXPECT_EQ(file.status(), VLFile::Finished) << file.path();
    // The row follows its file: Song 1.wav is replaced by Song 1.mp3 and the same VLFile now
    // carries the new path. Rows keep the order in which they were added, whatever order the tasks
    // end in.
    EXPECT_EQ(file.path(), music + "/Song " + std::to_string(i + 1) + ".mp3");
  }
  EXPECT_EQ(batch->files()[4]->statusString(), "Already Processed");
  EXPECT_EQ(monitor.paths(), std::nullopt) << "replaced files change their path; the list still ends empty";
  EXPECT_EQ(notifier->delivered,
            (std::vector<std::pair<std::string, std::string>>{{"Processing finished", "Finished processing 5 files"}}));
  EXPECT_EQ(shell->checkpoints.size(), 4u);
  Paths checkpointed;
  for (const auto& [name, info] : shell->checkpoints) {
    EXPECT_EQ(name, "BRVCheckpointFileAnalyzed");
    checkpointed.push_back(std::get<std::string>(info.at("BRVCheckpointFilePathKey")));
  }
  // Two tasks run side by side and may finish in either order, so the names are sorted before they
  // are compared. The checkpoint carries the bare file name, not the full path.
  std::sort(checkpointed.begin(), checkpointed.end());
  EXPECT_EQ(checkpointed, (Paths{"Song 1.mp3", "Song 2.mp3", "Song 3.mp3", "Song 4.mp3"}));
  EXPECT_EQ(totalsPosted, 4);
  EXPECT_EQ(gaugesPosted, 4);
  EXPECT_FALSE(batch->isStopped()) << "armed for the next drop";
  EXPECT_FALSE(batch->startButtonCancels());

  const auto lines = logMessages();
  // The least a complete log can hold: "Starting processing", "Using", 5 lines for the files and
  // "Processing finished" make 8. Asserting it first keeps the indexing below within bounds.
  ASSERT_GE(lines.size(), 8u);
  EXPECT_EQ(lines[0], "Starting processing");
  EXPECT_EQ(lines[1], "Using");
  // All 5, since the already processed file is logged as finished too.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const auto& l) { return l.starts_with("Finished File '"); }), 5);
  EXPECT_EQ(lines.back(), "Processing finished");

  // Dropping files on an armed processor starts a new batch by itself, in a new log file.
  batch->addPaths({songs(6).back()});
  EXPECT_TRUE(batch->isProcessing());
  ASSERT_TRUE(drainUntil([&] { return !batch->isProcessing(); }));
  EXPECT_EQ(batch->files().back()->status(), VLFile::Finished);
  // One log file for each of the two batches.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder / "Logs"), fs::directory_iterator()), 2);
  // The counts arrive through the event loop some time after addPaths, so they need pumping. The
  // result is not checked here because the next line fails with the actual list, which says more
  // than a timeout. There is one count for each addPaths call: 5 songs, then 1.
  drainUntil([&] { return shell->analysisCounts.size() == 2; });
  EXPECT_EQ(shell->analysisCounts, (std::vector<std::int64_t>{5, 1}));
}

TEST_F(ProcessorTest, TheCrashListNamesExactlyTheFilesInProgress) {
  defaults->setInteger("maximum parallel tasks", 2);
  FakeEnhancer::Script script;
  script.holdInPassTwo = true;
  const Paths paths = songs(3);
  auto batch = processor(script);
  batch->addPaths(paths);
  batch->start();
  // Waiting on held() and not on the number of tasks makes sure both enhancers have really begun
  // and now stand still, so the crash list cannot change while it is read.
  ASSERT_TRUE(drainUntil([&] { return held() == 2; }));
  EXPECT_EQ(monitor.paths(), (Paths{paths[0], paths[1]}));
  EXPECT_EQ(batch->waitingFiles().size(), 1u);
  // One release is enough for the entire batch: the third file, which starts afterwards, is not
  // held again.
  shared->release();
  ASSERT_TRUE(drainUntil([&] { return !batch->isProcessing(); }));
  EXPECT_EQ(monitor.paths(), std::nullopt);
}

// With as many tasks as processors the window's thread waited its turn behind them: a key or
// a click was answered hundreds of milliseconds late. The tasks now run below it.
TEST_F(ProcessorTest, TasksRunAtALowerPriorityThanTheWindowsThread) {
  // Gives the nice value of the calling thread; on Linux, PRIO_PROCESS with a thread id addresses
  // that one thread. Since -1 is a legal nice value, errno is cleared first and tells a failure
  // apart. The -100 returned then lies outside the range of -20 to 19, so it cannot pass for a
  // real value.
  const auto niceOf = [] {
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, id_t(::gettid()));
    return errno == 0 ? nice : -100;
  };
  const int mainNice = niceOf();
  std::mutex mutex;
  std::vector<int> seen;
  FakeEnhancer::Script script;
  // Called on the thread of the task, which is the one to be measured. Several tasks may get here
  // together, hence the mutex around `seen`.
  script.stage = [&](const std::string& stage, const std::string&) {
    // Taking one stage alone gives exactly one entry per file, so 3 songs make 3 entries.
    if (stage != "pass two") return;
    std::lock_guard lock(mutex);
    seen.push_back(niceOf());
  };
  auto batch = processor(script);
  batch->addPaths(songs(3));
  batch->start();
  ASSERT_TRUE(drainUntil([&] { return !batch->isProcessing(); }));
  ASSERT_EQ(seen.size(), 3u);
  for (int nice : seen) {
    EXPECT_GT(nice, mainNice);
    // The kernel stops at 19. If the main thread ran at 15 and the constant were 10, the sum of 25
    // would be cut to 19, so the expectation is cut in the same way.
    EXPECT_EQ(nice, std::min(19, mainNice + VLProcessorTask::kBackgroundNiceness));
  }
  EXPECT_EQ(niceOf(), mainNice);  // the window's thread itself is left as it was
}

TEST_F(ProcessorTest, CancellingStopsTheBatchAndLaterFilesWait) {
  defaults->setInteger("maximum parallel tasks", 1);
  FakeEnhancer::Script script;
  script.holdInPassTwo = true;
  auto batch = processor(script);
  batch->addPaths(songs(3));
  batch->start();
  ASSERT_TRUE(drainUntil([&] { return held() == 1; }));
  // What the first pass of the running file measured before the cancel.
  ASSERT_EQ(batch->tasks().size(), 1u);
  const auto running = batch->tasks().front()->file();
  // The enhancer is held, so these values stay as written until the cancel. They differ from the
  // defaults of a fresh VLProcessingInfo, which makes a missing reset visible below.
  running->processingInfo->fixedPeaks = 7;
  running->processingInfo->inputVolume = -9.5f;
  batch->cancel();
  EXPECT_TRUE(batch->isCancelled());
  // The queue is dropped at once, while the rows stay in files(). The running task needs longer:
  // until it has wound down the batch still counts as processing and the button keeps its title.
  EXPECT_TRUE(batch->waitingFiles().empty());
  EXPECT_EQ(batch->startButtonTitle(), "Cancel Processing");
  // No release() is called, so the cancel itself must bring the held enhancer out of its wait.
  ASSERT_TRUE(drainUntil([&] { return !batch->isProcessing() && batch->tasks().empty(); }));
  // Only the first song was ever started; the other two left the queue before their turn.
  EXPECT_EQ(shared->runs, 1);
  for (const auto& file : batch->files()) {
    EXPECT_EQ(file->status(), VLFile::ReadyToProcess);
    // A waiting row shows nothing of the abandoned run.
    EXPECT_EQ(file->processingInfo->fixedPeaks, VLProcessingInfo::info()->fixedPeaks);
    EXPECT_EQ(file->processingInfo->inputVolume, VLProcessingInfo::info()->inputVolume);
  }
  EXPECT_TRUE(fs::is_empty(backups));
  EXPECT_EQ(filesWithBytes({music}, "processed audio of Song 1").size(), 0u);
  EXPECT_TRUE(notifier->delivered.empty()) << "a cancelled batch is not announced";
  EXPECT_TRUE(batch->isStopped());
  EXPECT_EQ(batch->startButtonTitle(), "Resume Processing");
  EXPECT_EQ(monitor.paths(), std::nullopt);

  // A cancelled processor is no longer armed. After a batch that ended normally, the same call
  // would start a new one.
  batch->addPaths({songs(4).back()});
  EXPECT_FALSE(batch->isProcessing()) << "after a cancellation new files wait for the user";
  EXPECT_EQ(batch->files().size(), 4u);
}

// The Start button read "Resume Processing" after every row of the stopped batch was removed and
// new files were added: nothing of that batch was left to resume.
TEST_F(ProcessorTest, RemovingEveryRowOfAStoppedBatchMakesTheNextOneAStart) {
  defaults->setInteger("maximum parallel tasks", 1);
  FakeEnhancer::Script script;
  script.holdInPassTwo = true;
  auto batch = processor(script);
  batch->addPaths(songs(3));
  batch->start();
  ASSERT_TRUE(drainUntil([&] { return held() == 1; }));
  batch->cancel();
  ASSERT_TRUE(drainUntil([&] { return !batch->isProcessing() && batch->tasks().empty(); }));
  ASSERT_EQ(batch->startButtonTitle(), "Resume Processing");
  // One row removed: the others still wait.
  auto files = batch->files();
  // This takes out the row that had been running. Two rows of the stopped batch are left, which is
  // enough for the button to offer a resume.
  files.erase(files.begin());
  batch->setFiles(files);
  EXPECT_EQ(batch->startButtonTitle(), "Resume Processing");
  // Every row removed, then another file added.
  batch->setFiles({});
  const std::string fresh = music + "/Fresh.wav";
  writeFile(fresh, "original audio of Fresh");
  batch->addPaths({fresh});
  ASSERT_EQ(batch->files().size(), 1u);
  // An added file is in files() but not among the waiting ones: no batch is running that it could
  // join, and adding alone does not start one here.
  EXPECT_TRUE(batch->waitingFiles().empty());
  EXPECT_EQ(batch->startButtonTitle(), "Start Processing");
}

// A link put at the output folder's place between two batches was followed by the next one: the
// results replaced same-named files in the link's target. The folder is known by its identity;
// another one at its place (a link, a folder made anew) stops the batch before any file.
TEST_F(ProcessorTest, AnotherFolderAtTheOutputFoldersPlaceStopsTheBatch) {
  const std::string out = folder / "out", elsewhere = folder / "elsewhere";
  // Both swaps rename the chosen folder and keep it on disk. Were it deleted, the file system
  // could hand its inode number to the new folder, and the two might then look like the same one.
  const std::vector<std::pair<std::string, std::function<void()>>> swaps = {
      {"a link to another folder", [&] { fs::rename(out, out + ".old"); fs::create_symlink(elsewhere, out); }},
      {"a new folder of the same name", [&] { fs::rename(out, out + ".old"); fs::create_directory(out); }},
  };
  for (const auto& [swap, make] : swaps) {
    // After the first round `out` is a link. remove_all deletes the link itself and not what it
    // points to, so `elsewhere` is cleared on its own. Without this, create_directories would
    // accept the link as an existing folder.
    fs::remove_all(out);
    fs::remove_all(out + ".old");
    fs::remove_all(elsewhere);
    fs::create_directories(out);
    fs::create_directories(elsewhere);
    // Has the same name as the song to come, so a batch that followed the link would show by
    // overwriting it.
    writeFile(elsewhere + "/Song 1.wav", "someone else's file");
    defaults->setInteger("output option", 0);
    defaults->setString("output folder bookmark", out);
    // Must come before make(): it is the identity of the first folder that the setting has to
    // remember.
    recordFolderIdentity(*defaults, "output folder bookmark");
    make();
    shell->unusableOutputFolders.clear();
    auto batch = processor();
    batch->addPaths(songs(1));
    batch->start();
    EXPECT_FALSE(batch->isProcessing()) << swap;
    ASSERT_EQ(shell->unusableOutputFolders.size(), 1u) << swap;
    EXPECT_NE(shell->unusableOutputFolders[0].find("no longer the folder that was chosen"), std::string::npos)
        << shell->unusableOutputFolders[0];
    EXPECT_EQ(readFile(elsewhere + "/Song 1.wav"), "someone else's file") << swap;
  }
  // Settings of an earlier version hold the path alone: that folder is used.
  defaults->removeObject("output folder identity");
  // `out` is now the plain folder the last swap made. With the identity gone there is nothing to
  // compare it with, and the path alone decides.
  shell->unusableOutputFolders.clear();
  auto batch = processor();
  batch->addPaths(songs(1));
  batch->start();
  EXPECT_TRUE(batch->isProcessing());
  ASSERT_TRUE(drainUntil([&] { return !batch->isProcessing(); }));
  EXPECT_TRUE(shell->unusableOutputFolders.empty());
  // The setting edited by hand to name another folder: the identity kept is of the old path,
  // and the folder named now is used.
  recordFolderIdentity(*defaults, "output folder bookmark");
  // The path changes while the stored identity still belongs to `out`. The processor has to notice
  // that the two do not go together and must not report a swapped folder.
  defaults->setString("output folder bookmark", elsewhere);
  auto edited = processor();
  edited->addPaths(songs(1));
  edited->start();
  EXPECT_TRUE(edited->isProcessing());
  ASSERT_TRUE(drainUntil([&] { return !edited->isProcessing(); }));
  EXPECT_TRUE(shell->unusableOutputFolders.empty());
}

// An output folder other users can write was said only in the log, where no user looks. The
// batch goes on, and the window is told once per folder, not at every Start.
TEST_F(ProcessorTest, AnOutputFolderOthersCanWriteIsToldToTheWindowOnceAtStart) {
  // Inside this test `shared` is the path of a folder and hides the fixture's member of that name,
  // the state of the fake enhancers.
  const std::string shared = folder / "shared", second = folder / "shared too", own = folder / "own";
  for (const std::string& f : {shared, second, own}) fs::create_directories(f);
  // Permissions are set outright, since the mode create_directories gives depends on the umask of
  // whoever runs the tests.
  fs::permissions(shared, fs::perms::all);
  fs::permissions(second, fs::perms::all);
  fs::permissions(own, fs::perms::owner_all);
  defaults->setInteger("output option", 0);
  auto batch = processor();
  int made = 0;
  // Runs one batch into `out` with a new song each time (Take 1, Take 2 and so on), because the
  // songs of earlier calls are already finished. From the second call on the processor is armed
  // and addPaths starts the batch by itself, so the folder settings have to be written before it.
  const auto startInto = [&](const std::string& out) {
    defaults->setString("output folder bookmark", out);
    recordFolderIdentity(*defaults, "output folder bookmark");
    const std::string song = music + "/Take " + std::to_string(++made) + ".wav";
    writeFile(song, "original audio");
    batch->addPaths({song});
    batch->start();
    EXPECT_TRUE(batch->isProcessing()) << out;
    // In a lambda ASSERT_TRUE returns from the lambda alone. A timeout is recorded as a failure,
    // but the test goes on after the call.
    ASSERT_TRUE(drainUntil([&] { return !batch->isProcessing(); }));
  };
  startInto(own);
  EXPECT_TRUE(shell->sharedOutputFolders.empty());
  startInto(shared);
  startInto(shared);
  // Two batches went into this folder, yet it is listed once. The second shared folder is then
  // told in its own right, so the memory is kept by folder and is not a single flag.
  EXPECT_EQ(shell->sharedOutputFolders, Paths{shared});
  startInto(second);
  EXPECT_EQ(shell->sharedOutputFolders, (Paths{shared, second}));
  EXPECT_TRUE(shell->unusableOutputFolders.empty());
}

// Replacing originals checked the backup folder only at launch: one gone later let every file be
// processed in full and then fail at its backup. Start refuses a backup folder that is missing,
// not the chosen one, not the user's own or writable by others, before any file.
TEST_F(ProcessorTest, AnUnsafeOrMissingBackupFolderStopsAReplaceBatchBeforeAnyFile) {
  const std::string chosen = backups;
  struct Case {
    const char* what;
    std::function<void()> make;
    const char* said;
  };
  // Each case damages the folder after its identity was recorded and names a piece of the message
  // expected for it. The messages differ, so a refusal for the wrong reason fails as well.
  const Case cases[] = {
      {"missing", [&] { fs::remove_all(chosen); }, "does not exist"},
      {"a file", [&] { fs::remove_all(chosen); writeFile(chosen, "x"); }, "is not a folder"},
      {"another folder at its place", [&] { fs::rename(chosen, chosen + ".old"); fs::create_directory(chosen); },
       "no longer the folder that was chosen"},
      {"writable by everyone", [&] { ::chmod(chosen.c_str(), 0777); }, "can be written by other users"},
  };
  for (const auto& c : cases) {
    fs::remove_all(chosen);
    fs::remove_all(chosen + ".old");
    // Made anew and then set to mode 0700, because under a loose umask the folder could already be
    // writable by others and the earlier cases would be refused for that instead.
    fs::create_directories(chosen);
    ::chmod(chosen.c_str(), 0700);
    defaults->setInteger("output option", 2);
    defaults->setString("backup folder bookmark", chosen);
    recordFolderIdentity(*defaults, "backup folder bookmark");
    c.make();
    shell->unusableBackupFolders.clear();
    auto batch = processor();
    const auto paths = songs(2);
    batch->addPaths(paths);
    batch->start();
    EXPECT_FALSE(batch->isProcessing()) << c.what;
    // The counter belongs to the fixture and adds up over all the cases, so a run in an earlier
    // case would show in the later ones too.
    EXPECT_EQ(shared->runs, 0) << c.what;
    ASSERT_EQ(shell->unusableBackupFolders.size(), 1u) << c.what;
    EXPECT_NE(shell->unusableBackupFolders[0].find(c.said), std::string::npos) << shell->unusableBackupFolders[0];
    // rfind with position 0 tests a prefix: it gives 0 only if the file still begins with the
    // original text.
    for (const auto& path : paths) EXPECT_EQ(readFile(path).rfind("original audio", 0), 0u) << c.what;
  }
  fs::remove_all(chosen);
  fs::create_directories(chosen);
  ::chmod(chosen.c_str(), 0700);
}

// With a missing output folder every file of the batch used to fail in turn, as "Error: 2".
TEST_F(ProcessorTest, AnUnusableOutputFolderStopsTheBatchBeforeAnyFileAndTellsTheShell) {
  defaults->setInteger("output option", 0);
  defaults->setString("output folder bookmark", folder / "gone");
  auto batch = processor();
  batch->addPaths(songs(2));
  batch->start();
  EXPECT_FALSE(batch->isProcessing());
  EXPECT_TRUE(batch->tasks().empty());
  EXPECT_EQ(shared->runs, 0);
  for (const auto& file : batch->files()) EXPECT_EQ(file->status(), VLFile::ReadyToProcess);
  ASSERT_EQ(shell->unusableOutputFolders.size(), 1u);
  EXPECT_NE(shell->unusableOutputFolders[0].find("'" + (folder / "gone") + "' does not exist"), std::string::npos)
      << shell->unusableOutputFolders[0];
  EXPECT_EQ(batch->startButtonTitle(), "Start Processing");
  // The refused start leaves the processor unarmed, so adding a file makes no new attempt. The
  // message count, still 1 below, shows that the folder was not even checked again.
  batch->addPaths({songs(3).back()});
  EXPECT_FALSE(batch->isProcessing()) << "files added later wait for the user";
  EXPECT_EQ(shell->unusableOutputFolders.size(), 1u);

  // Once the folder is there, starting runs the batch.
  fs::create_directories(folder / "gone");
  batch->start();
  EXPECT_TRUE(batch->isProcessing());
  ASSERT_TRUE(drainUntil([&] { return !batch->isProcessing(); }));
  // The two songs of the refused start and the one added later. The refusal lost no row, and the
  // same processor can be started again.
  EXPECT_EQ(shared->runs, 3);
}

TEST_F(ProcessorTest, CancellingChosenFilesLeavesTheOthersRunning) {
  defaults->setInteger("maximum parallel tasks", 2);
  FakeEnhancer::Script script;
  script.holdInPassTwo = true;
  auto batch = processor(script);
  batch->addPaths(songs(2));
  batch->start();
  ASSERT_TRUE(drainUntil([&] { return held() == 2; }));
  // As the file list does with the rows the user deletes: out of the list, then cancelled.
  const auto removed = batch->files()[0];
  batch->setFiles({batch->files()[1]});
  // The row has to leave the list before its task is cancelled. Cancelling puts the file back to
  // ReadyToProcess and frees a place, and a row still listed could be picked up for it again.
  batch->cancelProcessingFiles({removed});
  // The second enhancer is still held at this point, so exactly its task remains.
  ASSERT_TRUE(drainUntil([&] { return batch->tasks().size() == 1; }));
  EXPECT_EQ(removed->status(), VLFile::ReadyToProcess);
  EXPECT_EQ(shared->runs, 2) << "a file out of the list is not taken again";
  shared->release();
  ASSERT_TRUE(drainUntil([&] { return !batch->isProcessing(); }));
  EXPECT_EQ(batch->files()[0]->status(), VLFile::Finished);
}

TEST_F(ProcessorTest, AddingPathsFoldersAndURLs) {
  auto batch = processor();
  const std::string album = music + "/Album";
  fs::create_directories(album + "/CD1/.hidden");
  for (const char* name : {"/CD1/a.mp3", "/CD1/.hidden/h.wav", "/b.flac", "/notes.txt", "/c.m4p"})
    writeFile(album + name, "x");
  writeFile(music + "/single.wav", "x");
  // The folder holds a link to a song that is also added directly. It must not make a second row
  // for the same audio.
  fs::create_symlink(music + "/single.wav", album + "/link.wav");

  // Of these four, the missing file and the repeated one add nothing. The URLs that follow add
  // nothing either: one names a song already listed, the other is not a local file.
  batch->addPaths({album, music + "/single.wav", music + "/missing.wav", music + "/single.wav"});
  batch->addURLs({"file://" + music + "/single.wav", "https://example.com/x.mp3"});
  std::vector<std::pair<std::string, std::string>> listed;
  for (const auto& f : batch->files()) listed.emplace_back(f->path(), f->relativePath);
  // Files of a folder come sorted by path, with ".hidden" before "a.mp3", and their relative paths
  // begin with the name of the added folder. notes.txt is left out as it is not audio. A file
  // added by itself has its bare name as relative path.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {album + "/CD1/.hidden/h.wav", "Album/CD1/.hidden/h.wav"},
      {album + "/CD1/a.mp3", "Album/CD1/a.mp3"},
      {album + "/b.flac", "Album/b.flac"},
      {album + "/c.m4p", "Album/c.m4p"},
      {music + "/single.wav", "single.wav"},
  };
  EXPECT_EQ(listed, expected);
  // The fourth row, c.m4p, contains just "x", so its extension is what marks it as protected. It
  // is still listed and counted, and the batch can process the others.
  EXPECT_EQ(batch->files()[3]->status(), VLFile::DrmProtected);
  EXPECT_TRUE(batch->canProcessFiles());
  EXPECT_FALSE(batch->isProcessing());
  drainUntil([&] { return shell->analysisCounts.size() == 2; });
  // 5 new rows from addPaths and 0 from addURLs: a call that adds nothing still reports its count.
  EXPECT_EQ(shell->analysisCounts, (std::vector<std::int64_t>{5, 0}));
}

TEST_F(ProcessorTest, RestoringBringsTheOriginalBackUnderItsOwnName) {
  defaults->setInteger("output option", 2);
  auto batch = processor();
  const Paths paths = songs(1);
  batch->addPaths(paths);
  batch->start();
  ASSERT_TRUE(drainUntil([&] { return !batch->isProcessing(); }));
  auto file = batch->files().front();
  ASSERT_EQ(file->path(), music + "/Song 1.mp3");

  shell->selection = {file};
  EXPECT_TRUE(batch->validateMenuItem(VLProcessor::Action::RevealHealedFile));
  batch->revealSelectedFile();
  batch->revealHealedFile();
  // The two reveal actions point at different files: the first at the original, which now lies in
  // the backup folder, the second at the result in its old place.
  EXPECT_EQ(revealer->revealed, (Paths{backups + "/Song 1.wav", music + "/Song 1.mp3"}));

  EXPECT_TRUE(batch->validateMenuItem(VLProcessor::Action::RestoreOriginalFile));
  batch->restoreOriginalFile();
  EXPECT_EQ(file->status(), VLFile::RestoredOriginal);
  EXPECT_EQ(file->error, 0);
  EXPECT_EQ(file->path(), paths[0]);
  // Both folders are searched and one path comes back, so the backup was moved home and not
  // copied.
  EXPECT_EQ(filesWithBytes({music, backups}, "original audio of Song 1"), Paths{paths[0]});
  EXPECT_FALSE(fs::exists(music + "/Song 1.mp3")) << "the result goes once the original is back";
  EXPECT_FALSE(file->hasCheckedVLTag);
  // The row forgets the run as well: fixedPeaks returns to -1 and the tag counts as unchecked, so
  // nothing describes the result that was just removed.
  EXPECT_EQ(file->processingInfo->fixedPeaks, -1);
  EXPECT_FALSE(batch->validateMenuItem(VLProcessor::Action::RevealHealedFile));
}

TEST_F(ProcessorTest, RestoreIsOfferedOnlyWhereAnOriginalWasReplaced) {
  auto batch = processor();
  batch->addPaths(songs(1));
  shell->selection = {};
  EXPECT_FALSE(batch->validateMenuItem(VLProcessor::Action::RestoreOriginalFile)) << "nothing selected";
  batch->start();
  ASSERT_TRUE(drainUntil([&] { return !batch->isProcessing(); }));
  auto file = batch->files().front();
  ASSERT_EQ(file->status(), VLFile::Finished);
  // The missing backup path is what the menu goes by. The status is Finished here just as it is
  // after a replacing batch, so the status could not tell the two apart.
  ASSERT_FALSE(file->backupPath);
  shell->selection = {file};
  // The result went to the output folder and the original stayed: nothing to restore, and the
  // row keeps its "Finished".
  EXPECT_FALSE(batch->validateMenuItem(VLProcessor::Action::RestoreOriginalFile));
  EXPECT_TRUE(batch->validateMenuItem(VLProcessor::Action::RevealHealedFile));
}

TEST_F(ProcessorTest, RestoreTable) {
  auto batch = processor();
  // One row of the table. `arrange` receives the fixture and the item, writes the files and sets
  // what the item already knows; status, error and the place of the original's bytes are compared
  // after the restore.
  struct Case {
    const char* name;
    std::string path;  // the item's path, relative to music
    std::function<void(ProcessorTest&, VLFile&)> arrange;
    std::int64_t status, error;
    std::string originalAt;  // where the original's bytes end up ("" when not checked)
    std::string log = {};     // a line the restore writes ("" when not checked)
    bool resultStays = false;
  };
  const Case cases[] = {
      {"same extension", "Song.wav",
       [](ProcessorTest& t, VLFile& f) {
         writeFile(t.music + "/Song.wav", "result");
         // The restored name takes its stem from the item and its extension from the backup.
         // Song_2.wav goes back as Song.wav here, and in the next row Song.mp3 with a backup
         // Song.flac becomes Song.flac.
         writeFile(t.backups + "/Song_2.wav", "original");
         f.hasCheckedVLTag = f.isProcessed = true;
         f.backupPath = t.backups + "/Song_2.wav";
       },
       VLFile::RestoredOriginal, 0, "music/Song.wav"},
      {"backup from the own tag", "Song.mp3",
       [](ProcessorTest& t, VLFile&) {
         writeFile(t.music + "/Song.mp3", "result");
         writeFile(t.backups + "/Song.flac", "original");
         // The item itself knows nothing yet, as hasCheckedVLTag is unset. The restore has to read
         // the tag first to learn of the backup.
         t.tags->tags[t.music + "/Song.mp3"] = {t.backups + "/Song.flac", true};
       },
       VLFile::RestoredOriginal, 0, "music/Song.flac"},
      {"own tag naming a file outside the backup folder", "Song.mp3",
       [](ProcessorTest& t, VLFile&) {
         writeFile(t.music + "/Song.mp3", "result");
         writeFile(t.folder / "elsewhere.wav", "original");
         // The file exists and holds the right bytes, but a tag can name any path. Only backups
         // inside the backup folder are accepted, so the file stays where it is.
         t.tags->tags[t.music + "/Song.mp3"] = {t.folder / "elsewhere.wav", true};
       },
       VLFile::BackupNotFound, 0, "elsewhere.wav"},
      {"another file where the original goes", "Song.mp3",
       [](ProcessorTest& t, VLFile& f) {
         writeFile(t.music + "/Song.mp3", "result");
         // Restoring must never overwrite. The move fails with "File exists", and the checks at
         // the end of the loop confirm that this file and the result are both unchanged.
         writeFile(t.music + "/Song.wav", "someone else's");
         writeFile(t.backups + "/Song.wav", "original");
         f.hasCheckedVLTag = f.isProcessed = true;
         f.backupPath = t.backups + "/Song.wav";
       },
       VLFile::Failed, 2, "backups/Song.wav",
       "could not move backup file '" + backups + "/Song.wav' to '" + music + "/Song.wav' (File exists)"},
      // The original is back before the result goes: a result that cannot be removed stays
      // beside it, and the line says so.
      {"the result cannot be removed", "Song.mp3",
       [](ProcessorTest& t, VLFile& f) {
         writeFile(t.music + "/Song.mp3", "result");
         writeFile(t.backups + "/Song.wav", "original");
         f.hasCheckedVLTag = f.isProcessed = true;
         f.backupPath = t.backups + "/Song.wav";
         // Makes unlink fail for the result alone, so the move of the backup still works.
         t.operations->faults.push_back({"unlink", EACCES, "music/Song.mp3"});
       },
       VLFile::RestoredOriginal, 0, "music/Song.wav",
       "could not remove original file at '" + music + "/Song.mp3' (Permission denied)", true},
      {"backup missing", "Song.mp3",
       [](ProcessorTest& t, VLFile& f) {
         writeFile(t.music + "/Song.mp3", "result");
         f.hasCheckedVLTag = f.isProcessed = true;
         f.backupPath = t.backups + "/Song.wav";
       },
       VLFile::BackupNotFound, 0, ""},
      {"never processed, no own tag", "Song.wav", [](ProcessorTest& t, VLFile&) { writeFile(t.music + "/Song.wav", "original"); },
       VLFile::NotProcessed, 0, "music/Song.wav"},
      {"checked and not processed", "Song.wav",
       [](ProcessorTest& t, VLFile& f) {
         writeFile(t.music + "/Song.wav", "original");
         // The tag was read and says the file was not processed, so there is nothing to undo. The
         // row above ends the same way after the tag is looked up and none is found.
         f.hasCheckedVLTag = true;
       },
       VLFile::NotProcessed, 0, "music/Song.wav"},
      {"processed result without a backup", "Song_VL.wav",
       [](ProcessorTest& t, VLFile& f) {
         writeFile(t.music + "/Song_VL.wav", "original");
         f.hasCheckedVLTag = f.isProcessed = true;
       },
       VLFile::RestoreNotNeeded, 0, "music/Song_VL.wav"},
      {"being processed", "Song.wav",
       [](ProcessorTest& t, VLFile& f) {
         writeFile(t.music + "/Song.wav", "original");
         // An item in progress is left alone, and even its status stays as it was.
         f.setStatus(VLFile::Adjusting);
       },
       VLFile::Adjusting, 0, "music/Song.wav"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All rows share one fixture, so folders, tags and faults are reset before each of them.
    fs::remove_all(music);
    fs::remove_all(backups);
    fs::create_directories(music);
    fs::create_directories(backups);
    tags->tags.clear();
    operations->faults.clear();
    // Lies outside both folders and is not covered by the resets above. Left over, its "original"
    // bytes would turn up in the search of later rows.
    fs::remove(folder / "elsewhere.wav");
    auto file = VLFile::fileWithPath(music + "/" + c.path, c.path);
    c.arrange(*this, *file);
    // Must exist before the restore, as it collects the lines written from here on.
    vl::log::Capture log;
    batch->restoreOriginalFileInternal(*file);
    if (!c.log.empty()) {
      EXPECT_TRUE(log.contains(c.log));
    }
    EXPECT_EQ(file->status(), c.status);
    EXPECT_EQ(file->error, c.error);
    if (!c.originalAt.empty()) {
      // Searches the whole temporary folder, so a second copy anywhere fails as well as a
      // misplaced one.
      EXPECT_EQ(filesWithBytes({folder.path().string()}, "original"), Paths{folder / c.originalAt});
    }
    if (c.status == VLFile::RestoredOriginal) {
      EXPECT_EQ(file->path(), folder / c.originalAt);
      // Normally no file may hold the result any longer, so empty() must be true. In the row with
      // the failing unlink resultStays is true, and empty() must be false.
      EXPECT_EQ(filesWithBytes({folder.path().string()}, "result").empty(), !c.resultStays);
    }
    // The row is found by its name, so this text and the one in the table have to be changed
    // together.
    if (std::string(c.name) == "another file where the original goes") {
      EXPECT_EQ(readFile(music + "/Song.wav"), "someone else's");
      EXPECT_EQ(readFile(music + "/Song.mp3"), "result");
    }
  }
}

TEST_F(ProcessorTest, StartButtonTitlesAndMenuItems) {
  auto batch = processor();
  EXPECT_EQ(batch->startButtonTitle(), "Start Processing");
  batch->addPaths(songs(1));
  EXPECT_EQ(batch->startButtonTitle(), "Start Processing");
  EXPECT_FALSE(batch->validateMenuItem(VLProcessor::Action::RevealSelectedFile));
  shell->selection = batch->files();
  EXPECT_TRUE(batch->validateMenuItem(VLProcessor::Action::RevealSelectedFile));
  // A row that was never processed has no result to show, although it can be revealed itself.
  EXPECT_FALSE(batch->validateMenuItem(VLProcessor::Action::RevealHealedFile));
  EXPECT_TRUE(batch->validateMenuItem(VLProcessor::Action::Other));
  // Switches off even Action::Other, which a moment ago was allowed. The flag stays set to the end
  // of the test, so the waveform below follows the selection regardless of it.
  shell->interactionDisabled = true;
  EXPECT_FALSE(batch->validateMenuItem(VLProcessor::Action::Other));
  EXPECT_TRUE(batch->audioScopeButtonVisible());
  defaults->setInteger("show processing info", 1);
  // With the processing info shown, the button needs a running batch, and there is none.
  EXPECT_FALSE(batch->audioScopeButtonVisible()) << "not processing";

  // The waveform follows a single selected row after a short delay.
  batch->selectionDidChange();
  // The delay elapses in the event loop, so nothing is shown until it is pumped.
  ASSERT_TRUE(drainUntil([&] { return shell->shownSets == 1; }));
  EXPECT_EQ(shell->shown, batch->files().front());
}

}  // namespace

namespace {

TEST_F(ProcessorTest, FilesAddedWhileRunningJoinTheBatch) {
  defaults->setInteger("maximum parallel tasks", 1);
  FakeEnhancer::Script script;
  script.holdInPassTwo = true;
  auto batch = processor(script);
  const Paths paths = songs(2);
  batch->addPaths({paths[0]});
  batch->start();
  ASSERT_TRUE(drainUntil([&] { return held() == 1; }));
  batch->addPaths({paths[1]});
  // The held enhancer keeps the single place occupied, so the added file can only wait.
  EXPECT_EQ(batch->tasks().size(), 1u) << "the limit holds";
  EXPECT_EQ(batch->waitingFiles().size(), 1u);
  shared->release();
  ASSERT_TRUE(drainUntil([&] { return !batch->isProcessing(); }));
  EXPECT_EQ(shared->runs, 2);
  for (const auto& file : batch->files()) EXPECT_EQ(file->status(), VLFile::Finished);
  EXPECT_EQ(notifier->delivered.size(), 1u) << "one batch, announced once";
}

// All tasks of one run, also those of files added while it runs, share the run's output names;
// the next run starts with none claimed, so re-processing replaces earlier results.
TEST_F(ProcessorTest, TheTasksOfARunShareItsOutputNamesAndTheNextRunHasItsOwn) {
  defaults->setInteger("maximum parallel tasks", 1);
  FakeEnhancer::Script script;
  script.holdInPassTwo = true;
  std::vector<std::shared_ptr<VLOutputNames>> seen;  // main thread: tasks are made there
  // The script goes to these fakes and not to processor(), whose own script is ignored once a
  // factory is given. The wrapper below notes the names object and then passes the call on.
  auto fakes = fakeEnhancers(script, shared);
  auto batch = processor({}, [&](const EnhancerOptions& options) {
    seen.push_back(options.outputNames);
    return fakes(options);
  });

  const Paths paths = songs(3);
  batch->addPaths({paths[0], paths[1]});
  batch->start();
  ASSERT_TRUE(drainUntil([&] { return held() == 1; }));
  batch->addPaths({paths[2]});
  shared->release();
  ASSERT_TRUE(drainUntil([&] { return !batch->isProcessing(); }));
  ASSERT_EQ(seen.size(), 3u);
  // Two null pointers would also compare equal, so the first is checked before the others are
  // compared with it.
  ASSERT_TRUE(seen[0]);
  EXPECT_EQ(seen[1], seen[0]);
  EXPECT_EQ(seen[2], seen[0]) << "a file added while running belongs to the run";

  // A start takes only files that are ready, so the finished rows are set back by hand. The second
  // run needs no release(), since the first one still holds good.
  for (const auto& file : batch->files()) file->setStatus(VLFile::ReadyToProcess);
  batch->start();
  ASSERT_TRUE(drainUntil([&] { return !batch->isProcessing(); }));
  ASSERT_EQ(seen.size(), 6u);
  ASSERT_TRUE(seen[3]);
  // Comparing addresses is reliable here: `seen` keeps the first object alive, so its address
  // cannot be given to the second.
  EXPECT_NE(seen[3], seen[0]) << "the next run claims afresh";
  EXPECT_EQ(seen[5], seen[3]);
}

// A folder scan took the hidden copies an interrupted tag save left (".Song.mp3.vltag-…") as
// inputs, and adding the whole music folder processed the application's own backup and output
// folders inside it (originals backed up a second time).
TEST_F(ProcessorTest, AFolderScanSkipsTheOwnHiddenFilesAndTheOwnFolders) {
  const std::string backupsInside = music + "/VL Backup", outputInside = music + "/Velmora";
  defaults->setInteger("output option", 0);  // the output folder is where results go
  defaults->setString("backup folder bookmark", backupsInside);
  defaults->setString("output folder bookmark", outputInside);
  // Of these ten files two may be listed: Song.mp3 and the user's own hidden file. Being hidden is
  // no reason to skip a file; the application's name patterns are, and so is lying in one of its
  // folders, at any depth.
  for (const char* name :
       {"/Album/Song.mp3", "/Album/.Song.mp3.vltag-Ab12Cd.mp3", "/Album/.Song.wav.vlmr-Q1w2E3",
        "/Album/.Song_VL.flac.part-Xy34Zw", "/Album/.velmora-move-123456789", "/Album/.velmora-restore-42",
        "/Album/.my own hidden.wav", "/VL Backup/Song.wav", "/VL Backup/Deep/Old.wav", "/Velmora/Song_VL.mp3"}) {
    fs::create_directories(fs::path(music + name).parent_path());
    writeFile(music + name, "audio");
  }
  auto batch = processor();
  batch->addPaths({music});
  Paths listed;
  for (const auto& f : batch->files()) listed.push_back(f->relativePath);
  EXPECT_EQ(listed, (Paths{"music/Album/.my own hidden.wav", "music/Album/Song.mp3"}));

  // Chosen on its own (Add Folders, a drop, the command line), the backup folder was processed
  // too, and in replace mode each original in it was replaced there by a processed file. The
  // own folders are skipped however they are added, and an original of the backup folder
  // chosen by itself as well; each time a line says so.
  struct Case {
    const char* what;
    Paths added;
    const char* told;
  } cases[] = {
      {"the backup folder", {backupsInside}, "not adding the files in '"},
      {"the backup folder through a link", {music + "/link to backups"}, "not adding the files in '"},
      {"the output folder", {outputInside}, "no file in '"},
      {"a file of the backup folder", {backupsInside + "/Song.wav"}, "(the backup folder holds the originals)"},
  };
  // Made after the scan above, so the link plays no part in it. The path in the table is mere text
  // until this line.
  fs::create_directory_symlink(backupsInside, music + "/link to backups");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new processor for each case, because the check for an empty list needs one without earlier
    // rows.
    auto chosen = processor();
    vl::log::Capture log;
    chosen->addPaths(c.added);
    EXPECT_TRUE(chosen->files().empty());
    EXPECT_TRUE(log.contains(c.told));
  }
  // A song beside the backup folder is music all the same.
  auto chosen = processor();
  // The refusal covers the backup folder alone and does not spoil the rest of the same call.
  chosen->addPaths({music + "/Album/Song.mp3", backupsInside});
  ASSERT_EQ(chosen->files().size(), 1u);
  EXPECT_EQ(chosen->files().front()->path(), music + "/Album/Song.mp3");
}

// Restore Original File put back a backup that was itself a processed file (the backup folder
// had been processed as music) and said "Restored Original".
TEST_F(ProcessorTest, RestoreRefusesABackupThatIsAProcessedFileAndSaysWhereTheOriginalIs) {
  auto batch = processor();
  writeFile(music + "/Song.wav", "result");
  writeFile(backups + "/Song.wav", "processed backup");
  writeFile(backups + "/Song_2.wav", "original");
  tags->tags[music + "/Song.wav"] = {backups + "/Song.wav", true};
  // The backup has a tag of its own, which marks it as processed and leads on to Song_2.wav. The
  // restore has to read this second tag; going by the first alone, it would put processed audio
  // back as the original.
  tags->tags[backups + "/Song.wav"] = {backups + "/Song_2.wav", true};
  auto file = VLFile::fileWithPath(music + "/Song.wav", "Song.wav");
  vl::log::Capture capture;
  batch->restoreOriginalFileInternal(*file);
  EXPECT_EQ(file->status(), VLFile::Failed);
  EXPECT_EQ(file->statusString(), "Backup not original");
  EXPECT_NE(file->errorDetail.find(backups + "/Song_2.wav"), std::string::npos) << file->errorDetail;
  EXPECT_TRUE(capture.contains("the original is at '" + backups + "/Song_2.wav'"));
  // A refusal changes no file. The original is only named in the message, not fetched, and the
  // user decides what to do with it.
  EXPECT_EQ(readFile(music + "/Song.wav"), "result");
  EXPECT_EQ(readFile(backups + "/Song.wav"), "processed backup");
  EXPECT_EQ(readFile(backups + "/Song_2.wav"), "original");
}

}  // namespace
