#include "ToolkitTestSupport.h"

#include <brvtoolkit/CrashMonitor.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

using Paths = std::vector<std::string>;

// The answer is the position of the chosen button in the alert's list: 0 is "Show File" and 1 is
// "Continue".
struct RecordingPresenter : brv::AlertPresenter {
  int answer = 0;
  std::vector<brv::Alert> shown;
  int runModal(const brv::Alert& alert) override {
    shown.push_back(alert);
    return answer;
  }
};

struct RecordingRevealer : brv::FileRevealer {
  Paths revealed;
  void selectFile(const std::string& path) override { revealed.push_back(path); }
};

// A file that does not exist gives an empty string, so a search in the result simply finds
// nothing.
std::string fileText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class CrashMonitorTest : public ::testing::Test {
 protected:
  brv::test::TempFolder folder;
  // The order of these members matters: the path is built from the folder, and the monitor from
  // the path.
  std::string ini = (folder.path() / "Velmora.conf").string();
  brv::BRVCrashMonitor monitor{brv::makeSettingsFileStore(ini)};
};

TEST_F(CrashMonitorTest, AddKeepsFirstInsertionOrderWithoutDuplicates) {
  monitor.addPath("/music/b.wav");
  monitor.addPath("/music/a.wav");
  // Adding a path again does not move it to the end, and the empty path after it is ignored.
  monitor.addPath("/music/b.wav");
  monitor.addPath("");
  EXPECT_EQ(monitor.paths(), (Paths{"/music/b.wav", "/music/a.wav"}));
}

TEST_F(CrashMonitorTest, EveryChangeIsInTheFileAtOnce) {
  // The comma must survive storage as part of one path and not split it into two entries.
  monitor.addPath("/music/a, with comma.wav");
  monitor.addPath("/music/b.wav");
  // A fresh reader of the file (the next launch) sees the list without any further sync.
  EXPECT_EQ(brv::makeSettingsFileStore(ini)->stringArray(brv::BRVCrashMonitor::kMonitoredFilePathsKey),
            (Paths{"/music/a, with comma.wav", "/music/b.wav"}));
  monitor.removePath("/music/a, with comma.wav");
  EXPECT_EQ(brv::makeSettingsFileStore(ini)->stringArray(brv::BRVCrashMonitor::kMonitoredFilePathsKey),
            (Paths{"/music/b.wav"}));
}

TEST_F(CrashMonitorTest, RemovingTheLastEntryRemovesTheKey) {
  monitor.addPath("/music/a.wav");
  // The second add changes nothing, so a single removal further down is enough to empty the list.
  monitor.addPath("/music/a.wav");
  monitor.removePath("/music/not-listed.wav");
  EXPECT_EQ(monitor.paths(), (Paths{"/music/a.wav"}));
  monitor.removePath("/music/a.wav");
  EXPECT_EQ(monitor.paths(), std::nullopt);
  EXPECT_EQ(fileText(ini).find("monitored"), std::string::npos) << fileText(ini);
  monitor.setPaths(Paths{});
  EXPECT_EQ(monitor.paths(), std::nullopt) << "an empty list is never stored";
}

TEST_F(CrashMonitorTest, WithoutAStoreTheListLivesInMemory) {
  // Built without a store, the monitor follows the same rules, down to nullopt once the list is
  // cleared.
  brv::BRVCrashMonitor memoryOnly;
  EXPECT_FALSE(memoryOnly.hasStore());
  memoryOnly.addPath("/a.wav");
  EXPECT_EQ(memoryOnly.paths(), (Paths{"/a.wav"}));
  memoryOnly.removeAllPaths();
  EXPECT_EQ(memoryOnly.paths(), std::nullopt);
}

TEST(CrashWarning, TextNounAndForm) {
  // The text shows the file's name without its folder, and "file" turns to "files" when there is
  // more than one.
  const auto one = brv::BRVCrashMonitor::crashWarning({"/music/Album/one.wav"}, "Velmora");
  EXPECT_EQ(one.messageText, "Crash Warning");
  EXPECT_EQ(one.style, brv::Alert::Style::Critical);
  EXPECT_EQ(one.buttons, (Paths{"Show File", "Continue"}));
  EXPECT_EQ(one.informativeText,
            "Velmora may have quit while processing the following file:\n\n- 'one.wav'\n\nWe apologize for the "
            "inconvenience.\n\nIf you experience more problems while processing, please contact Brevadin and we "
            "will further investigate this issue.\n");
  EXPECT_TRUE(one.accessoryText.empty());

  const auto two = brv::BRVCrashMonitor::crashWarning({"/a/one.wav", "/b/two.mp3"}, "Velmora");
  EXPECT_NE(two.informativeText.find("the following files:\n\n- 'one.wav'\n- 'two.mp3'\n"), std::string::npos);

  // The scrolling view takes over from 1500 characters.
  Paths many;
  // Numbers from 100 to 159 keep all names equally long. A line such as "- 'track number 100.wav'"
  // takes 25 characters with its line break, so 60 of them make 1500, and the sentences around the
  // list carry the text past the limit.
  for (int i = 0; i < 60; ++i) many.push_back("/music/track number " + std::to_string(100 + i) + ".wav");
  const auto long_ = brv::BRVCrashMonitor::crashWarning(many, "Velmora");
  EXPECT_TRUE(long_.informativeText.empty());
  EXPECT_GE(long_.accessoryText.size(), 1500u);
}

TEST_F(CrashMonitorTest, ReportRevealsOnlyTheFirstFileOnShowFileAndAlwaysClears) {
  RecordingRevealer revealer;
  // The list is set anew in each round because a report clears it whatever the answer. The
  // revealer is shared by both rounds, so its single entry shows that "Continue" reveals nothing.
  for (const int answer : {0, 1}) {
    monitor.setPaths(Paths{"/m/1.wav", "/m/2.wav", "/m/3.wav"});
    RecordingPresenter presenter;
    presenter.answer = answer;
    monitor.reportPathsIfNeeded(presenter, revealer, "Velmora");
    EXPECT_EQ(presenter.shown.size(), 1u);
    EXPECT_EQ(monitor.paths(), std::nullopt);
  }
  EXPECT_EQ(revealer.revealed, (Paths{"/m/1.wav"}));

  // The list is empty by now, so no alert may appear.
  RecordingPresenter silent;
  monitor.reportPathsIfNeeded(silent, revealer, "Velmora");
  EXPECT_TRUE(silent.shown.empty());
  // The file may be gone altogether, so its existence is checked before its text.
  EXPECT_FALSE(std::filesystem::exists(ini) && fileText(ini).find("monitored") != std::string::npos);
}

TEST(Desktop, WithoutASessionBusOrWidgetsTheServicesLogAndGoOn) {
  // As on a build machine: no bus address, no widget application.
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  unsetenv("XDG_RUNTIME_DIR");
  // Neither call returns a result, so the test asks no more than that both come back without a
  // bus.
  brv::makeDBusFileRevealer()->selectFile("/music/a.wav");
  brv::makeDBusUserNotifier()->deliverNotification("Processing finished", "Finished processing 1 file");
  brv::Alert alert;
  alert.messageText = "Crash Warning";
  alert.buttons = {"Show File", "Continue"};
  // With nobody to ask, the answer is 1, "Continue". A 0 would count as "Show File" and open a
  // file manager unasked.
  EXPECT_EQ(brv::makeWidgetsAlertPresenter()->runModal(alert), 1) << "nothing the user did not choose";
}

}  // namespace
