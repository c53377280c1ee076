// A batch with the application's own enhancer, killed outright inside pass three and inside the
// replacement of the original: the output name holds nothing or a complete file, a symbolic link
// lying at the output name keeps its target unchanged, the original survives byte for byte, and
// the next start finishes or rolls back the replacement and names the file where the user finds it.
// A result that replaces its original never shows under a name of its own, and a file swapped in
// under its hidden name never takes the original's place.
#include "BatchTestSupport.h"

#include <vlpipeline/FileEnhancer.h>
#include <vlpipeline/PendingWork.h>
#include <vlpipeline/Processor.h>
#include <vlpipeline/Recorder.h>
#include <vlpipeline/TagServices.h>
#include <vlpipeline/TemplateManager.h>

#include <BRVAudio/BRVAudioFile.h>
#include <BRVAudio/BRVLameInfoHeader.h>
#include <brvtoolkit/FileFlags.h>

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <string_view>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

extern char** environ;

namespace {

using namespace vl::pipeline;
using namespace vl::pipeline::testing;
namespace fs = std::filesystem;
using Paths = std::vector<std::string>;

const char* const kFolderVariable = "VELMORA_KILL_TEST_FOLDER";
const char* const kKillPointVariable = "VELMORA_KILL_TEST_POINT";
const char* const kOptionVariable = "VELMORA_KILL_TEST_OUTPUT_OPTION";
constexpr unsigned kMusicRate = 44100;
constexpr double kSeconds = 6;

// Music-like noise and tones, 16-bit stereo PCM WAV.
void writeMusic(const std::string& path) {
  const auto frames = std::size_t(kMusicRate * kSeconds);
  std::string data;
  std::uint32_t seed = 12345u;
  for (std::size_t i = 0; i < frames; ++i)
    for (unsigned c = 0; c < 2; ++c) {
      seed = seed * 1664525u + 1013904223u;
      const double noise = double(seed >> 8) / double(1u << 24) - 0.5;
      const double t = double(i) / kMusicRate;
      const double v = 0.3 * std::sin(2 * M_PI * 110.0 * t) + 0.15 * std::sin(2 * M_PI * 660.0 * t + c) + 0.1 * noise;
      const auto q = std::int16_t(std::lround(v * 32767));
      data += char(q & 0xff);
      data += char((q >> 8) & 0xff);
    }
  writeStereoPcm16Wav(path, kMusicRate, data);
}

// Frames the file decodes to; 0 when it does not open.
std::size_t decodedFrames(const std::string& path) {
  BRVAudioFile* file = nullptr;
  if (BRVAudioFileOpen(&file, path.c_str()) != 0) return 0;
  AudioStreamBasicDescription format{};
  BRVAudioFileGetFileStreamFormat(file, &format);
  const auto client = VLFileEnhancer::floatFormat(format.mSampleRate, format.mChannelsPerFrame);
  BRVAudioFileSetReadStreamFormat(file, &client);
  std::vector<float> block(4096 * std::size_t(format.mChannelsPerFrame));
  std::size_t frames = 0;
  for (;;) {
    AudioBufferList list;
    list.mNumberBuffers = 1;
    list.mBuffers[0].mNumberChannels = format.mChannelsPerFrame;
    list.mBuffers[0].mDataByteSize = UInt32(block.size() * 4);
    list.mBuffers[0].mData = block.data();
    UInt32 n = 4096;
    if (BRVAudioFileRead(file, &n, &list) != 0 || n == 0) break;
    frames += n;
  }
  BRVAudioFileDispose(file);
  return frames;
}

std::vector<std::string> hiddenFiles(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec))
    if (e.path().filename().string().front() == '.') names.push_back(e.path().filename().string());
  return names;
}

std::size_t entriesIn(const std::string& folder) {
  std::error_code ec;
  std::size_t n = 0;
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) ++n;
  return n;
}

