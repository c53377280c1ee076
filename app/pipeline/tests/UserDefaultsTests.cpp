#include <vlpipeline/UserDefaults.h>
#include <vlpipeline/UserFolders.h>

#include <vlplatform/Log.h>

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QSettings>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace vl::pipeline;
using vl::pipeline::testing::TempFolder;

// Sets (or, with nothing, unsets) an environment variable for the life of the object.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) setenv(name, value->c_str(), 1);
    else unsetenv(name);
  }
  ~ScopedVariable() {
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Without HOME and XDG_CONFIG_HOME the settings must not come from the shared temporary folder,
// where another user could have written them first (update address and key included).
TEST(UserDefaults, WithoutAHomeVariableSettingsNeverComeFromTheTemporaryFolder) {
  TempFolder shared;
  std::filesystem::create_directories(shared.path() / "Velmora");
  vl::pipeline::testing::writeFile(shared / "Velmora/Velmora.conf", "[General]\nplanted=yes\n");
  ScopedVariable tmp("TMPDIR", shared.path().string());
  ScopedVariable home("HOME", std::nullopt);
  ScopedVariable config("XDG_CONFIG_HOME", std::nullopt);

  const std::string path = UserDefaults::standardPath();
  EXPECT_NE(path.rfind(shared.path().string(), 0), 0u) << path;
  EXPECT_NE(path.rfind(std::filesystem::temp_directory_path().string(), 0), 0u) << path;
  const passwd* user = ::getpwuid(::geteuid());
  if (user && user->pw_dir && user->pw_dir[0] == '/') {
    EXPECT_EQ(path, std::string(user->pw_dir) + "/.config/Velmora/Velmora.conf");
  }
  // Whatever was chosen, the planted file is not it.
  UserDefaults defaults(path);
  EXPECT_FALSE(defaults.stringForKey("planted"));
}

TEST(UserDefaults, ARelativeHomeIsNotUsed) {
  ScopedVariable home("HOME", std::string("relative/home"));
  ScopedVariable config("XDG_CONFIG_HOME", std::nullopt);
  EXPECT_EQ(UserDefaults::standardPath().front(), '/');
}

// The settings file holds the e-mail address and the monitored folders: owner-only, in an
// owner-only folder, also where an earlier version made them open.
TEST(UserDefaults, TheSettingsFileIsOwnerOnly) {
  TempFolder folder;
  ScopedVariable config("XDG_CONFIG_HOME", folder.path().string());
  struct Case {
    std::string name;
    bool existing;
  };
  for (const Case& c : {Case{"new", false}, Case{"left open by an earlier version", true}}) {
    std::filesystem::remove_all(folder.path() / "Velmora");
    if (c.existing) {
      ::mkdir((folder / "Velmora").c_str(), 0755);
      ::chmod((folder / "Velmora").c_str(), 0755);
      vl::pipeline::testing::writeFile(folder / "Velmora/Velmora.conf", "[General]\nkept=yes\n");
      ::chmod((folder / "Velmora/Velmora.conf").c_str(), 0644);
    }
    UserDefaults::setStandard(nullptr);
    auto defaults = UserDefaults::standard();
    defaults->setString("user email", "dj@example.org");
    defaults->synchronize();
    struct stat st {};
    ASSERT_EQ(::stat((folder / "Velmora/Velmora.conf").c_str(), &st), 0) << c.name;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << c.name;
    ASSERT_EQ(::stat((folder / "Velmora").c_str(), &st), 0) << c.name;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << c.name;
    if (c.existing) { EXPECT_EQ(defaults->stringForKey("kept"), "yes") << c.name; }
    UserDefaults::setStandard(nullptr);
  }
}

// "mirror input folders=true" written in the settings file was read as 0 by the pipeline and as
// ticked by the settings window: a switch written as a word now reads the same everywhere.
TEST(UserDefaults, ASwitchWrittenAsAWordReadsAsThatWord) {
  TempFolder folder;
  const std::string path = folder / "settings.conf";
  vl::pipeline::testing::writeFile(path,
                                   "[General]\nmirror input folders=true\nshouting=TRUE\nagreed=yes\noff=false\n"
                                   "number=7\nword=seven\n");
  const UserDefaults defaults(path);
  struct Case {
    const char* key;
    std::int64_t value;
  };
  for (const Case c : {Case{"mirror input folders", 1}, Case{"shouting", 1}, Case{"agreed", 1}, Case{"off", 0},
                       Case{"number", 7}, Case{"word", 0}})
    EXPECT_EQ(defaults.integerForKey(c.key), c.value) << c.key;
}

// Every change waited on the caller's thread for the settings file to be written, the window's
// thread too: twice per file of a batch, up to a third of a second each on a busy disk. Now the
// values live in memory, shared by every object on the file, and a writer of their own puts
// each change in the file soon after, at once when asked.
TEST(UserDefaults, ChangesAreSharedAtOnceAndReachTheFileWithoutTheCallerWaiting) {
  TempFolder folder;
  const std::string path = folder / "settings.conf";
  vl::pipeline::testing::writeFile(path, "[General]\nkept=yes\nold=1\n");
  auto first = std::make_shared<UserDefaults>(path);
  UserDefaults second(path);
  first->setInteger("files processed", 12);
  first->setStringArray("monitored file paths", {"/music/a.wav", "/music/b.wav"});
  first->removeObject("old");
  // The other object on the file sees them before anything is written.
  EXPECT_EQ(second.integerForKey("files processed"), 12);
  EXPECT_EQ(second.stringArrayForKey("monitored file paths"), (std::vector<std::string>{"/music/a.wav", "/music/b.wav"}));
  EXPECT_FALSE(second.hasValue("old"));
  // Without a synchronize they still reach the file, a moment later. (Read as bytes: a settings
  // object of this process would show the values not yet written.)
  const auto bytes = [&path] { return vl::pipeline::testing::readFile(path); };
  for (int i = 0; i < 500 && bytes().find("files%20processed=12") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_NE(bytes().find("files%20processed=12"), std::string::npos) << bytes();
  const auto inFile = [&path](const char* key) {
    return QSettings(QString::fromStdString(path), QSettings::IniFormat).value(QString::fromLatin1(key));
  };
  // After a synchronize, everything set before it is there, and a later start reads it all.
  first->setString("user email", "dj@example.org");
  first->synchronize();
  EXPECT_EQ(inFile("user email").toString(), QStringLiteral("dj@example.org"));
  EXPECT_FALSE(inFile("old").isValid());
  EXPECT_EQ(inFile("kept").toString(), QStringLiteral("yes"));
  first.reset();
  UserDefaults later(path);
  EXPECT_EQ(later.integerForKey("files processed"), 12);
  EXPECT_EQ(later.stringArrayForKey("monitored file paths"), (std::vector<std::string>{"/music/a.wav", "/music/b.wav"}));
}

// A folder that belongs to another user: made here and given away when the test runs as root,
// else the root folder (root's).
class OthersFolder {
 public:
  OthersFolder() {
    if (::geteuid() != 0) return;
    std::filesystem::create_directories(folder_.path() / "theirs");
    path_ = folder_ / "theirs";
  }
  // Gives the folder (and all below it) to another user; false when this user cannot.
  bool giveAway() const {
    if (::geteuid() != 0) return false;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path_))
      if (::lchown(entry.path().c_str(), kOtherUser, kOtherUser) != 0) return false;
    return ::lchown(path_.c_str(), kOtherUser, kOtherUser) == 0;
  }
  const std::string& path() const { return path_; }
  static constexpr uid_t kOtherUser = 65534;

 private:
  TempFolder folder_;
  std::string path_ = "/";
};

