// The real `velmora` binary on a virtual X display, replacing originals: a file given on its
// command line, Return pressed as a user does, the process killed while it writes its result.
// The output name keeps what it held (here a symbolic link, whose target stays unchanged), the
// original is untouched, and the next start removes the partial recording and warns about the
// file by a name that exists. A replacement that runs to its end never shows the result under a
// name of its own beside the original.
#include <vlpipeline/UserDefaults.h>

#include "Music.h"
#include "TestSupport.h"

#include <brvtoolkit/CrashMonitor.h>
#include <brvtoolkit/EULAController.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Paths = std::vector<std::string>;

class PrivateHome {
 public:
  PrivateHome() {
    std::string pattern = (fs::temp_directory_path() / "velmora-kill-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~PrivateHome() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}


// Hidden files of the folder that hold data (the partial recording under its hidden name).
std::vector<std::string> hiddenWithData(const std::string& folder) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    const std::string name = e.path().filename().string();
    std::error_code sizeError;
    if (name.front() == '.' && e.is_regular_file() && fs::file_size(e.path(), sizeError) > 0) found.push_back(name);
  }
  return found;
}

bool waitFor(const std::function<bool()>& condition, std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return condition();
}

// Output of a shell command (its words are our own, never from a file).
std::string run(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, p)) out += buffer;
    ::pclose(p);
  }
  return out;
}

// A virtual X display of our own; it tells its number through a pipe once it is ready.
class VirtualDisplay {
 public:
  VirtualDisplay() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const std::string fd = std::to_string(fds[1]);
    std::vector<std::string> arguments{"Xvfb", "-displayfd", fd, "-nolisten", "tcp", "-screen", "0", "1280x1024x24"};
    std::vector<char*> argv;
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    char number[32] = {};
    std::size_t got = 0;
    while (pid_ > 0 && got + 1 < sizeof number) {
      const ssize_t n = ::read(fds[0], number + got, sizeof number - 1 - got);
      if (n <= 0) break;
      got += std::size_t(n);
      if (std::strchr(number, '\n')) break;
    }
    ::close(fds[0]);
    if (got > 0 && std::isdigit(static_cast<unsigned char>(number[0]))) name_ = ":" + std::to_string(std::atoi(number));
  }
  ~VirtualDisplay() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  const std::string& name() const { return name_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

class Velmora {
 public:
  // On the display when one is given, else offscreen.
  Velmora(const PrivateHome& home, const Paths& files, const std::string& display = {}) {
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      if (entry.starts_with("HOME=") || entry.starts_with("XDG_") || entry.starts_with("QT_QPA_PLATFORM=") ||
          entry.starts_with("DBUS_SESSION_BUS_ADDRESS=") || entry.starts_with("DISPLAY=") ||
          entry.starts_with("WAYLAND_DISPLAY="))
        continue;
      environment.push_back(entry);
    }
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME",
                             "XDG_RUNTIME_DIR", "XDG_MUSIC_DIR"})
      environment.push_back(std::string(name) + "=" + home / name);
    if (display.empty()) {
      environment.push_back("QT_QPA_PLATFORM=offscreen");
    } else {
      environment.push_back("QT_QPA_PLATFORM=xcb");
      environment.push_back("DISPLAY=" + display);
    }
    environment.push_back("VELMORA_LOG_STDERR=0");
    std::vector<char*> envp;
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> arguments{VELMORA_BINARY};
    arguments.insert(arguments.end(), files.begin(), files.end());
    std::vector<char*> argv;
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, VELMORA_BINARY, nullptr, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
  }
  ~Velmora() { kill(); }
  bool running() {
    if (pid_ <= 0) return false;
    if (::waitpid(pid_, nullptr, WNOHANG) == 0) return true;
    pid_ = -1;  // ended, and reaped
    return false;
  }
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

// The private home of a run that replaces its originals: its folders, "music/song.wav" of the
// length given, a link at the result's own name "music/song_VL.mp3" to a file that must never
// change, and settings that replace the originals with MP3 results at an average rate, backed up
// in "backups". Answers the original's bytes.
std::string setUpReplacing(const PrivateHome& home, double seconds) {
  for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME",
                           "XDG_RUNTIME_DIR", "XDG_MUSIC_DIR", "music", "backups"})
    fs::create_directories(home / name);
  fs::permissions(home / "XDG_RUNTIME_DIR", fs::perms::owner_all, fs::perm_options::replace);
  vl::pipeline::testing::writeMusic(home / "music/song.wav", seconds, 220.0, 4242u);
  std::ofstream(home / "precious.txt") << "never written through a link";
  fs::create_symlink(home / "precious.txt", home / "music/song_VL.mp3");
  vl::pipeline::UserDefaults defaults((home / "XDG_CONFIG_HOME") + "/Velmora/Velmora.conf");
  defaults.setString(brv::BRVEULAVersionKey, VELMORA_VERSION);
  defaults.setInteger("output option", 2);  // replacing the originals
  defaults.setString("backup folder bookmark", home / "backups");
  defaults.setInteger("output file format", 1);
  defaults.setInteger("mp3 encoding", 1);
  defaults.synchronize();
  return readFile(home / "music/song.wav");
}