// Runs in the child process only: one file, MP3 output at an average bit rate, killed at the
// named point. Its pending work goes to <folder>/pending, as the application's goes to its
// private data folder.
TEST(BatchKillChild, Run) {
  const char* folderText = std::getenv(kFolderVariable);
  const char* killText = std::getenv(kKillPointVariable);
  const char* optionText = std::getenv(kOptionVariable);
  if (!folderText || !killText || !optionText) GTEST_SKIP() << "runs only as the child of the kill tests";
  const std::string folder = folderText, killPoint = killText;
  const std::string music = folder + "/music", backups = folder + "/backups";

  auto defaults = std::make_shared<UserDefaults>(folder + "/defaults.conf");
  UserDefaults::setStandard(defaults);
  defaults->setInteger("output option", std::atoi(optionText));
  defaults->setInteger("output file format", 1);
  defaults->setInteger("mp3 encoding", 1);
  defaults->setInteger("maximum parallel tasks", 1);
  defaults->setString("backup folder bookmark", backups);
  defaults->synchronize();
  setFileItemServices(makeTagFileItemServices());
  PendingWork::setShared(std::make_shared<PendingWork>(folder + "/pending"));
  brv::BRVCrashMonitor monitor;
  useDefaultsForCrashMonitor(monitor, defaults);
  BRVLogger logger(folder + "/Logs");
  VLFileEnhancer::setResourcesFolder(fs::path(VL_APP_CONTENTS_DIR) / "Resources");
  const auto templates = VLTemplateManager::loadTemplatesFromFile(
      (fs::path(VL_APP_CONTENTS_DIR) / "Resources" / "Templates.xml").string());
  ASSERT_FALSE(templates.empty());

  auto die = [] { ::raise(SIGKILL); };
  VLFileEnhancer::setRenderObserver([&](VLFileEnhancer&, VLFileEnhancer::Pass pass, std::int64_t blocks) {
    // Some way into the encoding: the recording has written part of the file.
    if (killPoint == "pass three" && pass == VLFileEnhancer::Pass::Three && blocks == 100) die();
  });
  auto operations = std::make_shared<FaultyFileOperations>();
  operations->hook = [&](const std::string& when, const std::string& operation, const std::string& from,
                         const std::string& to) {
    if (operation != "renameNoReplace") return;
    if (killPoint == "before backup move" && when == "before" && to == backups + "/song.wav") die();
    if (killPoint == "after backup move" && when == "after" && to == backups + "/song.wav") die();
    if (killPoint == "swap before rename" && when == "before" && to == music + "/song.mp3") {
      // Someone who can write the folder puts another file under the result's name.
      writeFile(folder + "/decoy.mp3", "another file, not the result");
      fs::rename(folder + "/decoy.mp3", from);
    }
    if (killPoint == "before rename" && when == "before" && to == music + "/song.mp3") die();
    if (killPoint == "after rename" && when == "after" && to == music + "/song.mp3") die();
  };

  VLProcessor::Services services;
  services.taskServices.makeEnhancer = fileEnhancerFactory();
  services.taskServices.fileOperations = operations;
  services.taskServices.defaults = defaults;
  services.taskServices.selectedTemplate = [&] { return templates.front(); };
  services.crashMonitor = &monitor;
  services.logger = &logger;
  services.processorCount = [] { return 1u; };
  VLProcessor batch(services);
  batch.addPaths({music + "/song.wav"});
  batch.start();
  ASSERT_TRUE(drainUntil([&] { return !batch.isProcessing(); }, std::chrono::seconds(300)));
  VLFileEnhancer::setRenderObserver(nullptr);
  PendingWork::setShared(nullptr);
  setFileItemServices(nullptr);
  UserDefaults::setStandard(nullptr);
}

