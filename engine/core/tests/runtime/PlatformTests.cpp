/*
 * Checks the desktop side of the runtime: bundle information, file and folder panels, alerts, and
 * opening URLs and folders. The panels and the opener start external programs found through PATH,
 * so the fixtures write small shell scripts under those programs' names, put their folder first on
 * PATH and read back the arguments the scripts recorded. Environment variables and the record
 * files outlive a single test, which is why the fixtures restore the former and delete the latter
 * before use.
 */
#include <corvessa/runtime/Platform.h>
#include <corvessa/runtime/Services.h>

#include "TestSupport.h"

#include <vlplatform/Log.h>
#include <vlplatform/Plist.h>

#include <gtest/gtest.h>

#include <utility>

#include <vector>

#include <optional>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace corvessa {
namespace {

namespace fs = std::filesystem;

// The three parts pack as major * 65536 + minor * 256 + patch: 2.10.1 gives 131072 + 2560 + 1 =
// 133633, and 1.4.2 gives 65536 + 1024 + 2 = 66562. A version with only two parts, such as 3.1,
// gives 0.
TEST(Platform, ReadBundleInfoFromADictionaryPacksTheVersion) {
  struct Case {
    const char* version;
    std::int32_t packed;
  } cases[] = {{"2.10.1", 133633}, {"3.1", 0}, {"1.4.2", 66562}};
  for (const Case& c : cases) {
    const vl::plist::Value d(vl::plist::Dictionary{{"CFBundleName", "Corvessa"},
                                                   {"ProductId", "qnlt"},
                                                   {"CFBundleShortVersionString", c.version},
                                                   {"CFBundleExecutable", "Corvessa"}});
    const BundleInfo info = readBundleInfo(d);
    EXPECT_EQ(info.version, c.packed) << c.version;
    EXPECT_EQ(info.name, L"Corvessa");
    EXPECT_EQ(info.productId, L"qnlt");
    EXPECT_EQ(info.executable, L"Corvessa");
  }
  // A value of the wrong kind yields empty fields and version 0 instead of an error.
  const BundleInfo none = readBundleInfo(vl::plist::Value("not a dictionary"));
  EXPECT_TRUE(none.name.empty());
  EXPECT_EQ(none.version, 0);
}

// Environment variables set for one test and put back after it.
class ScopedEnvironment {
 public:
  // Remembers the present value before changing it; a null value removes the variable. The old
  // text is copied into a string at once because the pointer from getenv may not survive the
  // following setenv or unsetenv.
  void set(const char* name, const char* value) {
    const char* old = std::getenv(name);
    saved_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
    if (value != nullptr)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnvironment() {
    // Undone from the last change to the first, so a name that was set twice ends with the value
    // it had before the first set.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it)
      if (it->second)
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      else
        ::unsetenv(it->first.c_str());
  }

 private:
  // An empty optional means the variable did not exist, which is different from existing with
  // empty text; the destructor unsets it in that case.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(Platform, PanelsAndAlertAnswerAsCancelledAndSayWhatWasAsked) {
  // No display to show a panel on.
  ScopedEnvironment environment;
  // Both variables have to go, since either one would announce a display. Without one the panels
  // answer with an empty path, as on cancel, and their titles go to the log.
  environment.set("DISPLAY", nullptr);
  environment.set("WAYLAND_DISPLAY", nullptr);
  // Must exist before the calls below, as it collects what they log.
  vl::log::Capture capture;
  EXPECT_EQ(chooseFolder(L"Choose the presets folder", test::dataHome().string()), "");
  const std::vector<FileFilter> types{FileFilter(L"Sample Files", {L"wav", L"aif"})};
  EXPECT_EQ(chooseFile(L"Export Sample", true, types, test::dataHome().string(), L"Kick.wav"), "");
  EXPECT_EQ(chooseFile(L"Import Sample", false, {}, "", L""), "");
  showAlert(L"The file could not be read.", L"It is no sample file.");
  for (const char* fragment : {"Choose the presets folder", "Export Sample", "Import Sample",
                               "The file could not be read. It is no sample file."})
    EXPECT_TRUE(capture.contains(fragment)) << fragment;
}

// A stand-in for the desktop's dialog program, first on PATH, with a display to show it on: it
// records its arguments, then prints the answer file's text and exits with the status file's
// number (0 chosen, 1 cancelled).
class DesktopDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = test::dataHome() / "dialog";
    fs::create_directories(folder_);
    record_ = folder_ / "record.txt";
    // The script appends to its record, and the folder is shared by the tests of this fixture, so
    // lines from an earlier test would spoil the comparison.
    fs::remove(record_);
    const fs::path script = folder_ / "zenity";
    std::ofstream(script) << "#!/bin/sh\n{ printf '%s\\n' \"$#\"; for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done; } >> \""
                          << record_.string() << "\"\ncat \"" << (folder_ / "answer").string() << "\"\nexit $(cat \""
                          << (folder_ / "status").string() << "\")\n";
    // A newly written file has no execute permission, and a search along PATH passes over files
    // that cannot be executed.
    fs::permissions(script, fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    environment_.set("PATH", (folder_.string() + ":" + (path != nullptr ? path : "")).c_str());
    // The display need not exist, because the script opens no window; the variable only has to be
    // set for the panels to try the dialog program.
    environment_.set("DISPLAY", ":99");
  }
  // Sets what the script prints and its exit status. Call it before the panel or alert, as the
  // script reads both files when it runs; the setting then holds for later calls until it is
  // changed.
  void answer(const std::string& text, int status) {
    std::ofstream(folder_ / "answer") << text;
    std::ofstream(folder_ / "status") << status;
  }
  std::string record() const { return test::readAll(record_); }