// Started as root with another user's folders in the environment (`su`, `sudo -E`), the
// application read that user's settings, update address and signing key included, and wrote
// root's files among his. Each such folder is dropped before anything reads it.
TEST(UserFolders, AnotherUsersFoldersInTheEnvironmentAreDropped) {
  OthersFolder theirs;
  if (::geteuid() == 0) {
    ASSERT_TRUE(theirs.giveAway());
  }
  TempFolder mine;
  struct Case {
    std::string name;
    std::string value;
    bool kept;
  };
  const std::vector<Case> cases = {
      {"another user's folder", theirs.path(), false},
      {"a folder still to be made in another user's folder", theirs.path() + "/not/yet", false},
      {"an own folder", mine.path().string(), true},
      {"an own folder still to be made", (mine.path() / "not/yet").string(), true},
      // Resolved against the working folder, which may be another user's: HOME="~" read the
      // music folder's name from "./~/.config/user-dirs.dirs".
      {"a relative value", "~", false},
      {"a relative folder", "relative/folder", false},
  };
  for (const char* variable : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
    for (const Case& c : cases) {
      ScopedVariable set(variable, c.value);
      vl::log::Capture capture;
      dropOtherUsersFolders();
      const char* now = std::getenv(variable);
      if (c.kept) {
        EXPECT_EQ(now ? std::string(now) : std::string("(unset)"), c.value) << variable << ", " << c.name;
        EXPECT_TRUE(capture.lines().empty()) << variable << ", " << c.name;
        continue;
      }
      if (std::string(variable) == "HOME") {
        const std::string own = passwordDatabaseHome();
        EXPECT_EQ(now ? std::string(now) : std::string(), own) << c.name;
      } else {
        EXPECT_EQ(now, nullptr) << variable << ", " << c.name;
      }
      EXPECT_TRUE(capture.contains(std::string("not using ") + variable + " '" + c.value + "'")) << variable << ", " << c.name;
    }
  }
  // Without HOME the password database's home is set for everything that reads it later.
  {
    ScopedVariable set("HOME", std::nullopt);
    vl::log::Capture capture;
    dropOtherUsersFolders();
    const char* now = std::getenv("HOME");
    EXPECT_EQ(now ? std::string(now) : std::string(), passwordDatabaseHome());
  }
}

