#include "BatchTestSupport.h"

#include <vlplatform/Log.h>

#include <vlpipeline/ProcessorTask.h>

#include <gtest/gtest.h>

#include <csignal>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace vl::pipeline;
using namespace vl::pipeline::testing;
namespace fs = std::filesystem;

// The two contents must differ: the tests recognise the original by its bytes, whatever name or
// folder it has been moved to.
const std::string kOriginal = "original audio of Song";
const std::string kResult = "processed audio of Song";

// Member order matters. The defaults and both paths are built from folder, so it comes first;
// ended follows center, so the tasks it holds are released while the center they point to still
// exists.
class ProcessorTaskTest : public ::testing::Test {
 public:
  TempFolder folder;
  ScopedDefaults defaults{folder};
  std::shared_ptr<MemoryTagServices> tags = std::make_shared<MemoryTagServices>();
  std::shared_ptr<FaultyFileOperations> operations = std::make_shared<FaultyFileOperations>();
  NotificationCenter center;
  std::string music = folder / "music";
  std::string backups = folder / "backups";
  // Filled in the order the ends are posted, so back() is the latest. Tests that run several tasks
  // compare the size before and after, as the list is not emptied between rounds.
  std::vector<std::shared_ptr<VLProcessorTask>> ended;
  int endObserver = 0;

  void SetUp() override {
    fs::create_directories(music);
    fs::create_directories(backups);
    // Installed process-wide and not per task, which is why TearDown() has to take it out again
    // before the next test.
    setFileItemServices(tags);
    // Option 2 replaces the original and moves it to the backup folder; option 1 leaves the result
    // beside it. Tests that need option 1 set it themselves.
    defaults->setInteger("output option", 2);
    defaults->setString("backup folder bookmark", backups);
    // any_cast needs the exact type: an end posted with a raw pointer or another shared_ptr type
    // would throw here.
    endObserver = center.addObserver(kProcessorTaskDidEndNotification, [this](const NotificationCenter::Notification& n) {
      ended.push_back(std::any_cast<std::shared_ptr<VLProcessorTask>>(n.object));
    });
  }
  void TearDown() override { setFileItemServices(nullptr); }

  // Without a factory makeEnhancer stays empty, which is enough for tests that call postProcess()
  // directly. The center goes in as a plain pointer, so a task may not post after the fixture is
  // gone.
  VLProcessorTask::Services services(EnhancerFactory factory = nullptr) {
    VLProcessorTask::Services s;
    s.makeEnhancer = std::move(factory);
    s.fileOperations = operations;
    s.defaults = defaults.shared();
    s.selectedTemplate = [] { return nullptr; };
    s.notificationCenter = &center;
    return s;
  }

  // An original Song.wav and its result Song_VL.mp3 beside it, as the enhancer leaves them.
  std::shared_ptr<VLProcessorTask> taskWithResult() {
    writeFile(music + "/Song.wav", kOriginal);
    writeFile(music + "/Song_VL.mp3", kResult);
    auto file = VLFile::fileWithPath(music + "/Song.wav", "Song.wav");
    file->resultPath = music + "/Song_VL.mp3";
    auto task = VLProcessorTask::taskWithFile(file, services());
    // Stands in for a finished run: with the success set by hand, postProcess() can be called on
    // the test's own thread, with no enhancer and no queue to drain.
    task->setSucceededForTesting(true, true);
    return task;
  }

  // Searches both folders by content. Comparing the answer with a list of one path therefore
  // proves two things: the original is there, and no second copy was left elsewhere.
  std::vector<std::string> originals() const { return filesWithBytes({music, backups}, kOriginal); }
  // Collects leftovers whose names start with ".velmora". The is_directory check is needed because
  // one case puts a plain file where the backup folder should be, and directory_iterator would
  // throw on it.
  std::vector<std::string> strayFiles() const {
    std::vector<std::string> stray;
    for (const auto& f : {music, backups})
      if (fs::is_directory(f))
        for (const auto& e : fs::directory_iterator(f))
        if (e.path().filename().string().starts_with(".velmora")) stray.push_back(e.path().string());
    return stray;
  }
};