  // Restores PATH and DISPLAY when the fixture object is destroyed, so no TearDown is needed.
  ScopedEnvironment environment_;
  fs::path folder_, record_;
};

// The line break after the printed path is removed from the result. Exit status 1 with no output
// gives an empty path.
TEST_F(DesktopDialog, PanelsReturnTheChosenPathOrNothingOnCancel) {
  const std::string start = test::dataHome().string();
  const struct {
    const char* output;
    int status;
    const char* result;
  } answers[] = {{"/music/kick.wav\n", 0, "/music/kick.wav"}, {"", 1, ""}};
  for (const auto& a : answers) {
    answer(a.output, a.status);
    EXPECT_EQ(chooseFile(L"Import Sample", false, {}, "", L""), a.result) << a.status;
    EXPECT_EQ(chooseFolder(L"Choose the presets folder", start), a.result) << a.status;
  }
  // Two answers times two panels make four entries. The start folder is passed with a closing
  // slash, and an empty start folder with an empty name leaves the filename argument out
  // altogether.
  EXPECT_EQ(record(),
            "2\n[--file-selection]\n[--title=Import Sample]\n"
            "4\n[--file-selection]\n[--directory]\n[--title=Choose the presets folder]\n[--filename=" + start + "/]\n"
            "2\n[--file-selection]\n[--title=Import Sample]\n"
            "4\n[--file-selection]\n[--directory]\n[--title=Choose the presets folder]\n[--filename=" + start + "/]\n");
}

// The extensions of both groups are merged into one filter, followed by a second one that admits
// every file. With no groups neither filter is passed, so the argument count falls from 6 to 4.
TEST_F(DesktopDialog, SavePanelOffersTheGroupsExtensionsAndTheDefaultName) {
  answer("/music/Kick.wav\n", 0);
  const std::vector<FileFilter> types{FileFilter(L"Sample Files", {L"wav", L"aif"}), FileFilter(L"Flac", {L"flac"})};
  EXPECT_EQ(chooseFile(L"Export Sample", true, types, test::dataHome().string(), L"Kick.wav"), "/music/Kick.wav");
  // A start folder that does not exist is left out; the name stays.
  EXPECT_EQ(chooseFile(L"Export Sample", true, {}, (test::dataHome() / "missing").string(), L"Kick.wav"),
            "/music/Kick.wav");
  EXPECT_EQ(record(), "6\n[--file-selection]\n[--title=Export Sample]\n[--save]\n[--filename=" +
                          test::dataHome().string() + "/Kick.wav]\n[--file-filter=*.wav *.aif *.flac]\n[--file-filter=*]\n"
                          "4\n[--file-selection]\n[--title=Export Sample]\n[--save]\n[--filename=Kick.wav]\n");
}

TEST_F(DesktopDialog, AlertShowsBothTextsWithoutMarkup) {
  answer("", 0);
  vl::log::Capture capture;
  showAlert(L"The file <b>could</b> not be read.", L"It is no sample file.");
  // The two texts travel as one argument with an empty line between them, and the tags stay
  // literal because markup is switched off.
  EXPECT_EQ(record(), "3\n[--info]\n[--no-markup]\n[--text=The file <b>could</b> not be read.\n\nIt is no sample file.]\n");
  // The log line is only the substitute for a dialog that could not be shown, so a shown one must
  // leave no such entry.
  EXPECT_FALSE(capture.contains("Alert:"));
}

// A stand-in for the desktop's opener, first on PATH: it appends the number of its arguments and
// each argument in brackets to the record file.
class DesktopOpener : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = test::dataHome() / "opener";
    fs::create_directories(folder_);
    record_ = folder_ / "record.txt";
    // The script appends, so the record of an earlier test has to go first.
    fs::remove(record_);
    const fs::path script = folder_ / "xdg-open";
    std::ofstream(script) << "#!/bin/sh\n{ printf '%s\\n' \"$#\"; for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done; } >> \""
                          << record_.string() << "\"\n";
    fs::permissions(script, fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    savedPath_ = path != nullptr ? path : "";
    ::setenv("PATH", (folder_.string() + ":" + savedPath_).c_str(), 1);
  }
  void TearDown() override { ::setenv("PATH", savedPath_.c_str(), 1); }

