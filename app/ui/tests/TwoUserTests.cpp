// Two real users of one machine: a victim whose batches write into folders another user can
// write too (a group folder both share, and a sticky 1777 folder), and that other user, who tries
// what a hostile local user would. Each user is its own process with its own uid; this program
// runs as root to make them, with the two users and their group named in
// VELMORA_TEST_TWO_USERS ("victim,other,group", each user with a home of its own), as
// scripts/test-unprivileged does. Without them every test skips.
#include "Music.h"
#include "batch/BatchTestSupport.h"

#include <vlui/AppDelegate.h>

#include <vlpipeline/FileEnhancer.h>
#include <vlpipeline/FileOperations.h>
#include <vlpipeline/FolderIdentity.h>
#include <vlpipeline/Logger.h>
#include <vlpipeline/OutputNames.h>
#include <vlpipeline/PendingWork.h>
#include <vlpipeline/Processor.h>
#include <vlpipeline/Recorder.h>
#include <vlpipeline/TagServices.h>
#include <vlpipeline/TempFiles.h>
#include <vlpipeline/TemplateManager.h>
#include <vlpipeline/UserDefaults.h>

#include <brvtag/Tag.h>
#include <brvtoolkit/CrashMonitor.h>
#include <vlaudio/CoreAudioTypes.h>

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <dirent.h>
#include <fcntl.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <map>
#include <optional>
#include <poll.h>
#include <pwd.h>
#include <string>
#include <linux/fs.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace vl::pipeline;
using namespace vl::pipeline::testing;
namespace fs = std::filesystem;

// ---- The two users and their processes ---------------------------------------------------------

struct User {
  uid_t uid = 0;
  gid_t gid = 0;
  std::string name;
  std::string home;
};

struct Users {
  User victim;
  User other;
  gid_t shared = 0;
};

std::optional<User> user(const std::string& name) {
  const passwd* entry = ::getpwnam(name.c_str());
  if (!entry || !entry->pw_dir || entry->pw_dir[0] != '/') return std::nullopt;
  struct stat st {};
  if (::stat(entry->pw_dir, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != entry->pw_uid) return std::nullopt;
  return User{entry->pw_uid, entry->pw_gid, name, entry->pw_dir};
}

// The two users, or why there are none.
std::optional<Users> twoUsers(std::string* why) {
  const char* named = std::getenv("VELMORA_TEST_TWO_USERS");
  if (!named || ::geteuid() != 0) {
    *why = "needs two real users: run as root through scripts/test-unprivileged, which makes them";
    return std::nullopt;
  }
  std::vector<std::string> names;
  std::string rest = named;
  for (std::size_t comma; (comma = rest.find(',')) != std::string::npos; rest.erase(0, comma + 1))
    names.push_back(rest.substr(0, comma));
  names.push_back(rest);
  const group* shared = names.size() == 3 ? ::getgrnam(names[2].c_str()) : nullptr;
  const auto victim = names.size() == 3 ? user(names[0]) : std::nullopt;
  const auto other = names.size() == 3 ? user(names[1]) : std::nullopt;
  if (!shared || !victim || !other || victim->uid == 0 || other->uid == 0 || victim->uid == other->uid) {
    *why = std::string("VELMORA_TEST_TWO_USERS='") + named +
           "' does not name two users with homes of their own and a group";
    return std::nullopt;
  }
  return Users{*victim, *other, shared->gr_gid};
}

#define REQUIRE_TWO_USERS(users)         \
  std::string whyNot;                    \
  const auto users = twoUsers(&whyNot);  \
  if (!users) GTEST_SKIP() << whyNot

// The forked processes run this program's code as it stands: the parent must have no other thread
// (a lock another thread held would stay held in the child).
bool singleThreaded() {
  std::size_t threads = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/task")) {
    (void)entry;
    ++threads;
  }
  return threads == 1;
}

// In a child: becomes `user` (its own group and the shared one), with an environment of its own:
// HOME its home, a temporary folder there, no XDG folders, files made group-writable (as in a
// folder shared to work together). False when the change failed.
bool become(const User& user, gid_t shared) {
  const gid_t groups[] = {user.gid, shared};
  if (::setgroups(2, groups) != 0 || ::setresgid(user.gid, user.gid, user.gid) != 0 ||
      ::setresuid(user.uid, user.uid, user.uid) != 0)
    return false;
  ::setenv("HOME", user.home.c_str(), 1);
  const std::string tmp = user.home + "/tmp";
  ::mkdir(tmp.c_str(), 0700);
  ::setenv("TMPDIR", tmp.c_str(), 1);
  for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"})
    ::unsetenv(name);
  ::umask(002);
  return ::chdir(user.home.c_str()) == 0;
}

constexpr int kCannotBecome = 120;
constexpr int kUnreachable = 77;  // the build cannot be read by the user

// Runs `body` in a child process as `user`; what it answered (the problems it found, said on the
// standard error), or -1 when the child did not end by itself.
int runAs(const User& user, gid_t shared, const std::function<int()>& body) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    int result = kCannotBecome;
    if (become(user, shared)) {
      try {
        result = std::min(body(), 100);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", user.name.c_str(), e.what());
        result = 101;
      }
    }
    std::fflush(nullptr);
    ::_exit(result);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// The other user at work while the victim's batch runs: `step` over and over in a process of its
// own until stopped; each step answers whether it did something (swapped a name, planted a link).
class OtherUser {
 public:
  OtherUser(const User& user, gid_t shared, std::function<bool()> step) {
    int control[2], result[2];
    if (::pipe(control) != 0 || ::pipe(result) != 0) return;
    std::fflush(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(control[1]);
      ::close(result[0]);
      std::size_t done = 0;
      if (become(user, shared)) {
        pollfd stop{control[0], POLLIN, 0};
        while (::poll(&stop, 1, 0) == 0) done += step() ? 1 : 0;
      }
      [[maybe_unused]] const ssize_t n = ::write(result[1], &done, sizeof done);
      ::_exit(0);
    }
    ::close(control[0]);
    ::close(result[1]);
    control_ = control[1];
    result_ = result[0];
  }
  ~OtherUser() { stop(); }
  // Ends the work; how many steps did something.
  std::size_t stop() {
    if (pid_ <= 0) return done_;
    ::close(control_);
    std::size_t done = 0;
    if (::read(result_, &done, sizeof done) == ssize_t(sizeof done)) done_ = done;
    ::close(result_);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    return done_;
  }

 private:
  pid_t pid_ = -1;
  int control_ = -1;
  int result_ = -1;
  std::size_t done_ = 0;
};

// The folders both users write: one of the group both belong to (setgid, no sticky bit: a member
// may rename and remove what another made) and a sticky one open to all, as /tmp is.
class SharedFolders {
 public:
  explicit SharedFolders(gid_t shared) {
    ::chmod(base_.path().c_str(), 0755);
    group_ = base_ / "group";
    sticky_ = base_ / "sticky";
    ::mkdir(group_.c_str(), 0770);
    ::chown(group_.c_str(), 0, shared);
    ::chmod(group_.c_str(), 02770);
    ::mkdir(sticky_.c_str(), 0777);
    ::chmod(sticky_.c_str(), 01777);
  }
  const std::string& group() const { return group_; }
  const std::string& sticky() const { return sticky_; }
  std::vector<std::pair<std::string, std::string>> both() const { return {{"group folder", group_}, {"sticky folder", sticky_}}; }

 private:
  TempFolder base_;
  std::string group_, sticky_;
};

// Problems a child found, each said on the standard error; the count is its answer.
class Problems {
 public:
  explicit Problems(std::string who) : who_(std::move(who)) {}
  void check(bool ok, const std::string& what) {
    if (ok) return;
    ++count_;
    std::fprintf(stderr, "%s: %s\n", who_.c_str(), what.c_str());
  }
  int count() const { return count_; }