// A settings folder or file of another user (or a link) was read: its values, an update address
// and signing key among them, became this user's. They are now neither read nor written.
TEST(UserDefaults, AnotherUsersSettingsAreNeitherReadNorWritten) {
  const std::string planted = "[General]\nupdate%20service%20URL=https://updates.example.org\nupdate%20public%20key=theirs\n";
  struct Case {
    std::string name;
    bool needsRoot;
    std::function<void(const std::filesystem::path& config, const std::filesystem::path& elsewhere)> make;
  };
  const std::vector<Case> cases = {
      {"the folder is another user's", true,
       [&](const auto& config, const auto&) {
         std::filesystem::create_directories(config / "Velmora");
         vl::pipeline::testing::writeFile((config / "Velmora/Velmora.conf").string(), planted);
         ASSERT_EQ(::chown((config / "Velmora").c_str(), OthersFolder::kOtherUser, OthersFolder::kOtherUser), 0);
       }},
      {"the file is another user's", true,
       [&](const auto& config, const auto&) {
         std::filesystem::create_directories(config / "Velmora");
         vl::pipeline::testing::writeFile((config / "Velmora/Velmora.conf").string(), planted);
         ASSERT_EQ(::chown((config / "Velmora/Velmora.conf").c_str(), OthersFolder::kOtherUser, OthersFolder::kOtherUser), 0);
       }},
      {"the folder is a link", false,
       [&](const auto& config, const auto& elsewhere) {
         vl::pipeline::testing::writeFile((elsewhere / "Velmora.conf").string(), planted);
         std::filesystem::create_directory_symlink(elsewhere, config / "Velmora");
       }},
      {"the file is a link to another user's file", true,
       [&](const auto& config, const auto& elsewhere) {
         std::filesystem::create_directories(config / "Velmora");
         vl::pipeline::testing::writeFile((elsewhere / "Velmora.conf").string(), planted);
         ASSERT_EQ(::chown((elsewhere / "Velmora.conf").c_str(), OthersFolder::kOtherUser, OthersFolder::kOtherUser), 0);
         std::filesystem::create_symlink(elsewhere / "Velmora.conf", config / "Velmora/Velmora.conf");
       }},
      {"the file is a link to a file of this user in another user's folder", true,
       [&](const auto& config, const auto& elsewhere) {
         std::filesystem::create_directories(config / "Velmora");
         vl::pipeline::testing::writeFile((elsewhere / "Velmora.conf").string(), planted);
         ASSERT_EQ(::chown(elsewhere.c_str(), OthersFolder::kOtherUser, OthersFolder::kOtherUser), 0);
         std::filesystem::create_symlink(elsewhere / "Velmora.conf", config / "Velmora/Velmora.conf");
       }},
  };
  for (const Case& c : cases) {
    if (c.needsRoot && ::geteuid() != 0) continue;  // only root can give a file away
    TempFolder config, elsewhere;
    c.make(config.path(), elsewhere.path());
    ScopedVariable xdg("XDG_CONFIG_HOME", config.path().string());
    vl::log::Capture capture;
    UserDefaults::setStandard(nullptr);
    auto defaults = UserDefaults::standard();
    EXPECT_FALSE(defaults->stringForKey("update service URL")) << c.name;
    EXPECT_FALSE(defaults->stringForKey("update public key")) << c.name;
    EXPECT_TRUE(capture.contains("ignoring the settings")) << c.name;
    defaults->setString("user email", "root@example.org");
    defaults->synchronize();
    UserDefaults::setStandard(nullptr);
    const bool throughLink = c.name.starts_with("the file is a link") || c.name == "the folder is a link";
    const std::string real = throughLink ? elsewhere / "Velmora.conf" : config / "Velmora/Velmora.conf";
    EXPECT_EQ(vl::pipeline::testing::readFile(real), planted) << c.name;
    const auto folder = std::filesystem::path(real).parent_path();
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 1)
        << c.name << ": nothing was made beside it";
  }
}