int runChild(const std::string& folder, const std::string& killPoint, int option) {
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e)
    if (std::string_view(*e).substr(0, 16) != "XDG_RUNTIME_DIR=") environment.emplace_back(*e);
  // The child's temporary files (the passes' intermediate audio) in the test's folder: killed,
  // it cannot remove them, and in the user's shared temporary folder they would pile up, a few
  // megabytes a kill and run.
  const std::string runtime = folder + "/runtime";
  if (::mkdir(runtime.c_str(), 0700) != 0) return -1;
  environment.push_back("XDG_RUNTIME_DIR=" + runtime);
  environment.push_back(std::string(kFolderVariable) + "=" + folder);
  environment.push_back(std::string(kKillPointVariable) + "=" + killPoint);
  environment.push_back(std::string(kOptionVariable) + "=" + std::to_string(option));
  environment.push_back("VELMORA_LOG_STDERR=0");
  std::vector<char*> envp;
  for (auto& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string filter = "--gtest_filter=BatchKillChild.Run";
  char* argv[] = {const_cast<char*>(self.c_str()), filter.data(), nullptr};
  pid_t pid = 0;
  if (::posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

TEST(BatchKill, TheOutputNameHoldsNothingOrACompleteFileAndTheNextStartFinishesOrRollsBack) {
  enum class After { OriginalInPlace, ResultInPlace };
  struct Case {
    const char* killPoint;
    int option;  // 1: next to the input; 2: replacing the original
    bool killed;
    After after;
  } cases[] = {
      {"pass three", 1, true, After::OriginalInPlace},
      {"pass three", 2, true, After::OriginalInPlace},
      {"before backup move", 2, true, After::OriginalInPlace},
      {"after backup move", 2, true, After::OriginalInPlace},
      {"before rename", 2, true, After::OriginalInPlace},
      {"after rename", 2, true, After::ResultInPlace},
      {"none", 2, false, After::ResultInPlace},
      {"swap before rename", 2, false, After::OriginalInPlace},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.killPoint) + ", output option " + std::to_string(c.option));
    TempFolder folder;
    const std::string music = folder / "music", backups = folder / "backups", pending = folder / "pending";
    fs::create_directories(music);
    fs::create_directories(backups);
    writeMusic(music + "/song.wav");
    const std::string original = readFile(music + "/song.wav");
    const std::size_t inputFrames = decodedFrames(music + "/song.wav");
    ASSERT_EQ(inputFrames, std::size_t(kMusicRate * kSeconds));
    // A link where the result will be written, to a file that must never change.
    writeFile(folder / "precious.txt", "not audio, and not to be written");
    fs::create_symlink(folder / "precious.txt", music + "/song_VL.mp3");

    const int status = runChild(folder.path().string(), c.killPoint, c.option);
    if (c.killed) {
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
    } else {
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }

    // Right after the kill, before any recovery.
    EXPECT_EQ(readFile(folder / "precious.txt"), "not audio, and not to be written");
    const std::string outputName = music + "/song_VL.mp3";
    if (fs::is_symlink(outputName)) {
      EXPECT_EQ(fs::read_symlink(outputName), fs::path(folder / "precious.txt")) << "the link as it was";
    } else if (fs::exists(outputName)) {
      EXPECT_NEAR(double(decodedFrames(outputName)), double(inputFrames), 2.0) << "a complete file or none";
    }
    const bool swapped = std::string(c.killPoint) == "swap before rename";
    if (std::string(c.killPoint) == "pass three") {
      EXPECT_EQ(hiddenFiles(music).size(), 1u) << "the partial recording lay under its hidden name";
    }
    if (c.option == 2) {
      // Replacing: the result never had a name of its own beside the original (the link the
      // test laid there is still all there is), whenever the kill came.
      EXPECT_TRUE(fs::is_symlink(outputName)) << "a result showed beside the original";
      if (c.killed && c.after == After::OriginalInPlace && std::string(c.killPoint) != "pass three") {
        EXPECT_EQ(hiddenFiles(music).size(), 1u) << "the complete result lay under its hidden name";
      }
    }
    if (swapped) {
      EXPECT_NE(readFile(music + "/song.mp3"), "another file, not the result");
    }
    EXPECT_EQ(filesWithBytes({music, backups}, original).size(), 1u) << "the original exists once, byte for byte";

    // The next start.
    UserDefaults nextStart(folder / "defaults.conf");
    brv::BRVCrashMonitor monitor;
    useDefaultsForCrashMonitor(monitor, std::shared_ptr<UserDefaults>(&nextStart, [](UserDefaults*) {}));
    PendingWork journal(pending);
    journal.setBackupFolder(backups);
    journal.recover(*FileOperations::system(), monitor);
    EXPECT_EQ(entriesIn(pending), 0u) << "every entry finished or rolled back";
    if (swapped) {
      // The swapped-in file is not ours: it is left where it was put.
      EXPECT_EQ(hiddenFiles(music).size(), 1u);
    } else {
      EXPECT_TRUE(hiddenFiles(music).empty()) << "no partial recording stays behind";
    }
    EXPECT_EQ(readFile(folder / "precious.txt"), "not audio, and not to be written");

    if (c.after == After::OriginalInPlace) {
      EXPECT_EQ(readFile(music + "/song.wav"), original) << "the original is back under its own name";
      EXPECT_FALSE(fs::exists(backups + "/song.wav"));
      EXPECT_FALSE(fs::exists(music + "/song.mp3"));
      EXPECT_FALSE(fs::exists(outputName) && !fs::is_symlink(outputName)) << "no result a later run takes for done";
      if (c.killed) {
        EXPECT_EQ(monitor.paths(), Paths{music + "/song.wav"}) << "the warning names a file that is there";
      } else {
        EXPECT_EQ(monitor.paths(), std::nullopt);
      }
    } else {
      EXPECT_FALSE(fs::exists(music + "/song.wav"));
      EXPECT_EQ(readFile(backups + "/song.wav"), original);
      EXPECT_NEAR(double(decodedFrames(music + "/song.mp3")), double(inputFrames), 2.0);
      const BRVLameInfoHeader header = BRVLameInfoHeaderLoad((music + "/song.mp3").c_str());
      EXPECT_TRUE(header.hasXingHeader) << "an average-rate MP3 carries its information frame";
      if (c.killed) {
        EXPECT_EQ(monitor.paths(), Paths{music + "/song.mp3"}) << "the warning names the file where it now is";
      } else {
        EXPECT_EQ(monitor.paths(), std::nullopt);
      }
    }
  }
}