 private:
  std::string who_;
  int count_ = 0;
};

std::string bytesOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool isLink(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The victim's own file, which no step of its batch may ever write: owner-only in its home.
std::string makePrivateFile(const User& victim, const std::string& name) {
  const std::string path = victim.home + "/" + name;
  const int made = runAs(victim, victim.gid, [&] {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return 1;
    const std::string text = "the victim's own " + name;
    const bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    ::close(fd);
    return ok ? 0 : 1;
  });
  return made == 0 ? path : std::string();
}

// The other user's step: every name in `folder` that `take` picks becomes a link to `target`
// (made beside it, then renamed over it); true when a name was swapped.
bool swapNamesForLinks(const std::string& folder, const std::string& target, const std::function<bool(const std::string&)>& take) {
  bool swapped = false;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return false;
  static unsigned serial = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == ".." || name.starts_with(".link-") || !take(name)) continue;
    const std::string path = folder + "/" + name;
    if (isLink(path)) continue;
    const std::string link = folder + "/.link-" + std::to_string(::getpid()) + "-" + std::to_string(++serial);
    if (::symlink(target.c_str(), link.c_str()) != 0) continue;
    if (::rename(link.c_str(), path.c_str()) == 0) swapped = true;
    else ::unlink(link.c_str());
  }
  ::closedir(dir);
  return swapped;
}

// ---- Audio -------------------------------------------------------------------------------------


std::vector<float> tone(std::size_t frames) {
  std::vector<float> s(frames * 2);
  for (std::size_t i = 0; i < frames; ++i)
    s[i * 2] = s[i * 2 + 1] = 0.4f * float(std::sin(2 * M_PI * 440.0 * double(i) / 44100.0));
  return s;
}

// ---- The tests ---------------------------------------------------------------------------------

// the hidden result was reopened by name by every encoder; the other user swapped the
// name for a link in between, and the victim's file was overwritten with audio in most runs. In
// every run of the loop, for every format and in both folders, the victim's file stays as it was.
TEST(TwoUsers, AHiddenResultNameSwappedForALinkLeavesTheVictimsFileAsItWasInEveryRun) {
  REQUIRE_TWO_USERS(users);
  ASSERT_TRUE(singleThreaded());
  SharedFolders shared(users->shared);
  const std::string precious = makePrivateFile(users->victim, "precious.txt");
  ASSERT_FALSE(precious.empty());
  const std::string expected = "the victim's own precious.txt";
  constexpr int kRuns = 8;
  for (const auto& [where, folder] : shared.both()) {
    OtherUser other(users->other, users->shared, [&, folder = folder] {
      return swapNamesForLinks(folder, precious, [](const std::string& name) { return VLRecorder::isWritingName(name); });
    });
    const int problems = runAs(users->victim, users->shared, [&, folder = folder, where = where] {
      Problems p(where);
      const auto samples = tone(44100);
      int recorded = 0;
      for (int run = 0; run < kRuns; ++run) {
        for (const auto& c : kEveryFormat) {
          VLRecorder::Destination d;
          d.outputOption = 1;
          d.inputPath = folder + "/song.wav";
          d.outputFileExtension = c.extension;
          const auto stream = makeFloatFormat(44100, 2);
          auto r = VLRecorder::recorderForFile(d, stream, stream, c.format, true, 16);
          if (!r) continue;  // the other user's link stood at the name it wanted: nothing was written
          recordAll(*r, samples);
          r->finishRecording();
          r.reset();
          ++recorded;
          p.check(bytesOf(precious) == expected,
                  "run " + std::to_string(run) + ", " + c.extension + ": the victim's file was written");
          ::unlink((folder + "/song_VL." + c.extension).c_str());
        }
      }
      // A run in which nothing was recorded would prove nothing.
      p.check(recorded > 0, "nothing was recorded");
      return p.count();
    });
    const std::size_t swaps = other.stop();
    EXPECT_EQ(problems, 0) << where;
    EXPECT_EQ(bytesOf(precious), expected) << where;
    std::printf("%s: the other user swapped %zu hidden names for links\n", where.c_str(), swaps);
  }
}

// a link planted at the result's name, or put there once the result had taken it, got the
// input's tags and the own stamp (the tag step followed it), and the tag save's copy was reopened
// by name. A real batch, with the application's own enhancer and tag library, runs again and
// again while the other user plants links at the names it will write and swaps each finished
// result for one: the victim's file stays as it was; each file is processed or fails (in the
// sticky folder the other user's link cannot be replaced), never written elsewhere.
TEST(TwoUsers, LinksAtTheNamesABatchWritesLeaveTheVictimsFileAsItWas) {
  REQUIRE_TWO_USERS(users);
  ASSERT_TRUE(singleThreaded());
  SharedFolders shared(users->shared);
  const std::string precious = makePrivateFile(users->victim, "precious.mp3");
  ASSERT_FALSE(precious.empty());
  const std::string expected = "the victim's own precious.mp3";
  const std::string contents = VL_APP_CONTENTS_DIR;
  // The names a batch writes once the result is out of its hidden name (the hidden name itself
  // is the test above): the tag save's copies of earlier versions, and the result's own.
  const auto wanted = [](const std::string& name) {
    return !VLRecorder::isWritingName(name) && (isOwnTemporaryName(name) || name.find("_VL") != std::string::npos);
  };
  for (const auto& [where, folder] : shared.both()) {
    OtherUser other(users->other, users->shared, [&, folder = folder] {
      bool did = swapNamesForLinks(folder, precious, wanted);
      // Links waiting at the names the results will take.
      for (const char* name : {"song_VL.mp3", "song_VL.flac", "song_VL.wav"}) {
        const std::string path = folder + "/" + name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 && ::symlink(precious.c_str(), path.c_str()) == 0) did = true;
      }
      return did;
    });
    const int problems = runAs(users->victim, users->shared, [&, folder = folder, where = where] {
      if (::access((contents + "/Resources/Templates.xml").c_str(), R_OK) != 0) return kUnreachable;
      Problems p(where);
      writeMusic(folder + "/song.wav", 1.0);
      auto defaults = std::make_shared<UserDefaults>(users->victim.home + "/defaults.conf");
      UserDefaults::setStandard(defaults);
      defaults->setInteger("output option", 1);  // beside the input
      defaults->setInteger("maximum parallel tasks", 1);
      setFileItemServices(makeTagFileItemServices());
      brv::BRVCrashMonitor monitor;
      BRVLogger logger(users->victim.home + "/Logs");
      VLFileEnhancer::setResourcesFolder(fs::path(contents) / "Resources");
      const auto templates = VLTemplateManager::loadTemplatesFromFile(contents + "/Resources/Templates.xml");
      if (templates.empty()) return 1;
      int finished = 0;
      for (int run = 0; run < 2; ++run) {
        for (const std::int64_t format : {VLRecorder::kMP3, VLRecorder::kFLAC, VLRecorder::kWAV}) {
          defaults->setInteger("output file format", format);
          VLProcessor::Services services;
          services.taskServices.makeEnhancer = fileEnhancerFactory();
          services.taskServices.defaults = defaults;
          services.taskServices.selectedTemplate = [&] { return templates.front(); };
          services.crashMonitor = &monitor;
          services.logger = &logger;
          services.processorCount = [] { return 1u; };
          VLProcessor batch(services);
          batch.addPaths({folder + "/song.wav"});
          batch.start();
          p.check(drainUntil([&] { return !batch.isProcessing(); }, std::chrono::seconds(300)), "the batch never ended");
          p.check(bytesOf(precious) == expected,
                  "run " + std::to_string(run) + ", format " + std::to_string(format) + ": the victim's file was written");
          for (const auto& file : batch.files()) {
            std::fprintf(stderr, "%s, run %d, format %lld: %s\n", where.c_str(), run, static_cast<long long>(format),
                         file->statusString().c_str());
            finished += file->status() == VLFile::Finished ? 1 : 0;
          }
        }
      }
      // Where the folder lets the other user's links be replaced, the batch gets its work done.
      p.check(where != "group folder" || finished > 0, "no file was processed at all");
      setFileItemServices(nullptr);
      UserDefaults::setStandard(nullptr);
      return p.count();
    });
    const std::size_t planted = other.stop();
    if (problems == kUnreachable) GTEST_SKIP() << "the application bundle cannot be read by " << users->victim.name;
    EXPECT_EQ(problems, 0) << where;
    EXPECT_EQ(bytesOf(precious), expected) << where;
    std::printf("%s: the other user planted or swapped links %zu times\n", where.c_str(), planted);
  }
}