  // The record once it holds `lines` lines (or what it holds after ten seconds).
  std::string recordOf(std::size_t lines) const {
    std::string text;
    // Looks every 10 ms, at most 1000 times, because the opener may still be writing after the
    // call that started it has returned. One call with one argument makes two lines: the count and
    // the bracketed argument.
    for (int i = 0; i < 1000; ++i) {
      text = test::readAll(record_);
      if (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= lines) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return text;
  }

  fs::path folder_, record_;
  std::string savedPath_;
};

TEST_F(DesktopOpener, OpenUrlPassesTheUrlAsOneArgument) {
  // The spaces, semicolon, ampersand, command substitution and quotes would each be acted on if
  // the URL went through a shell. Arriving unchanged as a single argument shows that it does not.
  const std::wstring url = L"https://example.org/a b?q=1;touch x&y=$(id) 'z'";
  openUrl(url);
  EXPECT_EQ(recordOf(2), "1\n[https://example.org/a b?q=1;touch x&y=$(id) 'z']\n");
  // A shell would have run the part after the semicolon and left a file named x in the working
  // directory.
  EXPECT_FALSE(fs::exists("x"));
}

TEST_F(DesktopOpener, RevealFolderOnAFileOrMissingPathDoesNothing) {
  const fs::path folder = test::dataHome() / "a folder";
  fs::create_directories(folder);
  const fs::path file = folder / "file.txt";
  std::ofstream(file) << "x";
  // A regular file, a path that does not exist and an empty path must each start nothing; the one
  // valid call follows, so the record holds a single entry.
  revealFolder(file.string());
  revealFolder((folder / "missing").string());
  revealFolder("");
  revealFolder(folder.string());
  // Only the folder reached the opener.
  EXPECT_EQ(recordOf(2), "1\n[" + folder.string() + "]\n");
}

}  // namespace
}  // namespace corvessa