const char* const kRestoreFormatVariable = "VELMORA_KILL_TEST_RESTORE_FORMAT";
// Set: the processed file carries the immutable flag when Restore starts.
const char* const kRestoreImmutableVariable = "VELMORA_KILL_TEST_RESTORE_IMMUTABLE";

// The inode flags of `path` with the immutable one set or cleared; whether it then reads so.
bool setImmutable(const std::string& path, bool on) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (done) {
    flags = on ? int(std::uint32_t(flags) | BRVFileImmutableFlag) : int(std::uint32_t(flags) & ~BRVFileImmutableFlag);
    done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return done;
}

// Runs in the child process only: one file replaced by its result (WAV output: the original comes
// back under the result's own name; MP3 output: under its own name beside it), then Restore
// Original File, killed at the named step.
TEST(BatchKillChild, Restore) {
  const char* folderText = std::getenv(kFolderVariable);
  const char* killText = std::getenv(kKillPointVariable);
  const char* formatText = std::getenv(kRestoreFormatVariable);
  if (!folderText || !killText || !formatText) GTEST_SKIP() << "runs only as the child of the restore kill tests";
  const std::string folder = folderText, killPoint = killText;
  const std::string music = folder + "/music", backups = folder + "/backups";
  const int format = std::atoi(formatText);
  const std::string result = music + (format == 0 ? "/song.wav" : "/song.mp3");

  auto defaults = std::make_shared<UserDefaults>(folder + "/defaults.conf");
  UserDefaults::setStandard(defaults);
  defaults->setInteger("output option", 2);
  defaults->setInteger("output file format", format);
  defaults->setInteger("maximum parallel tasks", 1);
  defaults->setString("backup folder bookmark", backups);
  // The output folder names the music folder: its hidden files are cleaned at the next start.
  defaults->setString("output folder bookmark", music);
  defaults->synchronize();
  setFileItemServices(makeTagFileItemServices());
  PendingWork::setShared(std::make_shared<PendingWork>(folder + "/pending"));
  brv::BRVCrashMonitor monitor;
  useDefaultsForCrashMonitor(monitor, defaults);
  BRVLogger logger(folder + "/Logs");
  VLFileEnhancer::setResourcesFolder(fs::path(VL_APP_CONTENTS_DIR) / "Resources");
  const auto templates = VLTemplateManager::loadTemplatesFromFile(
      (fs::path(VL_APP_CONTENTS_DIR) / "Resources" / "Templates.xml").string());
  ASSERT_FALSE(templates.empty());

  bool restoring = false;
  auto die = [] { ::raise(SIGKILL); };
  auto operations = std::make_shared<FaultyFileOperations>();
  operations->hook = [&](const std::string& when, const std::string& operation, const std::string& from,
                         const std::string& to) {
    if (!restoring) return;
    const bool toStaging = fs::path(to).filename().string().starts_with(".velmora-restore-");
    if (operation == "renameNoReplace" && from == backups + "/song.wav" && (toStaging || to == music + "/song.wav")) {
      if (killPoint == "before the backup moves" && when == "before") die();
      if (killPoint == "after the backup moved" && when == "after") die();
    }
    if (operation == "renameReplacing" && to == result) {
      if (killPoint == "before the swap" && when == "before") die();
      if (killPoint == "after the swap" && when == "after") die();
    }
    if (operation == "unlink" && from == result) {
      if (killPoint == "before the processed file goes" && when == "before") die();
      if (killPoint == "after the processed file went" && when == "after") die();
    }
  };

  VLProcessor::Services services;
  services.taskServices.makeEnhancer = fileEnhancerFactory();
  services.taskServices.fileOperations = operations;
  services.taskServices.defaults = defaults;
  services.taskServices.selectedTemplate = [&] { return templates.front(); };
  services.crashMonitor = &monitor;
  services.logger = &logger;
  services.processorCount = [] { return 1u; };
  VLProcessor batch(services);
  batch.addPaths({music + "/song.wav"});
  batch.start();
  ASSERT_TRUE(drainUntil([&] { return !batch.isProcessing(); }, std::chrono::seconds(300)));
  ASSERT_EQ(batch.files().size(), 1u);
  ASSERT_EQ(batch.files().front()->status(), VLFile::Finished);
  ASSERT_EQ(batch.files().front()->path(), result);
  if (std::getenv(kRestoreImmutableVariable)) {
    ASSERT_TRUE(setImmutable(result, true));
  }
  restoring = true;
  batch.restoreOriginalFileInternal(*batch.files().front());
  EXPECT_EQ(batch.files().front()->status(), VLFile::RestoredOriginal);
  PendingWork::setShared(nullptr);
  setFileItemServices(nullptr);
  UserDefaults::setStandard(nullptr);
}