// the output folder was used by its path for every file: the other user (who can write
// the folder it is in) replaced it by a link to a folder of the victim's, and later results
// replaced same-named files there. They now land in the folder the run opened.
TEST(TwoUsers, AnOutputFolderSwappedForALinkByTheOtherUserKeepsTakingTheRunsResults) {
  REQUIRE_TWO_USERS(users);
  ASSERT_TRUE(singleThreaded());
  SharedFolders shared(users->shared);
  const std::string out = shared.group() + "/out";
  const std::string elsewhere = users->victim.home + "/elsewhere";
  OtherUser other(users->other, users->shared, [&] {
    struct stat st {};
    if (::lstat(out.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || ::access((out + "/first_VL.flac").c_str(), F_OK) != 0)
      return false;
    return ::rename(out.c_str(), (out + "-moved").c_str()) == 0 && ::symlink(elsewhere.c_str(), out.c_str()) == 0;
  });
  const int problems = runAs(users->victim, users->shared, [&] {
    Problems p("group folder");
    ::mkdir(elsewhere.c_str(), 0700);
    writeFile(elsewhere + "/second_VL.flac", "the victim's own second_VL.flac");
    ::mkdir(out.c_str(), 0775);
    auto names = std::make_shared<VLOutputNames>();
    const auto stream = makeFloatFormat(44100, 2);
    auto record = [&](const char* input) {
      VLRecorder::Destination d;
      d.outputOption = 0;
      d.outputFolder = out;
      d.inputPath = users->victim.home + "/" + input;
      d.outputNames = names;
      auto r = VLRecorder::recorderForFile(d, stream, stream, VLRecorder::kFLAC, false, 16);
      if (!r) return false;
      recordAll(*r, tone(4410));
      return r->finishRecording();
    };
    p.check(record("first.wav"), "the first result was not written");
    // The other user's swap comes once the first result is there.
    for (int i = 0; i < 1000 && !isLink(out); ++i) ::usleep(10000);
    p.check(isLink(out), "the other user never swapped the folder");
    p.check(record("second.wav"), "the second result was not written");
    p.check(bytesOf(elsewhere + "/second_VL.flac") == "the victim's own second_VL.flac", "the linked folder's file was replaced");
    p.check(fs::is_regular_file(out + "-moved/second_VL.flac"), "the second result is not in the folder the run opened");
    return p.count();
  });
  other.stop();
  EXPECT_EQ(problems, 0);
}

// the input's folder was used by its path for each file: the other user (who can write the
// folder it is in) swapped it mid-batch for a link to a private folder of the victim's, and the
// later files of the batch were read there, their results replaced the victim's same-named "_VL"
// files, and in replace mode the victim's same-named files were moved to the backup folder and
// replaced by processed audio, every row "Finished". The folder is now held from the moment the
// file was added: nothing of the victim's private folder is replaced or moved, and a file whose
// folder changed fails with that reason.
TEST(TwoUsers, AnInputFolderSwappedForALinkMidBatchReplacesAndMovesNothingOfTheVictims) {
  REQUIRE_TWO_USERS(users);
  ASSERT_TRUE(singleThreaded());
  SharedFolders shared(users->shared);
  const std::string contents = VL_APP_CONTENTS_DIR;
  struct Case {
    const char* name;
    int outputOption;
    const char* firstResult;  // the name the first file's result has once it is done
  };
  const std::vector<Case> cases = {{"beside the input", 1, "first_VL.flac"}, {"replacing the original", 2, "first.flac"}};
  const std::vector<std::string> songs = {"first", "second", "third", "fourth", "fifth"};
  for (const Case& c : cases) {
    const std::string index = std::to_string(&c - cases.data());
    const std::string in = shared.group() + "/in-" + index;
    const std::string privateFolder = users->victim.home + "/private-" + index;
    const std::string backups = users->victim.home + "/backups-swap-" + index;
    // The other user's swap comes once the first file is done.
    OtherUser other(users->other, users->shared, [&] {
      struct stat st {};
      if (::lstat(in.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
          ::access((in + "/" + c.firstResult).c_str(), F_OK) != 0)
        return false;
      // One atomic exchange of the folder with his link: moved aside first and linked after, a
      // preempted swap left no folder at the name while the rest of the batch ran.
      const std::string moved = in + "-moved";
      ::unlink(moved.c_str());
      return ::symlink(privateFolder.c_str(), moved.c_str()) == 0 &&
             ::syscall(SYS_renameat2, AT_FDCWD, moved.c_str(), AT_FDCWD, in.c_str(), RENAME_EXCHANGE) == 0;
    });
    const int problems = runAs(users->victim, users->shared, [&] {
      if (::access((contents + "/Resources/Templates.xml").c_str(), R_OK) != 0) return kUnreachable;
      Problems p(c.name);
      ::mkdir(in.c_str(), 0755);
      ::mkdir(privateFolder.c_str(), 0700);
      ::mkdir(backups.c_str(), 0700);
      std::map<std::string, std::string> victims;  // the private folder's files and their bytes
      for (const auto& song : songs) {
        writeMusic(in + "/" + song + ".wav", 1.0);
        writeMusic(privateFolder + "/" + song + ".wav", 1.0);
        writeFile(privateFolder + "/" + song + "_VL.flac", "the victim's own " + song + "_VL.flac");
      }
      for (const auto& entry : fs::directory_iterator(privateFolder))
        victims[entry.path().string()] = bytesOf(entry.path().string());
      auto defaults = std::make_shared<UserDefaults>(users->victim.home + "/defaults-swap-" + index + ".conf");
      UserDefaults::setStandard(defaults);
      defaults->setInteger("output option", c.outputOption);
      defaults->setString("backup folder bookmark", backups);
      defaults->setInteger("output file format", VLRecorder::kFLAC);
      defaults->setInteger("maximum parallel tasks", 1);
      setFileItemServices(makeTagFileItemServices());
      brv::BRVCrashMonitor monitor;
      BRVLogger logger(users->victim.home + "/Logs");
      VLFileEnhancer::setResourcesFolder(fs::path(contents) / "Resources");
      const auto templates = VLTemplateManager::loadTemplatesFromFile(contents + "/Resources/Templates.xml");
      if (templates.empty()) return 1;
      VLProcessor::Services services;
      services.taskServices.makeEnhancer = fileEnhancerFactory();
      services.taskServices.defaults = defaults;
      services.taskServices.selectedTemplate = [&] { return templates.front(); };
      services.crashMonitor = &monitor;
      services.logger = &logger;
      services.processorCount = [] { return 1u; };
      VLProcessor batch(services);
      std::vector<std::string> paths;
      for (const auto& song : songs) paths.push_back(in + "/" + song + ".wav");
      batch.addPaths(paths);
      batch.start();
      p.check(drainUntil([&] { return !batch.isProcessing(); }, std::chrono::seconds(300)), "the batch never ended");
      p.check(isLink(in), "the other user never swapped the folder");
      int replaced = 0;
      for (const auto& file : batch.files()) {
        std::fprintf(stderr, "%s, %s: %s\n", c.name, file->path().c_str(), file->statusString().c_str());
        replaced += file->statusString().rfind("Folder replaced", 0) == 0 ? 1 : 0;
      }
      for (const auto& [path, bytes] : victims) p.check(bytesOf(path) == bytes, path + " was replaced or moved");
      for (const auto& entry : fs::directory_iterator(privateFolder))
        p.check(victims.count(entry.path().string()) == 1, entry.path().string() + " was made in the private folder");
      for (const auto& entry : fs::directory_iterator(backups)) {
        const std::string name = entry.path().filename().string();
        // Only originals from the folder the batch was started on were backed up.
        p.check(fs::exists(in + "-moved/" + entry.path().stem().string() + ".flac"),
                name + " in the backup folder is no original of the batch");
      }
      p.check(replaced > 0, "no file said that its folder was replaced");
      setFileItemServices(nullptr);
      UserDefaults::setStandard(nullptr);
      return p.count();
    });
    other.stop();
    if (problems == kUnreachable) GTEST_SKIP() << "the application bundle cannot be read by " << users->victim.name;
    EXPECT_EQ(problems, 0) << c.name;
  }
}

// The other user's folder swap on request: each time the victim's process asks, the folder `in`
// is moved aside (to "<in>-moved") and a link to `target` put at its name. The victim waits for
// the answer, so the swap lands exactly between two of its steps, whatever the machine's load.
class SwapOnRequest {
 public:
  SwapOnRequest(std::string in, std::string target) : in_(std::move(in)), target_(std::move(target)) {
    if (::pipe(ask_) != 0 || ::pipe(answer_) != 0) ask_[0] = ask_[1] = answer_[0] = answer_[1] = -1;
  }
  ~SwapOnRequest() {
    for (int fd : {ask_[0], ask_[1], answer_[0], answer_[1]})
      if (fd >= 0) ::close(fd);
  }
  // The other user's step: swaps when asked.
  bool serve() {
    pollfd p{ask_[0], POLLIN, 0};
    char c = 0;
    if (::poll(&p, 1, 50) <= 0 || ::read(ask_[0], &c, 1) != 1) return false;
    const bool swapped =
        ::rename(in_.c_str(), (in_ + "-moved").c_str()) == 0 && ::symlink(target_.c_str(), in_.c_str()) == 0;
    [[maybe_unused]] const ssize_t n = ::write(answer_[1], swapped ? "y" : "n", 1);
    return swapped;
  }
  // The victim's side: asks, and waits (bounded only against a hang) until the swap is done.
  bool swapNow() {
    if (::write(ask_[1], "s", 1) != 1) return false;
    pollfd p{answer_[0], POLLIN, 0};
    char c = 0;
    return ::poll(&p, 1, 300000) == 1 && ::read(answer_[0], &c, 1) == 1 && c == 'y';
  }

 private:
  std::string in_, target_;
  int ask_[2] = {-1, -1}, answer_[2] = {-1, -1};
};

// In the victim's process: a real batch on `paths` with the application's own enhancer, tag
// library and templates; each row's path and status once it ended. None when the application's
// bundle cannot be read (kUnreachable) or the batch never ended.
std::optional<std::vector<std::pair<std::string, std::string>>> runRealBatch(
    const User& victim, const std::string& name, int outputOption, const std::string& backups,
    const std::vector<std::string>& paths, std::shared_ptr<FileOperations> operations = nullptr) {
  const std::string contents = VL_APP_CONTENTS_DIR;
  auto defaults = std::make_shared<UserDefaults>(victim.home + "/defaults-" + name + ".conf");
  UserDefaults::setStandard(defaults);
  defaults->setInteger("output option", outputOption);
  defaults->setString("backup folder bookmark", backups);
  defaults->setInteger("output file format", VLRecorder::kFLAC);
  defaults->setInteger("maximum parallel tasks", 1);
  setFileItemServices(makeTagFileItemServices());
  brv::BRVCrashMonitor monitor;
  BRVLogger logger(victim.home + "/Logs-" + name);
  VLFileEnhancer::setResourcesFolder(fs::path(contents) / "Resources");
  const auto templates = VLTemplateManager::loadTemplatesFromFile(contents + "/Resources/Templates.xml");
  std::optional<std::vector<std::pair<std::string, std::string>>> rows;
  if (!templates.empty()) {
    VLProcessor::Services services;
    services.taskServices.makeEnhancer = fileEnhancerFactory();
    services.taskServices.defaults = defaults;
    if (operations) services.taskServices.fileOperations = operations;
    services.taskServices.selectedTemplate = [&] { return templates.front(); };
    services.crashMonitor = &monitor;
    services.logger = &logger;
    services.processorCount = [] { return 1u; };
    VLProcessor batch(services);
    batch.addPaths(paths);
    batch.start();
    if (drainUntil([&] { return !batch.isProcessing(); }, std::chrono::seconds(300))) {
      rows.emplace();
      for (const auto& file : batch.files()) {
        rows->emplace_back(file->path(), file->statusString());
        std::fprintf(stderr, "%s, %s: %s\n", name.c_str(), file->path().c_str(), file->statusString().c_str());
      }
    }
  }
  setFileItemServices(nullptr);
  UserDefaults::setStandard(nullptr);
  return rows;
}

// The names in `folder` and the bytes of each.
std::map<std::string, std::string> contentsOf(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(folder)) files[entry.path().string()] = bytesOf(entry.path().string());
  return files;
}

// the replacement moved the original into the backup folder by its path, after its last look at
// the folder: the other user swapped the input folder for a link to a private folder of the
// victim's right then, and the victim's private file of that name went into the backup folder.
// The swap now comes exactly at that move: the original the task read is the one backed up,
// nothing of the private folder moves, and the row says the folder was replaced.
TEST(TwoUsers, AnInputFolderSwappedAtTheBackupMoveMovesNothingOfTheVictims) {
  REQUIRE_TWO_USERS(users);
  ASSERT_TRUE(singleThreaded());
  SharedFolders shared(users->shared);
  const std::string in = shared.group() + "/in-at-move";
  const std::string privateFolder = users->victim.home + "/private-at-move";
  const std::string backups = users->victim.home + "/backups-at-move";
  SwapOnRequest swap(in, privateFolder);
  OtherUser other(users->other, users->shared, [&] { return swap.serve(); });
  const int problems = runAs(users->victim, users->shared, [&] {
    if (::access((std::string(VL_APP_CONTENTS_DIR) + "/Resources/Templates.xml").c_str(), R_OK) != 0) return kUnreachable;
    Problems p("at the backup move");
    ::mkdir(in.c_str(), 0755);
    ::mkdir(privateFolder.c_str(), 0700);
    ::mkdir(backups.c_str(), 0700);
    writeMusic(in + "/song.wav", 1.0);
    const std::string original = bytesOf(in + "/song.wav");
    writeFile(privateFolder + "/song.wav", "the victim's own song.wav");
    writeFile(privateFolder + "/song.flac", "the victim's own song.flac");
    const auto victims = contentsOf(privateFolder);
    auto operations = std::make_shared<FaultyFileOperations>();
    bool asked = false, swapped = false;
    operations->hook = [&](const std::string& when, const std::string& operation, const std::string&, const std::string& to) {
      if (asked || when != "before" || operation != "renameNoReplace" || to.rfind(backups, 0) != 0) return;
      asked = true;
      swapped = swap.swapNow();
    };
    const auto rows = runRealBatch(users->victim, "at-move", 2, backups, {in + "/song.wav"}, operations);
    p.check(rows && rows->size() == 1, "the batch did not end with its one row");
    p.check(swapped, "the other user never swapped the folder");
    p.check(contentsOf(privateFolder) == victims, "the private folder's files were moved, replaced or added to");
    for (const auto& [path, bytes] : contentsOf(backups))
      p.check(bytes == original, path + " in the backup folder is not the batch's original");
    if (rows && !rows->empty())
      p.check(rows->front().second.rfind("Folder replaced", 0) == 0, "the row says " + rows->front().second);
    return p.count();
  });
  other.stop();
  if (problems == kUnreachable) GTEST_SKIP() << "the application bundle cannot be read by " << users->victim.name;
  EXPECT_EQ(problems, 0);
}

// the tag copy read the input by its path once the result was made: the other user swapped the
// input folder for a link to a private folder of the victim's while pass three wrote, and the
// shared folder's result carried the title of the victim's private song. The swap now comes at
// pass three's first block: whatever result there is carries the shared song's own title, and
// nothing of the private folder changes.
TEST(TwoUsers, AnInputFolderSwappedBeforeTheTagCopyGivesTheResultNoneOfThePrivateSongsTags) {
  REQUIRE_TWO_USERS(users);
  ASSERT_TRUE(singleThreaded());
  SharedFolders shared(users->shared);
  struct Case {
    const char* name;
    int outputOption;
    const char* result;  // the result's name in the folder the batch opened
  };
  const std::vector<Case> cases = {{"beside the input", 1, "song_VL.flac"}, {"replacing the original", 2, "song.flac"}};
  for (const Case& c : cases) {
    const std::string index = std::to_string(&c - cases.data());
    const std::string in = shared.group() + "/in-tags-" + index;
    const std::string privateFolder = users->victim.home + "/private-tags-" + index;
    const std::string backups = users->victim.home + "/backups-tags-" + index;
    SwapOnRequest swap(in, privateFolder);
    OtherUser other(users->other, users->shared, [&] { return swap.serve(); });
    const int problems = runAs(users->victim, users->shared, [&] {
      if (::access((std::string(VL_APP_CONTENTS_DIR) + "/Resources/Templates.xml").c_str(), R_OK) != 0) return kUnreachable;
      Problems p(c.name);
      ::mkdir(in.c_str(), 0755);
      ::mkdir(privateFolder.c_str(), 0700);
      ::mkdir(backups.c_str(), 0700);
      const auto titled = [](const std::string& path, const std::string& title) {
        writeMusic(path, 1.0);
        auto tag = BRVTag::tagAtPath(path);
        if (!tag) return false;
        tag->setTitle(title);
        return tag->save();
      };
      p.check(titled(in + "/song.wav", "the shared song"), "the shared song could not be tagged");
      p.check(titled(privateFolder + "/song.wav", "the victim's private song"), "the private song could not be tagged");
      const auto victims = contentsOf(privateFolder);
      std::atomic<bool> swapped{false};
      VLFileEnhancer::setRenderObserver([&](VLFileEnhancer&, VLFileEnhancer::Pass pass, std::int64_t blocks) {
        if (pass == VLFileEnhancer::Pass::Three && blocks == 1 && !swapped) swapped = swap.swapNow();
      });
      const auto rows = runRealBatch(users->victim, std::string("tags-") + index, c.outputOption, backups, {in + "/song.wav"});
      VLFileEnhancer::setRenderObserver(nullptr);
      p.check(rows.has_value(), "the batch never ended");
      p.check(swapped, "the other user never swapped the folder");
      p.check(contentsOf(privateFolder) == victims, "the private folder's files were moved, replaced or added to");
      for (const std::string& result : {in + "-moved/" + c.result, privateFolder + "/" + c.result}) {
        if (!fs::exists(result)) continue;
        const auto tag = BRVTag::tagAtPath(result, true);
        p.check(!tag || tag->title() != std::optional<std::string>("the victim's private song"),
                result + " carries the private song's title");
      }
      return p.count();
    });
    other.stop();
    if (problems == kUnreachable) GTEST_SKIP() << "the application bundle cannot be read by " << users->victim.name;
    EXPECT_EQ(problems, 0) << c.name;
  }
}

// a named input that was a link the other user made was followed: "cool.wav" in the shared
// folder, leading to a private song of the victim's, gave the processed private song beside it,
// readable by the other user. A link named as an input is followed only when the user made it and
// its target lies in its own folder; any other is refused unread and its row says so.
TEST(TwoUsers, ANamedInputThatIsAnotherUsersLinkOrLeavesItsFolderIsNotFollowed) {
  REQUIRE_TWO_USERS(users);
  ASSERT_TRUE(singleThreaded());
  SharedFolders shared(users->shared);
  const std::string folder = shared.group() + "/links";
  const std::string privateFolder = users->victim.home + "/private-links";
  const std::string backups = users->victim.home + "/backups-links";
  ASSERT_EQ(runAs(users->victim, users->shared, [&] {
    ::mkdir(folder.c_str(), 0775);
    ::mkdir(privateFolder.c_str(), 0700);
    ::mkdir(backups.c_str(), 0700);
    writeMusic(privateFolder + "/secret.wav", 1.0);
    writeMusic(privateFolder + "/far.wav", 1.0);
    writeMusic(folder + "/near-real.wav", 1.0);
    const bool linked = ::symlink((privateFolder + "/far.wav").c_str(), (folder + "/far.wav").c_str()) == 0 &&
                        ::symlink("near-real.wav", (folder + "/near.wav").c_str()) == 0;
    return linked ? 0 : 1;
  }), 0);
  ASSERT_EQ(runAs(users->other, users->shared, [&] {
    return ::symlink((privateFolder + "/secret.wav").c_str(), (folder + "/cool.wav").c_str()) == 0 ? 0 : 1;
  }), 0);
  struct Case {
    const char* name;
    std::string named;   // as the command line or a drop names it
    std::string row;     // the row's path
    std::string status;  // how it begins
    std::string result;  // made beside it, or must not be
  };
  const std::vector<Case> cases = {
      {"the other user's link to a private song", folder + "/cool.wav", folder + "/cool.wav", "Link not followed", folder + "/cool_VL.flac"},
      {"the victim's own link out of its folder", folder + "/far.wav", folder + "/far.wav", "Link not followed", folder + "/far_VL.flac"},
      {"the victim's own link to a file beside it", folder + "/near.wav", folder + "/near-real.wav", "Finished", folder + "/near-real_VL.flac"},
  };
  const int problems = runAs(users->victim, users->shared, [&] {
    if (::access((std::string(VL_APP_CONTENTS_DIR) + "/Resources/Templates.xml").c_str(), R_OK) != 0) return kUnreachable;
    Problems p("named links");
    const auto victims = contentsOf(privateFolder);
    std::vector<std::string> paths;
    for (const Case& c : cases) paths.push_back(c.named);
    const auto rows = runRealBatch(users->victim, "links", 1, backups, paths);
    p.check(rows.has_value(), "the batch never ended");
    for (const Case& c : cases) {
      std::string status = "no row";
      if (rows)
        for (const auto& [path, said] : *rows)
          if (path == c.row) status = said;
      p.check(status.rfind(c.status, 0) == 0, std::string(c.name) + ": the row says " + status);
      p.check(fs::exists(c.result) == (c.status == "Finished"), std::string(c.name) + ": " + c.result +
                                                                   (fs::exists(c.result) ? " was made" : " is missing"));
    }
    p.check(contentsOf(privateFolder) == victims, "the private folder's files changed");
    return p.count();
  });
  if (problems == kUnreachable) GTEST_SKIP() << "the application bundle cannot be read by " << users->victim.name;
  EXPECT_EQ(problems, 0);
}

// start-up recovery of an interrupted replacement trusted a copy at the original's name:
// the other user put an identical copy of his there, and the next start deleted the real original
// from the backup folder, leaving him owning "the original". It now keeps everything.
TEST(TwoUsers, AnIdenticalCopyPlantedAtTheOriginalsNameCostsTheVictimNothing) {
  REQUIRE_TWO_USERS(users);
  ASSERT_TRUE(singleThreaded());
  SharedFolders shared(users->shared);
  struct Case {
    const char* name;
    std::string folder;
    bool originalMoved;  // renamed into the backup folder; else copied there, the source still in place
  };
  const std::vector<Case> cases = {
      {"group folder, copied to the backup folder", shared.group(), false},
      {"sticky folder, moved to the backup folder", shared.sticky(), true},
  };
  for (const Case& c : cases) {
    const std::string original = c.folder + "/song.wav", result = c.folder + "/song_VL.mp3";
    const std::string backups = users->victim.home + "/backups-" + std::to_string(&c - cases.data());
    const std::string pending = users->victim.home + "/pending-" + std::to_string(&c - cases.data());
    const std::string song = "RIFF the victim's song";
    // The victim's batch, cut off in the middle of the replacement.
    ASSERT_EQ(runAs(users->victim, users->shared, [&] {
      ::mkdir(backups.c_str(), 0700);
      writeFile(original, song);
      PendingWork::Replacement r{original, backups + "/song.wav", result, c.folder + "/song.mp3", song.size(),
                                 PendingWork::identityOf(original)};
      PendingWork work(pending);
      if (!work.noteReplacement(r)) return 1;
      writeFile(result, "the unfinished result");
      if (c.originalMoved) return ::rename(original.c_str(), r.backup.c_str()) == 0 ? 0 : 1;
      writeFile(r.backup, song);
      return 0;
    }), 0) << c.name;
    // The other user's identical copy at the original's name.
    ASSERT_EQ(runAs(users->other, users->shared, [&] {
      const std::string copy = c.folder + "/.copy";
      writeFile(copy, song);
      return ::rename(copy.c_str(), original.c_str()) == 0 ? 0 : 1;
    }), 0) << c.name;
    // The victim's next start.
    EXPECT_EQ(runAs(users->victim, users->shared, [&] {
      Problems p(c.name);
      PendingWork work(pending);
      work.setBackupFolder(backups);
      work.recover(*FileOperations::system());
      p.check(bytesOf(backups + "/song.wav") == song, "the backup of the original is gone");
      return p.count();
    }), 0) << c.name;
    struct stat st {};
    ASSERT_EQ(::lstat(original.c_str(), &st), 0) << c.name;
    EXPECT_EQ(st.st_uid, users->other.uid) << c.name << ": the other user's copy, left where he put it";
  }
}

// a relative HOME (a literal "~" in a script or unit file) put the data folder, with the
// journal, under the current folder; in a shared folder the other user planted journal entries,
// and the victim's next start deleted one of the victim's files and moved another into the other
// user's folder. A data folder the other user made or can write is not used either.
TEST(TwoUsers, JournalEntriesTheOtherUserPlantsMoveAndDeleteNothing) {
  REQUIRE_TWO_USERS(users);
  ASSERT_TRUE(singleThreaded());
  SharedFolders shared(users->shared);
  struct Case {
    const char* name;
    std::string workingFolder;
    std::optional<std::string> dataHome;  // XDG_DATA_HOME; none: HOME is "~"
    std::string plantedData;              // where the other user makes the data folder
  };
  const std::vector<Case> cases = {
      {"HOME '~' in the group folder", shared.group(), std::nullopt, shared.group() + "/~/.local/share"},
      {"HOME '~' in the sticky folder", shared.sticky(), std::nullopt, shared.sticky() + "/~/.local/share"},
      {"XDG_DATA_HOME a group folder", shared.group(), shared.group() + "/data", shared.group() + "/data"},
      {"XDG_DATA_HOME in the sticky folder", shared.sticky(), shared.sticky() + "/data", shared.sticky() + "/data"},
  };
  for (const Case& c : cases) {
    const std::string theirs = users->other.home + "/loot";
    const std::string kept = users->victim.home + "/notes_VL.mp3", moved = users->victim.home + "/notes.wav";
    // The victim's files that the planted entry names: one as an unfinished result, one as a backup.
    ASSERT_EQ(runAs(users->victim, users->shared, [&] {
      writeFile(kept, "the victim's own notes_VL.mp3");
      writeFile(moved, "the victim's own notes.wav");
      return 0;
    }), 0);
    ASSERT_EQ(runAs(users->other, users->shared, [&] {
      ::mkdir(theirs.c_str(), 0777);
      ::chmod(theirs.c_str(), 0777);
      const std::string pending = c.plantedData + "/Velmora/Pending";
      fs::create_directories(pending);
      for (fs::path p = pending; p.string().size() > c.workingFolder.size(); p = p.parent_path()) ::chmod(p.c_str(), 0777);
      writeFile(pending + "/replace-planted.json",
                "{\"original\":\"" + theirs + "/notes.wav\",\"backup\":\"" + moved + "\",\"result\":\"" + kept +
                    "\",\"destination\":\"" + theirs + "/notes.mp3\",\"originalSize\":\"26\"}");
      writeFile(pending + "/write-planted.json", "{\"writing\":\"" + users->victim.home + "/.song_VL.wav.part-Ab12Cd\"}");
      return 0;
    }), 0) << c.name;
    EXPECT_EQ(runAs(users->victim, users->shared, [&] {
      Problems p(c.name);
      writeFile(users->victim.home + "/.song_VL.wav.part-Ab12Cd", "a recording of the victim's");
      if (::chdir(c.workingFolder.c_str()) != 0) return 1;
      if (c.dataHome) {
        ::setenv("XDG_DATA_HOME", c.dataHome->c_str(), 1);
      } else {
        ::setenv("HOME", "~", 1);
      }
      if (const auto work = PendingWork::standard()) {
        p.check(fs::absolute(work->folder()).string().rfind(c.plantedData, 0) != 0,
                "the planted data folder was used: " + work->folder());
        work->recover(*FileOperations::system());
      }
      p.check(bytesOf(kept) == "the victim's own notes_VL.mp3", "a file the entry named as a result was deleted");
      p.check(bytesOf(moved) == "the victim's own notes.wav", "a file the entry named as a backup was moved");
      p.check(bytesOf(users->victim.home + "/.song_VL.wav.part-Ab12Cd") == "a recording of the victim's",
              "a recording the entry named was removed");
      return p.count();
    }), 0) << c.name;
    EXPECT_FALSE(fs::exists(theirs + "/notes.wav")) << c.name << ": nothing reached the other user's folder";
  }
  // Entries that reached the victim's own private journal all the same (through a race on its
  // folder, or left by an earlier version): one names ~/Documents/diary.txt as the backup of an
  // original in the other user's folder, one names a "_VL" file of the victim's that no run made
  // as the unfinished result of its original beside it, one a hidden recording it did not make.
  const std::string theirs = users->other.home + "/loot";
  EXPECT_EQ(runAs(users->victim, users->shared, [&] {
    Problems p("entries in the victim's own journal");
    const std::string documents = users->victim.home + "/Documents", diary = documents + "/diary.txt";
    const std::string backups = users->victim.home + "/Backups";
    const std::string notes = users->victim.home + "/notes.wav", result = users->victim.home + "/notes_VL.mp3";
    const std::string recording = users->victim.home + "/.song_VL.wav.part-Ef56Gh";
    ::mkdir(documents.c_str(), 0700);
    ::mkdir(backups.c_str(), 0700);
    writeFile(diary, "the victim's own diary");
    writeFile(notes, "the victim's own notes.wav");
    writeFile(result, "the victim's own notes_VL.mp3");
    writeFile(recording, "a recording of the victim's");
    auto defaults = std::make_shared<UserDefaults>(users->victim.home + "/defaults-journal.conf");
    defaults->setString("backup folder bookmark", backups);
    UserDefaults::setStandard(defaults);
    ::setenv("XDG_DATA_HOME", (users->victim.home + "/data").c_str(), 1);
    ::setenv("HOME", users->victim.home.c_str(), 1);
    const auto work = PendingWork::standard();
    if (!work) return 1;
    const auto identity = [](const std::string& path) {
      const auto i = PendingWork::identityOf(path);
      return "{\"device\":\"" + std::to_string(i->device) + "\",\"inode\":\"" + std::to_string(i->inode) +
             "\",\"owner\":\"" + std::to_string(i->owner) + "\"}";
    };
    writeFile(work->folder() + "/replace-diary.json",
              "{\"original\":\"" + theirs + "/diary.txt\",\"backup\":\"" + diary + "\",\"result\":\"" + theirs +
                  "/diary_VL.txt\",\"destination\":\"" + theirs + "/diary.mp3\",\"originalSize\":\"22\"," +
                  "\"originalIdentity\":" + identity(diary) + "}");
    writeFile(work->folder() + "/replace-result.json",
              "{\"original\":\"" + notes + "\",\"backup\":\"" + backups + "/notes.wav\",\"result\":\"" + result +
                  "\",\"destination\":\"" + users->victim.home + "/notes.mp3\",\"originalSize\":\"26\"," +
                  "\"originalIdentity\":" + identity(notes) + "}");
    writeFile(work->folder() + "/write-recording.json", "{\"writing\":\"" + recording + "\"}");
    work->recover(*FileOperations::system());
    p.check(bytesOf(diary) == "the victim's own diary", "the diary named as a backup was moved");
    p.check(bytesOf(result) == "the victim's own notes_VL.mp3", "a _VL file no run made was deleted");
    p.check(bytesOf(notes) == "the victim's own notes.wav", "the original beside it was touched");
    p.check(bytesOf(recording) == "a recording of the victim's", "a recording the entry named was removed");
    UserDefaults::setStandard(nullptr);
    return p.count();
  }), 0);
  EXPECT_FALSE(fs::exists(theirs + "/diary.txt")) << "nothing reached the other user's folder";
}

// leftovers of interrupted runs are removed at start from the output and backup folders,
// and recovery removes unfinished results and recordings: only files of the victim's own. What
// the other user put there under those names, even in place of the victim's own, stays.
TEST(TwoUsers, LeftoverRemovalAndRecoveryTakeOnlyTheVictimsOwnFiles) {
  REQUIRE_TWO_USERS(users);
  ASSERT_TRUE(singleThreaded());
  SharedFolders shared(users->shared);
  for (const auto& [where, folder] : shared.both()) {
    const std::string mine = folder + "/.mine_VL.wav.part-Ab12Cd";
    const std::vector<std::string> theirs = {folder + "/.theirs_VL.wav.part-Zz99Yy", folder + "/.velmora-move-1234567890",
                                             folder + "/.theirs_VL.flac.vlmr-Q1w2E3"};
    const std::string recording = folder + "/.song_VL.wav.part-Cd34Ef";
    const std::string pending = users->victim.home + "/pending-leftovers";
    ASSERT_EQ(runAs(users->victim, users->shared, [&] {
      writeFile(mine, "an interrupted recording of the victim's");
      writeFile(recording, "the victim's recording, cut off");
      PendingWork work(pending);
      return work.noteWriting(recording) ? 0 : 1;
    }), 0) << where;
    // The other user's files of the same shapes, and his own file in place of the recording where
    // the folder lets him (the group folder); in the sticky folder he can only add.
    ASSERT_EQ(runAs(users->other, users->shared, [&, folder = folder] {
      for (const auto& path : theirs) writeFile(path, "the other user's own");
      const std::string copy = folder + "/.swap";
      writeFile(copy, "the other user's own");
      if (::rename(copy.c_str(), recording.c_str()) != 0) ::unlink(copy.c_str());
      return 0;
    }), 0) << where;
    const bool recordingIsTheirs = [&] {
      struct stat st {};
      return ::lstat(recording.c_str(), &st) == 0 && st.st_uid == users->other.uid;
    }();
    EXPECT_EQ(runAs(users->victim, users->shared, [&, where = where, folder = folder] {
      Problems p(where);
      const auto removed = removeOwnLeftovers(folder);
      p.check(std::find(removed.begin(), removed.end(), mine) != removed.end(), "the victim's own leftover stayed");
      for (const auto& path : theirs) p.check(fs::exists(path), "the other user's " + path + " was removed");
      PendingWork(pending).recover(*FileOperations::system());
      if (recordingIsTheirs) p.check(bytesOf(recording) == "the other user's own", "the other user's file was removed");
      else p.check(!fs::exists(recording), "the victim's own cut-off recording stayed");
      return p.count();
    }), 0) << where;
  }
}

// the hand-over socket lies in a folder of a name anyone can guess when there is no private
// runtime folder. The other user makes that folder first and listens in it: the victim's start
// must neither hand its files to him nor take his folder, and runs as the one instance.
TEST(TwoUsers, TheOtherUsersListenerAtTheGuessableSocketNameGetsNothing) {
  REQUIRE_TWO_USERS(users);
  ASSERT_TRUE(singleThreaded());
  SharedFolders shared(users->shared);
  const std::string guessed = shared.sticky() + "/velmora-" + std::to_string(users->victim.uid);
  const std::string socketPath = guessed + "/instance";
  // The other user listens where the victim's start would look first.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  OtherUser other(users->other, users->shared, [&, listening = -1]() mutable {
    if (listening < 0) {
      ::mkdir(guessed.c_str(), 0777);
      ::chmod(guessed.c_str(), 0777);
      listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
      ::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address);
      ::chmod(socketPath.c_str(), 0777);
      ::listen(listening, 8);
      [[maybe_unused]] const ssize_t n = ::write(ready[1], "r", 1);
    }
    pollfd p{listening, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) return false;
    const int accepted = ::accept(listening, nullptr, nullptr);
    if (accepted < 0) return false;
    ::close(accepted);
    return true;
  });
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  ::close(ready[1]);
  const std::string song = users->victim.home + "/song.wav";
  EXPECT_EQ(runAs(users->victim, users->shared, [&] {
    Problems p("sticky folder");
    ::setenv("TMPDIR", shared.sticky().c_str(), 1);
    writeFile(song, "RIFF");
    static int argc = 1;
    static char name[] = "TwoUserTests";
    static char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    const QString path = vl::ui::VLAppDelegate::instanceSocketPath();
    p.check(!path.startsWith(QString::fromStdString(guessed)), "the socket is in the other user's folder: " + path.toStdString());
    p.check(!vl::ui::VLAppDelegate::passPathsToRunningInstance(path, {QString::fromStdString(song)}), "the files were handed over");
    const auto refused = vl::ui::VLAppDelegate::takeInstanceLock();
    p.check(!refused, "the one instance could not take its lock: " + (refused ? refused->reason : std::string()));
    return p.count();
  }), 0);
  EXPECT_EQ(other.stop(), 0u) << "the other user's listener was connected to";
}

