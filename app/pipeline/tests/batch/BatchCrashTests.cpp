// A batch that replaces originals, killed outright at the worst moments: no original may be
// lost or doubled, and the next start's crash list names exactly the files in work.
#include "BatchTestSupport.h"

#include <vlpipeline/Processor.h>

#include <gtest/gtest.h>

#include <csignal>
#include <spawn.h>
#include <sys/wait.h>

// Runs a replacing batch in a child process that kills itself at a chosen point, then checks from
// the parent what is left on disk. The parent starts the same test program again with a filter for
// the child test, and passes the folder and the kill point in environment variables. The child's
// answer is its wait status plus the files it leaves, among them the defaults file that holds the
// crash list. Each case gets a fresh folder, and the last one lets the child finish, as the
// control.
extern char** environ;

namespace {

using namespace vl::pipeline;
using namespace vl::pipeline::testing;
namespace fs = std::filesystem;
using Paths = std::vector<std::string>;

const char* const kCrashFolderVariable = "VELMORA_CRASH_TEST_FOLDER";
const char* const kCrashPointVariable = "VELMORA_CRASH_TEST_KILL_POINT";

// The text differs for each name, so a file can be found by its bytes wherever the batch has moved
// it.
std::string original(const std::string& name) { return "original audio of " + name; }

// Runs in the child process only: a replacing batch over music/a.wav and music/b.wav, one task
// at a time, that kills itself at the named point while working on b.wav.
TEST(BatchCrashChild, Run) {
  const char* folderText = std::getenv(kCrashFolderVariable);
  const char* killText = std::getenv(kCrashPointVariable);
  // In an ordinary run of the whole test program the variables are unset and this test skips;
  // building the strings below from null pointers would be undefined.
  if (!folderText || !killText) GTEST_SKIP() << "runs only as the child of the crash tests";
  const std::string folder = folderText, killPoint = killText;
  const std::string music = folder + "/music", backups = folder + "/backups";

  auto defaults = std::make_shared<UserDefaults>(folder + "/defaults.conf");
  UserDefaults::setStandard(defaults);
  defaults->setInteger("output option", 2);
  // Four processors are reported below, so this setting is what keeps a.wav and b.wav from
  // overlapping; the parent's expectations rest on that order.
  defaults->setInteger("maximum parallel tasks", 1);
  defaults->setString("backup folder bookmark", backups);
  defaults->synchronize();
  setFileItemServices(std::make_shared<MemoryTagServices>());
  brv::BRVCrashMonitor monitor;
  useDefaultsForCrashMonitor(monitor, defaults);
  BRVLogger logger(folder + "/Logs");

  // SIGKILL cannot be caught, so no destructor or exit handler runs and only what already reached
  // the disk counts.
  auto die = [] { ::raise(SIGKILL); };
  FakeEnhancer::Script script;
  script.stage = [&](const std::string& stage, const std::string& path) {
    if (stage == killPoint && path == music + "/b.wav") die();
  };
  auto operations = std::make_shared<FaultyFileOperations>();
  operations->hook = [&](const std::string& when, const std::string& operation, const std::string&,
                         const std::string& to) {
    if (operation != "renameNoReplace") return;
    // The target path is compared in full, so the moves made for a.wav pass through the same hook
    // without a kill.
    if (killPoint == "after backup move" && when == "after" && to == backups + "/b.wav") die();
    if (killPoint == "before rename" && when == "before" && to == music + "/b.mp3") die();
  };

  VLProcessor::Services services;
  services.taskServices.makeEnhancer = fakeEnhancers(script, std::make_shared<FakeEnhancer::Shared>());
  services.taskServices.fileOperations = operations;
  services.taskServices.defaults = defaults;
  services.taskServices.selectedTemplate = [] { return nullptr; };
  services.crashMonitor = &monitor;
  services.logger = &logger;
  services.processorCount = [] { return 4u; };
  VLProcessor batch(services);
  batch.addPaths({music + "/a.wav", music + "/b.wav"});
  batch.start();
  ASSERT_TRUE(drainUntil([&] { return !batch.isProcessing(); }));
  setFileItemServices(nullptr);
  UserDefaults::setStandard(nullptr);
}

// Returns the raw wait status, not an exit code, so the caller can tell a signal from an exit; -1
// means the child could not be started.
int runChild(const std::string& folder, const std::string& killPoint) {
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e) environment.emplace_back(*e);
  environment.push_back(std::string(kCrashFolderVariable) + "=" + folder);
  environment.push_back(std::string(kCrashPointVariable) + "=" + killPoint);
  environment.push_back("VELMORA_LOG_STDERR=0");
  std::vector<char*> envp;
  // These pointers refer into the strings of the vector, so all variables must be added before
  // this loop.
  for (auto& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string filter = "--gtest_filter=BatchCrashChild.Run";
  char* argv[] = {const_cast<char*>(self.c_str()), filter.data(), nullptr};
  pid_t pid = 0;
  if (::posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

TEST(BatchCrash, KilledAnywhereEveryOriginalExistsOnceAndTheCrashListNamesTheFileInWork) {
  struct Case {
    const char* killPoint;
    bool killed;
  } cases[] = {
      {"pass two", true}, {"pass three", true}, {"after backup move", true}, {"before rename", true}, {"none", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.killPoint);
    TempFolder folder;
    const std::string music = folder / "music", backups = folder / "backups";
    fs::create_directories(music);
    fs::create_directories(backups);
    for (const char* name : {"a.wav", "b.wav"}) writeFile(music + "/" + name, original(name));

    const int status = runChild(folder.path().string(), c.killPoint);
    if (c.killed) {
      // A child that failed an assertion or skipped exits normally and fails here, so a kill point
      // that is never reached cannot pass unnoticed.
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
    } else {
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }

    // Zero matches would mean a lost original, two a doubled one.
    for (const char* name : {"a.wav", "b.wav"})
      EXPECT_EQ(filesWithBytes({music, backups}, original(name)).size(), 1u) << name;
    // a.wav was done before b.wav started.
    EXPECT_EQ(filesWithBytes({backups}, original("a.wav")), Paths{backups + "/a.wav"});
    EXPECT_TRUE(fs::exists(music + "/a.mp3"));

    // The next start reads the list from the defaults file.
    UserDefaults nextStart(folder / "defaults.conf");
    const auto list = nextStart.stringArrayForKey(brv::BRVCrashMonitor::kMonitoredFilePathsKey);
    if (c.killed) {
      // The path in music is expected even after the backup move, when the bytes already lie in
      // backups.
      EXPECT_EQ(list, Paths{music + "/b.wav"});
    } else {
      // After a full run the key must be absent; a stored empty list would fail.
      EXPECT_EQ(list, std::nullopt);
      EXPECT_EQ(filesWithBytes({backups}, original("b.wav")), Paths{backups + "/b.wav"});
    }
  }
}

}  // namespace