int runRestoreChild(const std::string& folder, const std::string& killPoint, int format, bool immutable = false) {
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e)
    if (std::string_view(*e).substr(0, 16) != "XDG_RUNTIME_DIR=") environment.emplace_back(*e);
  const std::string runtime = folder + "/runtime";
  if (::mkdir(runtime.c_str(), 0700) != 0) return -1;
  environment.push_back("XDG_RUNTIME_DIR=" + runtime);
  environment.push_back(std::string(kFolderVariable) + "=" + folder);
  environment.push_back(std::string(kKillPointVariable) + "=" + killPoint);
  environment.push_back(std::string(kRestoreFormatVariable) + "=" + std::to_string(format));
  if (immutable) environment.push_back(std::string(kRestoreImmutableVariable) + "=1");
  environment.push_back("VELMORA_LOG_STDERR=0");
  std::vector<char*> envp;
  for (auto& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string filter = "--gtest_filter=BatchKillChild.Restore";
  char* argv[] = {const_cast<char*>(self.c_str()), filter.data(), nullptr};
  pid_t pid = 0;
  if (::posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

// A kill between Restore's two steps left the processed file under the track's name and the
// original only under a hidden name beside it; with the output folder set to that music folder
// the next start deleted it as a leftover. Killed at each step, the next start finds the
// original in place or in the backup folder, once, and no hidden file stays. A processed file
// that carried the immutable flag alike: clearing the flag changed its change time after the
// restore had recorded it, and the next start no longer knew it as the processed file.
TEST(BatchKill, ARestoreKilledAtEachStepLeavesTheOriginalInPlaceOrInTheBackupFolder) {
  enum class After { InBackupFolder, InPlace };
  struct Case {
    const char* killPoint;
    int format;  // 0: WAV, the original takes the result's own name; 1: MP3, its own name beside it
    bool killed;
    After after;
    bool immutable = false;  // the processed file carries the immutable flag
  } cases[] = {
      {"after the backup moved", 0, true, After::InPlace, true},
      {"before the swap", 0, true, After::InPlace, true},
      {"after the backup moved", 1, true, After::InPlace, true},
      {"before the processed file goes", 1, true, After::InPlace, true},
      {"before the backup moves", 0, true, After::InBackupFolder},
      {"after the backup moved", 0, true, After::InPlace},
      {"before the swap", 0, true, After::InPlace},
      {"after the swap", 0, true, After::InPlace},
      {"before the backup moves", 1, true, After::InBackupFolder},
      {"after the backup moved", 1, true, After::InPlace},
      {"before the processed file goes", 1, true, After::InPlace},
      {"after the processed file went", 1, true, After::InPlace},
      {"none", 0, false, After::InPlace},
      {"none", 1, false, After::InPlace},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.killPoint) + ", output format " + std::to_string(c.format) +
                 (c.immutable ? ", immutable processed file" : ""));
    TempFolder folder;
    const std::string music = folder / "music", backups = folder / "backups", pending = folder / "pending";
    fs::create_directories(music);
    fs::create_directories(backups);
    writeMusic(music + "/song.wav");
    if (c.immutable) {
      // Only root may set the flag, and only where the file system keeps it.
      const bool settable = setImmutable(music + "/song.wav", true);
      setImmutable(music + "/song.wav", false);
      if (!settable) {
        std::printf("skipped: the immutable flag cannot be set in %s\n", music.c_str());
        continue;
      }
    }
    // No file keeps the flag past the case, or its folder could not be removed.
    struct Unflag {
      std::vector<std::string> folders;
      ~Unflag() {
        for (const auto& f : folders)
          for (const auto& e : fs::directory_iterator(f)) setImmutable(e.path().string(), false);
      }
    } unflag{{music, backups}};
    const std::string original = readFile(music + "/song.wav");
    const std::string result = music + (c.format == 0 ? "/song.wav" : "/song.mp3");

    const int status = runRestoreChild(folder.path().string(), c.killPoint, c.format, c.immutable);
    if (c.killed) {
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
    } else {
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
    EXPECT_EQ(filesWithBytes({music, backups}, original).size(), 1u) << "the original exists once, right after the kill";

    // The next start, the output folder naming the music folder as the child's settings do.
    UserDefaults nextStart(folder / "defaults.conf");
    brv::BRVCrashMonitor monitor;
    useDefaultsForCrashMonitor(monitor, std::shared_ptr<UserDefaults>(&nextStart, [](UserDefaults*) {}));
    PendingWork journal(pending);
    journal.setBackupFolder(backups);
    journal.recoverAtStart(*FileOperations::system(), monitor, {music, backups});
    EXPECT_EQ(entriesIn(pending), 0u) << "every entry finished or rolled back";
    EXPECT_TRUE(hiddenFiles(music).empty()) << "no hidden file stays beside the music";
    EXPECT_EQ(filesWithBytes({music, backups}, original).size(), 1u) << "the original exists once, byte for byte";
    if (c.after == After::InPlace) {
      EXPECT_EQ(readFile(music + "/song.wav"), original) << "the original is back under its own name";
      EXPECT_FALSE(fs::exists(backups + "/song.wav"));
      if (c.format != 0) {
        EXPECT_FALSE(fs::exists(result)) << "the processed file went";
      }
    } else {
      EXPECT_EQ(readFile(backups + "/song.wav"), original) << "the original is in the backup folder";
      EXPECT_TRUE(fs::exists(result)) << "the processed file is where it was";
      EXPECT_NE(readFile(result), original);
    }
  }
}

// Restore killed right after the backup moved beside the processed file (the original only under
// a hidden name), then the user saved another file at the track's name: the next start said the
// original stays at the hidden name but dropped its record, and the start after it removed the
// hidden original as a leftover. Saved as a new file over the name, or written into the processed
// file's own inode (what deleting it and copying another to its name gives when the inode is
// reused), the user's file stays, and the original is kept once, byte for byte, through two
// starts.
TEST(BatchKill, ARestoreKilledBetweenItsStepsKeepsTheOriginalWhenTheUserSavedAnotherFileAtItsName) {
  const std::string theirs = "the user's new song, saved at the track's name";
  struct Case {
    const char* how;
    std::function<void(const std::string& at)> save;
  } cases[] = {
      {"a new file renamed over the name",
       [&](const std::string& at) {
         writeFile(at + ".saving", theirs);
         fs::rename(at + ".saving", at);
       }},
      {"written into the same inode",
       [&](const std::string& at) {
         std::ofstream out(at, std::ios::binary | std::ios::trunc);
         out << theirs;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    TempFolder folder;
    const std::string music = folder / "music", backups = folder / "backups", pending = folder / "pending";
    fs::create_directories(music);
    fs::create_directories(backups);
    writeMusic(music + "/song.wav");
    const std::string original = readFile(music + "/song.wav");
    const int status = runRestoreChild(folder.path().string(), "after the backup moved", 0);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
    ASSERT_EQ(filesWithBytes({music, backups}, original).size(), 1u);
    struct stat before {};
    ASSERT_EQ(::lstat((music + "/song.wav").c_str(), &before), 0);
    c.save(music + "/song.wav");
    for (int start = 1; start <= 2; ++start) {
      SCOPED_TRACE("start " + std::to_string(start));
      UserDefaults nextStart(folder / "defaults.conf");
      brv::BRVCrashMonitor monitor;
      useDefaultsForCrashMonitor(monitor, std::shared_ptr<UserDefaults>(&nextStart, [](UserDefaults*) {}));
      PendingWork journal(pending);
      journal.setBackupFolder(backups);
      journal.recoverAtStart(*FileOperations::system(), monitor, {music, backups});
      EXPECT_EQ(readFile(music + "/song.wav"), theirs) << "the user's file stays";
      EXPECT_EQ(filesWithBytes({music, backups}, original).size(), 1u) << "the original is kept once, byte for byte";
    }
    EXPECT_EQ(readFile(backups + "/song.wav"), original) << "the original is back in the backup folder";
    EXPECT_TRUE(hiddenFiles(music).empty());
  }
}

}  // namespace