// Number 0 keeps the name as it is; another number goes before the last extension only, so
// "My.Song.flac" with 4 becomes "My.Song_4.flac". A relative backup folder counts as none at all.
TEST_F(ProcessorTaskTest, BackupFileNames) {
  EXPECT_EQ(VLProcessorTask::createBackupFileName("/b", "Song.wav", 0), "/b/Song.wav");
  EXPECT_EQ(VLProcessorTask::createBackupFileName("/b", "Song.wav", 2), "/b/Song_2.wav");
  EXPECT_EQ(VLProcessorTask::createBackupFileName("/b", "My.Song.flac", 4), "/b/My.Song_4.flac");
  EXPECT_EQ(VLProcessorTask::backupFolder(*defaults), backups);
  defaults->setString("backup folder bookmark", "relative/folder");
  EXPECT_EQ(VLProcessorTask::backupFolder(*defaults), std::nullopt);
}

TEST_F(ProcessorTaskTest, ReplacingPutsTheResultInPlaceAndTheOriginalInTheBackupFolder) {
  struct Case {
    const char* name;
    std::function<void(ProcessorTaskTest&)> arrange;
    // Only the file name; the checks put the backup folder in front of it.
    std::string expectedBackup;
  };
  const Case cases[] = {
      {"plain", [](ProcessorTaskTest&) {}, "Song.wav"},
      {"backup names taken",
       [](ProcessorTaskTest& t) {
         // With Song.wav and Song_2.wav taken, the expected name is Song_4.wav although Song_3.wav
         // is free: the numbers tried are not consecutive.
         writeFile(t.backups + "/Song.wav", "older backup");
         writeFile(t.backups + "/Song_2.wav", "old backup");
       },
       "Song_4.wav"},
      {"backup name taken meanwhile (EEXIST)",
       [](ProcessorTaskTest& t) { t.operations->faults.push_back({"renameNoReplace", EEXIST, "backups/Song.wav"}); },
       "Song_2.wav"},
      {"backup folder on another file system (EXDEV)",
       [](ProcessorTaskTest& t) {
         // EXDEV is what a rename reports when the two paths lie on different file systems. The
         // move then has to copy the bytes and remove the source, and must end in the same state
         // as a plain rename.
         t.operations->faults.push_back({"renameNoReplace", EXDEV, "backups/Song.wav", 0, 1});
       },
       "Song.wav"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one fixture, so files, faults and recorded tags from the round before have
    // to go first; a leftover Song.wav backup would shift the expected number.
    fs::remove_all(music);
    fs::remove_all(backups);
    fs::create_directories(music);
    fs::create_directories(backups);
    operations->faults.clear();
    tags->tags.clear();
    tags->stamped.clear();
    c.arrange(*this);
    auto task = taskWithResult();
    task->postProcess();
    const auto& file = *task->file();
    EXPECT_EQ(file.status(), VLFile::Finished);
    EXPECT_EQ(file.error, 0);
    // The new name joins the original's stem with the result's extension: Song.wav and Song_VL.mp3
    // give Song.mp3.
    EXPECT_EQ(file.path(), music + "/Song.mp3");
    EXPECT_EQ(file.resultPath, music + "/Song.mp3");
    EXPECT_EQ(file.backupPath, backups + "/" + c.expectedBackup);
    EXPECT_EQ(originals(), std::vector<std::string>{backups + "/" + c.expectedBackup});
    EXPECT_EQ(readFile(music + "/Song.mp3"), kResult);
    EXPECT_FALSE(fs::exists(music + "/Song_VL.mp3"));
    EXPECT_FALSE(fs::exists(music + "/Song.wav"));
    // The own tag went onto the result before it took the original's place.
    ASSERT_EQ(tags->stamped, std::vector<std::string>{music + "/Song_VL.mp3"});
    // The fake keeps tags under the path they were written to, hence the old name. The tag carries
    // the backup's final name and is written once, so that name must be settled before tagging,
    // even when the first choice turned out to be taken.
    EXPECT_EQ(tags->tags[music + "/Song_VL.mp3"].backupFileName, backups + "/" + c.expectedBackup);
    EXPECT_TRUE(strayFiles().empty());
    EXPECT_EQ(ended.back(), task);
  }
  EXPECT_EQ(readFile(backups + "/Song.wav"), kOriginal) << "the last case left its backup";
}

// The tag step followed a link standing at the result's name on purpose: another user who could
// write the folder got the input's tags and the own tag written into a file of his choice.
TEST_F(ProcessorTaskTest, ALinkAtTheResultsNameIsRefusedAndTheFileItNamesStaysAsItWas) {
  // Both output options tag the result, so the link has to be refused whether or not the original
  // is to be replaced.
  for (std::int64_t option : {2, 1}) {
    SCOPED_TRACE(option);
    defaults->setInteger("output option", option);
    auto task = taskWithResult();
    const std::string victim = folder / "victim.mp3";
    writeFile(victim, "someone's own file");
    // taskWithResult() has just put a regular file here, and create_symlink fails on a name that
    // exists.
    fs::remove(music + "/Song_VL.mp3");
    fs::create_symlink(victim, music + "/Song_VL.mp3");
    tags->stamped.clear();
    task->postProcess();
    EXPECT_EQ(task->file()->status(), VLFile::Failed);
    EXPECT_EQ(task->file()->statusString(), "Could not tag result");
    EXPECT_EQ(readFile(victim), "someone's own file");
    // An unchanged victim alone would not be enough, since the fake records tags in memory; this
    // shows that no stamp was recorded for any path.
    EXPECT_TRUE(tags->stamped.empty());
    EXPECT_EQ(originals(), std::vector<std::string>{music + "/Song.wav"});
    // Removes the link itself, not the file it names. The next round writes its result to this
    // name again.
    fs::remove(music + "/Song_VL.mp3");
  }
}

TEST_F(ProcessorTaskTest, AFailedReplacementLeavesTheOriginalWhereItWasAndReportsTheFailure) {
  struct Case {
    const char* name;
    std::function<void(ProcessorTaskTest&)> arrange;
    // False only for the case that deletes the input; there the result is the last audio left and
    // must be kept.
    bool originalExists = true;
  };
  const Case cases[] = {
      {"no space for the copy to another file system (ENOSPC)",
       [](ProcessorTaskTest& t) {
         // Two faults work together: EXDEV turns the rename down so that the copy is tried at all,
         // and ENOSPC then makes the copy fail.
         t.operations->faults.push_back({"renameNoReplace", EXDEV, "backups/Song.wav", 0, 1});
         t.operations->faults.push_back({"copyExclusive", ENOSPC, "backups/"});
       }},
      {"backup folder refused (EACCES)",
       [](ProcessorTaskTest& t) { t.operations->faults.push_back({"renameNoReplace", EACCES, "backups/"}); }},
      {"result refused its place (EACCES)",
       [](ProcessorTaskTest& t) { t.operations->faults.push_back({"renameNoReplace", EACCES, "music/Song.mp3"}); }},
      {"result cannot be synced (EIO)",
       [](ProcessorTaskTest& t) { t.operations->faults.push_back({"syncFile", EIO, "Song_VL.mp3"}); }},
      {"another file at the destination (EEXIST)",
       [](ProcessorTaskTest& t) { writeFile(t.music + "/Song.mp3", "someone else's song"); }},
      {"no backup folder set", [](ProcessorTaskTest& t) { t.defaults->removeObject("backup folder bookmark"); }},
      {"file where the backup folder should be",
       [](ProcessorTaskTest& t) {
         fs::remove_all(t.backups);
         writeFile(t.backups, "not a folder");
       }},
      {"own tag cannot be saved", [](ProcessorTaskTest& t) { t.tags->stampFails = true; }},
      {"input vanished", [](ProcessorTaskTest& t) { fs::remove(t.music + "/Song.wav"); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(music);
    fs::remove_all(backups);
    fs::create_directories(music);
    fs::create_directories(backups);
    operations->faults.clear();
    tags->tags.clear();
    tags->stamped.clear();
    // This switch and the backup folder setting are each changed by one case and would otherwise
    // carry over into the cases after it.
    tags->stampFails = false;
    defaults->setString("backup folder bookmark", backups);
    auto task = taskWithResult();
    // Runs after taskWithResult(), unlike in the test of successful replacement: one case deletes
    // the Song.wav which that call writes.
    c.arrange(*this);
    // Noted before postProcess(), because afterwards a file at this name could also be a result
    // that was wrongly moved there.
    const bool otherAtDestination = fs::exists(music + "/Song.mp3");
    task->postProcess();
    const auto& file = *task->file();
    EXPECT_EQ(file.status(), VLFile::Failed);
    EXPECT_EQ(file.error, 2);
    // The row says in words what went wrong when the step told; the code stays in the tooltip.
    EXPECT_EQ(file.statusString(), file.errorReason.empty() ? "Error: 2" : file.errorReason);
    EXPECT_NE(file.statusToolTip().find("Error 2"), std::string::npos);
    // With an empty reason this holds trivially, since find("") returns 0; the line above still
    // demands the code.
    EXPECT_NE(file.statusToolTip().find(file.errorReason), std::string::npos);
    EXPECT_EQ(file.path(), music + "/Song.wav");
    if (c.originalExists) {
      // Where the original had already gone to the backup folder, as when the result is refused
      // its place, this demands that it was moved back and that no copy stayed behind.
      EXPECT_EQ(originals(), std::vector<std::string>{music + "/Song.wav"});
    } else {
      EXPECT_TRUE(originals().empty());
    }
    // An untagged "_VL" result beside the original that stayed was taken for a finished one.
    if (c.originalExists)
      EXPECT_FALSE(fs::exists(music + "/Song_VL.mp3")) << "a result that did not replace its original is removed";
    else
      EXPECT_EQ(readFile(music + "/Song_VL.mp3"), kResult) << "without the original the result stays";
    if (otherAtDestination) {
      EXPECT_EQ(readFile(music + "/Song.mp3"), "someone else's song");
    }
    if (fs::is_regular_file(backups)) {
      EXPECT_EQ(readFile(backups), "not a folder");
    }
    EXPECT_TRUE(strayFiles().empty());
    EXPECT_EQ(ended.back(), task) << "the end is posted like any other";
  }
}

// A file made at the original's name while the original was in the backup folder kept the
// result from its place and the original from coming back; the row said only that the original
// could not be replaced, and the user was never told where it was. The row and the log now name
// the backup that holds it.
TEST_F(ProcessorTaskTest, AFileMadeAtTheOriginalsNameMidReplacementLeavesTheRowNamingTheBackup) {
  writeFile(music + "/Song.wav", kOriginal);
  // The result has the original's extension here, so its destination is Song.wav itself. One
  // foreign file at that name then blocks both the result's move and the original's way back.
  writeFile(music + "/Song_VL.wav", kResult);
  auto file = VLFile::fileWithPath(music + "/Song.wav", "Song.wav");
  file->resultPath = music + "/Song_VL.wav";
  auto task = VLProcessorTask::taskWithFile(file, services());
  task->setSucceededForTesting(true, true);
  // Acts only in the moment right after the original has reached the backup folder, when its old
  // name is free.
  operations->hook = [&](const std::string& when, const std::string& operation, const std::string&, const std::string& to) {
    if (when == "after" && operation == "renameNoReplace" && to == backups + "/Song.wav")
      writeFile(music + "/Song.wav", "a new file at the original's name");
  };
  // Has to exist before postProcess(), whose log lines are checked below.
  vl::log::Capture log;
  task->postProcess();
  EXPECT_EQ(file->status(), VLFile::Failed);
  // Neither file may be overwritten: the original stays in the backup folder and the new file
  // keeps the name it took.
  EXPECT_EQ(readFile(backups + "/Song.wav"), kOriginal);
  EXPECT_EQ(readFile(music + "/Song.wav"), "a new file at the original's name");
  EXPECT_NE(file->statusString().find(backups + "/Song.wav"), std::string::npos) << file->statusString();
  EXPECT_TRUE(log.contains("is kept as '" + backups + "/Song.wav'"));
  EXPECT_TRUE(log.contains("could not move restore backup file '" + backups + "/Song.wav' after failed file move ("));
}

// A result without a name has no destination to take: the original stays, and the line names
// the input and the (empty) result.
TEST_F(ProcessorTaskTest, AResultWithoutANameLeavesTheOriginalAndSaysSo) {
  writeFile(music + "/Song.wav", kOriginal);
  auto file = VLFile::fileWithPath(music + "/Song.wav", "Song.wav");
  auto task = VLProcessorTask::taskWithFile(file, services());
  // Marked as succeeded although resultPath was never set, which is the state under test.
  task->setSucceededForTesting(true, true);
  vl::log::Capture log;
  task->postProcess();
  EXPECT_EQ(file->status(), VLFile::Failed);
  EXPECT_EQ(file->error, 2);
  EXPECT_EQ(originals(), std::vector<std::string>{music + "/Song.wav"});
  EXPECT_TRUE(log.contains("could not create output file destination from in:'" + music + "/Song.wav' out:''"));
  EXPECT_TRUE(strayFiles().empty());
}

// Compares device numbers. It is also false when either path cannot be read, so the caller skips
// its test instead of running it on a wrong assumption.
bool onOtherFileSystem(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev != sb.st_dev;
}

// Takes the copying path through a real device boundary, where the EXDEV cases above only inject
// the error.
TEST_F(ProcessorTaskTest, ACopyAcrossFileSystemsBeyondTheFileSizeLimitKeepsTheOriginal) {
  TempFolder shm;
  // shm only lends its folder name; the backup folder itself is made under /dev/shm, normally a
  // file system held in memory.
  const std::string otherBackups = "/dev/shm/" + shm.path().filename().string();
  std::error_code ec;
  if (!fs::create_directory(otherBackups, ec) || !onOtherFileSystem(otherBackups, music))
    GTEST_SKIP() << "no second file system for the backup folder";
  defaults->setString("backup folder bookmark", otherBackups);
  auto task = taskWithResult();
  // Holds even for root: the copy may not write more bytes than the limit. The signal is ignored
  // first, as the application does at start: the settings' writer thread may write under the
  // limit too.
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  ::getrlimit(RLIMIT_FSIZE, &old);
  // Only the soft limit is lowered. The hard limit stays, so the process can raise the soft one
  // again without privileges.
  rlimit small = old;
  // The original has 22 bytes, so a copy cannot get past the fourth. With SIGXFSZ ignored, the
  // write fails with an error instead of ending the process.
  small.rlim_cur = 4;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The limit and the signal handler apply to the whole process, so both are put back straight
  // after this call, before anything is checked.
  task->postProcess();
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(task->file()->status(), VLFile::Failed);
  EXPECT_EQ(task->file()->error, 2);
  EXPECT_EQ(filesWithBytes({music, otherBackups}, kOriginal), std::vector<std::string>{music + "/Song.wav"});
  // The part of the copy that was written before the limit must be gone too.
  EXPECT_TRUE(fs::is_empty(otherBackups));

  // Without the limit the same move copies, syncs and removes the original.
  auto again = taskWithResult();
  again->postProcess();
  EXPECT_EQ(again->file()->status(), VLFile::Finished);
  EXPECT_EQ(filesWithBytes({music, otherBackups}, kOriginal), std::vector<std::string>{otherBackups + "/Song.wav"});
  // Made by hand outside the fixture's folders, so it is also removed by hand.
  fs::remove_all(otherBackups);
}

// Gives nullopt when the file cannot be opened or its file system does not support these flags,
// which differs from a file with no flags set (0).
std::optional<std::uint32_t> inodeFlags(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  int flags = 0;
  const bool ok = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (fd >= 0) ::close(fd);
  return ok ? std::optional<std::uint32_t>(std::uint32_t(flags)) : std::nullopt;
}

// Errors are dropped on purpose of the callers' design: whoever needs the flag reads it back with
// inodeFlags(). The call sets the whole flag word, so callers pass the old bits along with the new
// one.
void setInodeFlags(const std::string& path, std::uint32_t flags) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  int value = int(flags);
  if (fd >= 0) ::ioctl(fd, FS_IOC_SETFLAGS, &value);
  if (fd >= 0) ::close(fd);
}

TEST_F(ProcessorTaskTest, AnImmutableOriginalIsReplacedAndTheResultTakesOverTheFlag) {
  auto task = taskWithResult();
  const auto before = inodeFlags(music + "/Song.wav");
  setInodeFlags(music + "/Song.wav", before.value_or(0) | BRVFileImmutableFlag);
  // Setting the attribute needs a privilege and a file system that supports it, so the test goes
  // by what reads back.
  if (!(inodeFlags(music + "/Song.wav").value_or(0) & BRVFileImmutableFlag))
    GTEST_SKIP() << "the immutable attribute cannot be set here";
  task->postProcess();
  EXPECT_EQ(task->file()->status(), VLFile::Finished);
  EXPECT_EQ(originals(), std::vector<std::string>{backups + "/Song.wav"});
  EXPECT_TRUE(inodeFlags(music + "/Song.mp3").value_or(0) & BRVFileImmutableFlag);
  // The flag moves over to the result; the backup has to stay an ordinary file that can be moved
  // or deleted.
  EXPECT_FALSE(inodeFlags(backups + "/Song.wav").value_or(0) & BRVFileImmutableFlag);
  // An immutable file cannot be deleted, not even by root, so the flag has to go before the
  // temporary folder is cleaned up.
  setInodeFlags(music + "/Song.mp3", before.value_or(0));
}

// Through the task's thread and the main queue, with a stand-in enhancer.
class ProcessorTaskRunTest : public ProcessorTaskTest {
 protected:
  // Shared between the test and the enhancers made by the factory. Its fields are read and changed
  // under its own mutex, since the enhancer works on the task's thread.
  std::shared_ptr<FakeEnhancer::Shared> shared = std::make_shared<FakeEnhancer::Shared>();

  // Starts a task and returns once its end has been posted. whileRunning is called between the
  // start and the draining, so a callback that holds the enhancer must also release it, or the
  // wait for the end fails.
  std::shared_ptr<VLProcessorTask> run(FakeEnhancer::Script script, std::function<void(VLProcessorTask&)> whileRunning = {}) {
    writeFile(music + "/Song.wav", kOriginal);
    auto file = VLFile::fileWithPath(music + "/Song.wav", "Song.wav");
    auto task = VLProcessorTask::taskWithFile(file, services(fakeEnhancers(std::move(script), shared)));
    const std::size_t endedBefore = ended.size();
    task->start();
    // Holds however fast the task's thread is, because the end comes through the main queue and
    // nothing has drained that yet.
    EXPECT_EQ(file->status(), VLFile::Analyzing);
    if (whileRunning) whileRunning(*task);
    EXPECT_TRUE(drainUntil([&] { return ended.size() > endedBefore; }));
    return task;
  }
};

TEST_F(ProcessorTaskRunTest, ACancelledTaskLeavesNoOutputAndTheFileReady) {
  for (const char* stage : {"pass two", "pass three", "written"}) {
    SCOPED_TRACE(stage);
    fs::remove_all(music);
    fs::create_directories(music);
    // The script needs the task in order to cancel it, yet must exist before the task does. So it
    // refers to this variable, filled in later, and the mutex covers the hand-over between the two
    // threads.
    std::shared_ptr<VLProcessorTask> self;
    std::mutex selfMutex;
    FakeEnhancer::Script script;
    // Called with each stage's name and cancels only at the chosen one. It refers to locals of
    // this round, so the round may not finish before the task has ended; the drain below sees to
    // that.
    script.stage = [&, stage = std::string(stage)](const std::string& name, const std::string&) {
      if (name != stage) return;
      std::lock_guard lock(selfMutex);
      self->cancel();
    };
    writeFile(music + "/Song.wav", kOriginal);
    auto file = VLFile::fileWithPath(music + "/Song.wav", "Song.wav");
    {
      std::lock_guard lock(selfMutex);
      self = VLProcessorTask::taskWithFile(file, services(fakeEnhancers(script, shared)));
    }
    const std::size_t endedBefore = ended.size();
    self->start();
    ASSERT_TRUE(drainUntil([&] { return ended.size() > endedBefore; }));
    EXPECT_TRUE(self->isCancelled());
    // Cancelling is not a failure: the file goes back to the state from which it can be processed
    // again.
    EXPECT_EQ(file->status(), VLFile::ReadyToProcess);
    EXPECT_TRUE(file->resultPath.empty());
    EXPECT_FALSE(fs::exists(music + "/Song_VL.mp3"));
    EXPECT_EQ(originals(), std::vector<std::string>{music + "/Song.wav"});
    EXPECT_TRUE(fs::is_empty(backups));
    std::lock_guard lock(selfMutex);
    self.reset();
  }
}

TEST_F(ProcessorTaskRunTest, EndStatesOfARun) {
  struct Case {
    const char* name;
    std::int64_t outputOption;
    FakeEnhancer::Script script;
    std::int64_t status, error;
    std::string statusText;
  };
  FakeEnhancer::Script fails;
  fails.fails = true;
  FakeEnhancer::Script processedBefore;
  // Fails like the case above but with error 1, which the row shows as "Already Processed"; the
  // other failure has error 2 and shows only its number.
  processedBefore.fails = true;
  processedBefore.failureError = 1;
  const Case cases[] = {
      {"beside the input", 1, {}, VLFile::Finished, 0, "Finished"},
      {"replacing", 2, {}, VLFile::Finished, 0, "Finished"},
      {"failed", 2, fails, VLFile::Failed, 2, "Error: 2"},
      {"processed before", 2, processedBefore, VLFile::Failed, 1, "Already Processed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(music);
    fs::create_directories(music);
    defaults->setInteger("output option", c.outputOption);
    auto task = run(c.script);
    EXPECT_EQ(task->replaceOriginal(), c.outputOption == 2);
    EXPECT_EQ(task->file()->status(), c.status);
    EXPECT_EQ(task->file()->error, c.error);
    EXPECT_EQ(task->file()->statusString(), c.statusText);
    EXPECT_EQ(task->file()->isProcessed, c.status == VLFile::Finished);
    // Only option 1 leaves the result under its _VL name and the original untouched; when
    // replacing, both have moved by now.
    if (c.status == VLFile::Finished && c.outputOption == 1) {
      EXPECT_EQ(task->file()->resultPath, music + "/Song_VL.mp3");
      EXPECT_EQ(readFile(music + "/Song.wav"), kOriginal);
      // Nothing was moved to a backup in this mode, so the tag names none.
      EXPECT_EQ(tags->tags[music + "/Song_VL.mp3"], (VelmoraTag{std::nullopt, true}));
    }
  }
}

// A missing enhancer must still lead to a posted end, with error 2, so that whoever waits for the
// task is not left waiting.
TEST_F(ProcessorTaskRunTest, WithoutAnEnhancerTheFileFails) {
  writeFile(music + "/Song.wav", kOriginal);
  auto file = VLFile::fileWithPath(music + "/Song.wav", "Song.wav");
  auto task = VLProcessorTask::taskWithFile(file, services(nullptr));
  task->start();
  task->start();  // a second start does nothing
  ASSERT_TRUE(drainUntil([&] { return !ended.empty(); }));
  EXPECT_EQ(ended.size(), 1u);
  EXPECT_EQ(file->status(), VLFile::Failed);
  EXPECT_EQ(file->error, 2);
}

TEST_F(ProcessorTaskRunTest, TheMainQueueRunsWhileATaskIsHeldInARender) {
  FakeEnhancer::Script script;
  script.holdInPassTwo = true;
  bool servedWhileHeld = false;
  auto task = run(script, [&](VLProcessorTask&) {
    // A failed ASSERT leaves only this lambda, not the test; run() then goes on to wait for the
    // end.
    ASSERT_TRUE(drainUntil([&] {
      std::lock_guard lock(shared->mutex);
      return shared->held == 1;
    }));
    bool ran = false;
    // If the render held up the main queue, this block would not run and the wait below would give
    // up after ten seconds.
    vl::dispatch::mainQueue().async([&] { ran = true; });
    EXPECT_TRUE(drainUntil([&] { return ran; }, std::chrono::seconds(10)));
    std::lock_guard lock(shared->mutex);
    // The enhancer must still be held at this point; otherwise the block might have run only after
    // the render was over.
    servedWhileHeld = ran && shared->held == 1;
    // Set under the mutex and before the notify, so that a waiting enhancer cannot miss the
    // change.
    shared->released = true;
    shared->changed.notify_all();
  });
  EXPECT_TRUE(servedWhileHeld);
  EXPECT_EQ(task->file()->status(), VLFile::Finished);
}

}  // namespace

namespace {

TEST(EnhancerFactory, TheDefaultIsTheApplicationsFileEnhancer) {
  // Null brings back the built-in default, so the test does not depend on a factory set earlier in
  // the same process.
  vl::pipeline::setDefaultEnhancerFactory(nullptr);
  auto enhancer = vl::pipeline::defaultEnhancerFactory()(vl::pipeline::EnhancerOptions{nullptr, true, nullptr});
  ASSERT_NE(enhancer, nullptr);
  EXPECT_FALSE(enhancer->isCancelled());
  enhancer->setCancelled();
  EXPECT_TRUE(enhancer->isCancelled());
}

}  // namespace

namespace {

TEST(NotificationCenter, DeliversByNameInOrderAndToleratesChangesWhilePosting) {
  vl::pipeline::NotificationCenter center;
  std::vector<std::string> seen;
  // Declared ahead of the first observer, which captures it by reference. The id is assigned below
  // and read only once a post runs.
  int second = 0;
  center.addObserver("a", [&](const auto& n) {
    seen.push_back("first " + std::any_cast<std::string>(n.object));
    center.removeObserver(second);  // removed while the post runs: not called any more
  });
  second = center.addObserver("a", [&](const auto&) { seen.push_back("second"); });
  center.addObserver("b", [&](const auto& n) { seen.push_back(n.name); });
  // Passed as std::string because the observer casts to exactly that type; a bare literal would
  // arrive as const char* and throw.
  center.post("a", std::string("x"));
  center.post("b");
  // Nobody observes "c", so this post must pass without effect.
  center.post("c");
  EXPECT_EQ(seen, (std::vector<std::string>{"first x", "b"}));
}

}  // namespace