// A settings file kept by a dotfile manager (Velmora.conf a link to the user's own file) was
// ignored at every start with "not a file of this user": no setting was ever read or kept. The
// linked file is now read and written, and the link stays a link.
TEST(UserDefaults, ASettingsFileLinkedToTheUsersOwnFileIsReadAndWrittenThere) {
  TempFolder config, dotfiles;
  std::filesystem::create_directories(config.path() / "Velmora");
  const std::string target = (dotfiles.path() / "Velmora.conf").string();
  vl::pipeline::testing::writeFile(target, "[General]\nuser%20email=me@example.org\n");
  const std::string link = (config.path() / "Velmora/Velmora.conf").string();
  std::filesystem::create_symlink(target, link);
  ScopedVariable xdg("XDG_CONFIG_HOME", config.path().string());
  vl::log::Capture capture;
  UserDefaults::setStandard(nullptr);
  auto defaults = UserDefaults::standard();
  EXPECT_EQ(defaults->stringForKey("user email").value_or(""), "me@example.org");
  EXPECT_FALSE(capture.contains("ignoring the settings"));
  defaults->setString("output folder bookmark", "/music/out");
  defaults->synchronize();
  defaults.reset();
  UserDefaults::setStandard(nullptr);
  EXPECT_TRUE(std::filesystem::is_symlink(link)) << "the link stays the dotfile manager's";
  EXPECT_NE(vl::pipeline::testing::readFile(target).find("/music/out"), std::string::npos);
  EXPECT_NE(vl::pipeline::testing::readFile(target).find("me@example.org"), std::string::npos);
}

}  // namespace