TEST(VelmoraKilled, WhileWritingLeavesTheOutputNameAndOriginalAsTheyWereAndTheNextStartCleansUp) {
  PrivateHome home;
  const std::string original = setUpReplacing(home, 30);
  const std::string music = home / "music", backups = home / "backups";
  const std::string settings = (home / "XDG_CONFIG_HOME") + "/Velmora/Velmora.conf";

  if (run("command -v xdotool").empty()) GTEST_SKIP() << "xdotool is missing (scripts/install-deps installs it)";
  VirtualDisplay display;
  ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
  {
    Velmora app(home, {music + "/song.wav"}, display.name());
    // The file is listed; Return in the main window starts the batch.
    const std::string prefix = "DISPLAY=" + display.name() + " timeout 60 xdotool ";
    const std::string window = run(prefix + "search --sync --onlyvisible --name Velmora | head -n 1");
    ASSERT_FALSE(window.empty()) << "no window";
    const std::string id = std::to_string(std::stoul(window));
    run(prefix + "windowfocus --sync " + id + " key Return");
    const std::string precious = home / "precious.txt";
    ASSERT_TRUE(waitFor([&] {
      return !hiddenWithData(music).empty() || readFile(precious) != "never written through a link" || !app.running();
    }, std::chrono::seconds(240))) << "the result never started to be written";
    ASSERT_EQ(readFile(precious), "never written through a link") << "written through the link at the output name";
    ASSERT_TRUE(app.running());
    app.kill();
  }
  EXPECT_EQ(readFile(music + "/song.wav"), original);
  EXPECT_TRUE(fs::is_symlink(music + "/song_VL.mp3")) << "the output name keeps what it held";
  EXPECT_EQ(readFile(home / "precious.txt"), "never written through a link");
  EXPECT_FALSE(fs::exists(music + "/song.mp3"));
  EXPECT_EQ(hiddenWithData(music).size(), 1u) << "the partial recording lies under its hidden name";

  {
    // The next start, with no files: it warns about the file it was working on and cleans up.
    Velmora app(home, {});
    const std::string pending = (home / "XDG_DATA_HOME") + "/Velmora/Pending";
    auto cleanedUp = [&] {
      std::error_code ec;
      return hiddenWithData(music).empty() && fs::is_empty(pending, ec) && !ec;
    };
    EXPECT_TRUE(waitFor([&] { return cleanedUp() || !app.running(); }, std::chrono::seconds(120)))
        << "the partial recording is removed at start";
    EXPECT_TRUE(app.running()) << "showing its crash warning";
    app.kill();
  }
  EXPECT_TRUE(hiddenWithData(music).empty());
  EXPECT_EQ(readFile(music + "/song.wav"), original);
  EXPECT_EQ(readFile(home / "precious.txt"), "never written through a link");
  vl::pipeline::UserDefaults after(settings);
  EXPECT_EQ(after.stringArrayForKey(brv::BRVCrashMonitor::kMonitoredFilePathsKey), Paths{music + "/song.wav"})
      << "the warning names the original, which is where it was";
  std::error_code ec;
  EXPECT_TRUE(fs::is_empty((home / "XDG_DATA_HOME") + "/Velmora/Pending", ec)) << ec.message();
}

// Every name that appeared in the folder (created or renamed into it) while the application
// replaced the original: the result went from its hidden name straight into the original's place.
// It used to take its own name "song_VL.mp3" first (here replacing the link lying there), where
// a kill left it beside the original.
TEST(VelmoraReplacing, TheResultNeverShowsUnderANameOfItsOwnBesideTheOriginal) {
  PrivateHome home;
  const std::string original = setUpReplacing(home, 4);
  const std::string music = home / "music", backups = home / "backups";
  if (run("command -v xdotool").empty()) GTEST_SKIP() << "xdotool is missing (scripts/install-deps installs it)";
  VirtualDisplay display;
  ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";

  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, music.c_str(), IN_CREATE | IN_MOVED_TO), 0);
  std::vector<std::string> appeared;
  auto readEvents = [&] {
    alignas(inotify_event) char buffer[8192];
    for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;)
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->len > 0) appeared.emplace_back(event->name);
        at += ssize_t(sizeof(inotify_event) + event->len);
      }
  };
  {
    Velmora app(home, {music + "/song.wav"}, display.name());
    const std::string prefix = "DISPLAY=" + display.name() + " timeout 60 xdotool ";
    const std::string window = run(prefix + "search --sync --onlyvisible --name Velmora | head -n 1");
    ASSERT_FALSE(window.empty()) << "no window";
    run(prefix + "windowfocus --sync " + std::to_string(std::stoul(window)) + " key Return");
    EXPECT_TRUE(waitFor([&] {
      readEvents();
      return (fs::exists(music + "/song.mp3") && fs::exists(backups + "/song.wav")) || !app.running();
    }, std::chrono::seconds(240))) << "the original was not replaced";
    readEvents();
    app.kill();
  }
  ::close(watch);
  std::vector<std::string> visible;
  for (const auto& name : appeared)
    if (name.front() != '.') visible.push_back(name);
  EXPECT_EQ(visible, Paths{"song.mp3"}) << "the only name the result took is the original's";
  EXPECT_TRUE(fs::is_symlink(music + "/song_VL.mp3")) << "the link lying at the result's own name is untouched";
  EXPECT_EQ(readFile(home / "precious.txt"), "never written through a link");
  EXPECT_EQ(readFile(backups + "/song.wav"), original);
  EXPECT_FALSE(fs::exists(music + "/song.wav"));
  EXPECT_GT(fs::file_size(music + "/song.mp3"), 10000u);
  EXPECT_TRUE(hiddenWithData(music).empty());
}

}  // namespace