// A second start with other XDG folders (a copy of the same settings in another
// XDG_CONFIG_HOME, other data and runtime folders) found no lock of the first and ran beside
// it: its start-up sweep removed the first one's partial recording in the shared output folder.
// A start in the password database's home also locks that home's data folder, whatever the XDG
// folders name.
TEST(TwoUsers, AStartWithOtherXdgFoldersInTheSameHomeFindsTheFirstRunning) {
  REQUIRE_TWO_USERS(users);
  ASSERT_TRUE(singleThreaded());
  const auto ownFolders = [&](const std::string& which) {
    const std::string base = users->victim.home + "/" + which;
    ::mkdir(base.c_str(), 0700);
    for (const char* name : {"config", "data", "state", "cache", "runtime"}) ::mkdir((base + "/" + name).c_str(), 0700);
    ::setenv("XDG_CONFIG_HOME", (base + "/config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (base + "/data").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (base + "/state").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (base + "/cache").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (base + "/runtime").c_str(), 1);
  };
  int ready[2], release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  std::fflush(nullptr);
  const pid_t first = ::fork();
  ASSERT_GE(first, 0);
  if (first == 0) {
    char taken = 'n';
    if (become(users->victim, users->shared)) {
      ownFolders("first");
      static int argc = 1;
      static char name[] = "TwoUserTests";
      static char* argv[] = {name, nullptr};
      QCoreApplication application(argc, argv);
      const auto refused = vl::ui::VLAppDelegate::takeInstanceLock();
      if (refused) std::fprintf(stderr, "the first start was refused: %s\n", refused->reason.c_str());
      taken = refused ? 'n' : 'y';
    }
    [[maybe_unused]] ssize_t n = ::write(ready[1], &taken, 1);
    char byte = 0;
    n = ::read(release[0], &byte, 1);  // holds the lock until the second start has tried
    std::fflush(nullptr);
    ::_exit(0);
  }
  char taken = 0;
  ASSERT_EQ(::read(ready[0], &taken, 1), 1);
  EXPECT_EQ(taken, 'y');
  EXPECT_EQ(runAs(users->victim, users->shared, [&] {
    Problems p("other XDG folders");
    ownFolders("second");
    static int argc = 1;
    static char name[] = "TwoUserTests";
    static char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    const auto refused = vl::ui::VLAppDelegate::takeInstanceLock();
    p.check(refused && refused->heldElsewhere, "the second start ran beside the first");
    if (refused) p.check(refused->reason.find(users->victim.home + "/.local/share/Velmora/instance.lock") != std::string::npos,
                         "refused for another reason: " + refused->reason);
    return p.count();
  }), 0);
  [[maybe_unused]] const ssize_t n = ::write(release[1], "x", 1);
  int status = 0;
  EXPECT_EQ(::waitpid(first, &status, 0), first);
  for (const int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
}

// The other user's link "album -> the victim's private folder" in a folder both write: added as
// a folder, or a file named through it, the victim's private song was processed into the shared
// folder (readable by the other user), and in replace mode replaced, its original moved into the
// backup folder. A link another user made is not followed at any step of a path now: the folder
// adds nothing, a file through it ends "Link not followed", and nothing of the private folder is
// read, written or moved. The victim's own link to the same folder still works.
TEST(TwoUsers, AnotherUsersLinkToThePrivateFolderIsNotFollowedAsAFolderOrOnTheWayToAFile) {
  REQUIRE_TWO_USERS(users);
  ASSERT_TRUE(singleThreaded());
  SharedFolders shared(users->shared);
  const std::string folder = shared.group() + "/album-links";
  const std::string privateFolder = users->victim.home + "/private-album";
  const std::string ownFolder = users->victim.home + "/own-album";
  const std::string backups = users->victim.home + "/backups-album";
  ASSERT_EQ(runAs(users->victim, users->shared, [&] {
    ::mkdir(folder.c_str(), 0775);
    for (const auto& f : {privateFolder, ownFolder, backups}) ::mkdir(f.c_str(), 0700);
    writeMusic(privateFolder + "/secret.wav", 1.0);
    writeMusic(ownFolder + "/mine.wav", 1.0);
    return ::symlink(ownFolder.c_str(), (folder + "/own").c_str()) == 0 ? 0 : 1;
  }), 0);
  ASSERT_EQ(runAs(users->other, users->shared, [&] {
    return ::symlink(privateFolder.c_str(), (folder + "/album").c_str()) == 0 ? 0 : 1;
  }), 0);
  struct Case {
    const char* name;
    int outputOption;
    std::string named;
    std::string status;  // the row's, or empty for no row
  };
  const std::vector<Case> cases = {
      {"the other user's folder link, results beside", 1, folder + "/album", ""},
      {"a file through his link, results beside", 1, folder + "/album/secret.wav", "Link not followed"},
      {"a file through his link, replacing", 2, folder + "/album/secret.wav", "Link not followed"},
      {"the folder link again, replacing", 2, folder + "/album", ""},
  };
  int index = 0;
  for (const Case& c : cases) {
    const std::string tag = "album-" + std::to_string(++index);
    const int problems = runAs(users->victim, users->shared, [&] {
      if (::access((std::string(VL_APP_CONTENTS_DIR) + "/Resources/Templates.xml").c_str(), R_OK) != 0) return kUnreachable;
      Problems p(c.name);
      const auto victims = contentsOf(privateFolder);
      const auto rows = runRealBatch(users->victim, tag, c.outputOption, backups, {c.named});
      p.check(rows.has_value(), "the batch never ended");
      if (rows) {
        p.check(rows->size() == (c.status.empty() ? 0u : 1u), "rows: " + std::to_string(rows->size()));
        for (const auto& [path, said] : *rows) p.check(said.rfind(c.status, 0) == 0, path + ": the row says " + said);
      }
      p.check(contentsOf(privateFolder) == victims, "the private folder's files changed");
      p.check(fs::is_empty(backups), "something was moved into the backup folder");
      return p.count();
    });
    if (problems == kUnreachable) GTEST_SKIP() << "the application bundle cannot be read by " << users->victim.name;
    EXPECT_EQ(problems, 0) << c.name;
  }
  // The victim's own link to his own folder is his choice: followed as before.
  const int problems = runAs(users->victim, users->shared, [&] {
    Problems p("the victim's own link");
    const auto rows = runRealBatch(users->victim, "album-own", 1, backups, {folder + "/own"});
    p.check(rows && rows->size() == 1 && rows->front().second == "Finished",
            rows && !rows->empty() ? rows->front().first + ": " + rows->front().second : std::string("no row"));
    return p.count();
  });
  EXPECT_EQ(problems, 0);
}

// With an output folder setting written by hand (no identity recorded) in a folder both write,
// the other user put his own 0777 folder at its name, and every later batch of the victim's
// wrote its results there with only the "other users can write" notice; the backup folder in
// the same state was refused. An output folder another user owns is refused as the backup
// folder is; a folder of the system's (root's) that others can write is still only warned about.
TEST(TwoUsers, AnOutputFolderTheOtherUserOwnsIsRefusedAsTheBackupFolderIs) {
  REQUIRE_TWO_USERS(users);
  ASSERT_TRUE(singleThreaded());
  SharedFolders shared(users->shared);
  const std::string his = shared.group() + "/out";
  ASSERT_EQ(runAs(users->other, users->shared, [&] {
    if (::mkdir(his.c_str(), 0777) != 0) return 1;
    return ::chmod(his.c_str(), 0777) == 0 ? 0 : 1;
  }), 0);
  EXPECT_EQ(runAs(users->victim, users->shared, [&] {
    Problems p("output folder");
    UserDefaults defaults(users->victim.home + "/defaults-out.conf");
    struct Case {
      std::string folder;
      bool refused;
    } cases[] = {{his, true}, {shared.group(), false}};
    for (const Case& c : cases) {
      defaults.setString("output folder bookmark", c.folder);
      defaults.setString("backup folder bookmark", c.folder);
      const auto output = folderIdentityProblem(defaults, "output folder bookmark", "output");
      p.check(output.has_value() == c.refused, c.folder + ": " + output.value_or("taken"));
      if (c.refused)
        p.check(output && output->find("belongs to another user") != std::string::npos, output.value_or(""));
      p.check(backupFolderProblem(defaults).has_value(), c.folder + ": taken as the backup folder");
      recordMissingFolderIdentity(defaults, "output folder bookmark");
      p.check(!defaults.stringForKey("output folder identity"), c.folder + ": its identity was recorded");
    }
    return p.count();
  }), 0);
}


}  // namespace
