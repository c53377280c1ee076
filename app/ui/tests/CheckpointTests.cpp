// Achievements and the checkpoint archive: levels passed by a checkpoint, the counters, control
// actions, and the archive on disk (round trip, damaged files).
#include <vlui/Checkpoints.h>

#include "UiTestSupport.h"

#include <vlpipeline/NotificationCenter.h>
#include <vlplatform/Log.h>

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <QLocale>

#include <filesystem>
#include <fstream>
#include <regex>

namespace vl::ui {
namespace {

namespace fs = std::filesystem;

// Gives each test a temporary archive folder and records the notifications its trackers send.
// Trackers are made on demand, so a test can close one and open another on the same folder, as a
// restart would.
class CheckpointTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::application();
    auto& center = vl::pipeline::NotificationCenter::defaultCenter();
    // The object must hold exactly this type: any_cast throws on any other. The same holds for the
    // checkpoint pointer below.
    tokens = {center.addObserver(BRVVelmoraAchievementPassedNotification,
                                 [this](const auto& n) { achievements.push_back(std::any_cast<BRVAchievementPassed>(n.object)); }),
              center.addObserver(BRVCheckpointWasPassedNotification,
                                 [this](const auto& n) { passed.push_back(std::any_cast<CheckpointPtr>(n.object)); })};
  }
  // The observers capture this fixture, so they must be gone before it is destroyed; otherwise a
  // notification from a later test would reach a dead object.
  void TearDown() override {
    for (int token : tokens) vl::pipeline::NotificationCenter::defaultCenter().removeObserver(token);
  }
  // Each call builds a new tracker on the test's folder, which starts from the archive already
  // saved there. With followApplication off, the tests decide themselves when to save.
  std::unique_ptr<BRVVelmoraCheckpointTracker> tracker() {
    BRVCheckpointTracker::Environment environment;
    environment.folder = folder.path().toStdString();
    environment.followApplication = false;
    return std::make_unique<BRVVelmoraCheckpointTracker>(environment);
  }
  // The user info of one processed file. Expansion is a flag, 0 or 1; compression stays 0
  // throughout.
  static CheckpointUserInfo file(std::int64_t peaks, double decibels = 0, double cents = 0, std::int64_t expanded = 0) {
    return {{BRVCheckpointFilePathKey, std::string("Song.wav")},
            {BRVCheckpointNumberOfFixedClippedPeaksKey, peaks},
            {BRVCheckpointExpansionAppliedKey, expanded},
            {BRVCheckpointCompressionAppliedKey, std::int64_t(0)},
            {BRVCheckpointVolumeAdjustmentInDecibelsKey, decibels},
            {BRVCheckpointPitchCorrectionInCentsKey, cents}};
  }
  // Must match the name the tracker gives its archive, since tests read and overwrite the file
  // behind the tracker's back.
  std::string archivePath() const { return folder.path().toStdString() + "/VelmoraCheckpointData.checkpoints"; }

  QTemporaryDir folder;
  std::vector<int> tokens;
  std::vector<BRVAchievementPassed> achievements;
  std::vector<CheckpointPtr> passed;
};

TEST_F(CheckpointTest, ACheckpointReportsEveryLevelItLiftsTheCountTo) {
  struct Case {
    std::int64_t before, added;
    std::vector<std::uint64_t> levels;
  };
  // A level counts when the sum reaches it exactly, as 999999 + 9000001 = 10000000 does, and not
  // one short of it, as with 99999. The second case goes from 90000 to 500001 and so crosses
  // 100000 as well, but reports 500000 alone.
  const std::vector<Case> cases = {
      {99999, 300, {100000}},
      {90000, 410001, {500000}},  // straight past 500,000: only the level reached
      {0, 99999, {}},
      {100000, 1, {}},  // already passed
      {999999, 9000001, {10000000}},
  };
  for (const auto& c : cases) {
    achievements.clear();
    auto t = tracker();
    // All cases share one folder, so counts left by the case before must not carry over.
    t->resetAllCheckpoints();
    if (c.before) t->passCheckpointWithName(BRVCheckpointFileAnalyzed, file(c.before));
    // The starting count can pass a level itself, as 999999 does with 500000. Clearing here leaves
    // only what the added peaks report.
    achievements.clear();
    auto checkpoint = t->passCheckpointWithName(BRVCheckpointFileAnalyzed, file(c.added));
    std::vector<std::uint64_t> levels;
    for (const auto& a : achievements) levels.push_back(a.levelPassed);
    EXPECT_EQ(levels, c.levels) << c.before << " + " << c.added;
    if (!achievements.empty()) {
      EXPECT_EQ(achievements[0].currentLevel, std::uint64_t(c.before + c.added));
      // The achievement carries the very checkpoint that the call returned, so an observer can
      // tell which file lifted the count.
      EXPECT_EQ(achievements[0].passingCheckpoint, checkpoint);
      EXPECT_EQ(achievements[0].name, BRVAchievementClippedPeaksFixed);
    }
  }
}

TEST_F(CheckpointTest, TextsOfAPassedLevel) {
  auto t = tracker();
  // The count goes from 99999 to 100299. The texts name the level, 100000, while currentLevel
  // holds the full count.
  t->passCheckpointWithName(BRVCheckpointFileAnalyzed, file(99999));
  t->passCheckpointWithName(BRVCheckpointFileAnalyzed, file(300));
  ASSERT_EQ(achievements.size(), 1u);
  const auto& a = achievements[0];
  EXPECT_EQ(a.currentLevel, 100299u);
  EXPECT_EQ(a.congratulations, "Congratulations, you have repaired 100000 clipped peaks.");
  EXPECT_EQ(a.shareCaption, " 100000 clipped peaks repaired.");  // its prefix is empty
  // rfind with position 0 matches only at the start, so whatever text follows the sentence is left
  // open.
  EXPECT_EQ(a.shareDescription.rfind("I just repaired 100000 clipped peaks in my music collection.", 0), 0u);
  EXPECT_EQ(t->lastPassedAchievementLevelForAchievement(BRVAchievementClippedPeaksFixed), 100000u);
  // An unknown name gives 0 rather than an error.
  EXPECT_EQ(t->lastPassedAchievementLevelForAchievement("no such achievement"), 0u);
  EXPECT_EQ(t->countForAchievement("no such achievement"), 0u);
}

TEST_F(CheckpointTest, CountersSumTheProcessedFiles) {
  auto t = tracker();
  t->passCheckpointWithName(BRVCheckpointFileAnalyzed, file(2, 1.6, 10.7, 1));
  t->passCheckpointWithName(BRVCheckpointFileAnalyzed, file(3, 1.6, 10.7, 0));
  // Carries large values under another name: none of them may enter the sums, yet the checkpoint
  // is still announced and listed.
  t->passCheckpointWithName("something else", file(1000, 100, 100, 1));
  EXPECT_EQ(t->numberOfAnalyzedFiles(), 2u);
  EXPECT_EQ(t->numberOfFixedClippedPeaks(), 5u);
  // The fraction is dropped from the sum, not from each file: 1.6 + 1.6 = 3.2 gives 3, where
  // cutting each value first would give 2. Likewise 10.7 twice is 21.4 and gives 21, not 20.
  EXPECT_EQ(t->numberOfDecibelsAdjusted(), 3u);  // 3.2, fraction dropped
  EXPECT_EQ(t->numberOfCentsPitchAdjusted(), 21u);
  EXPECT_EQ(t->numberOfFilesDynamicallyExpanded(), 1u);
  EXPECT_EQ(passed.size(), 3u);
  EXPECT_EQ(passed[0]->name(), BRVCheckpointFileAnalyzed);
  EXPECT_EQ(t->countOfCheckpointWithName(BRVCheckpointFileAnalyzed), 2u);
  EXPECT_EQ(t->allCheckpointNames(), (std::vector<std::string>{BRVCheckpointFileAnalyzed, "something else"}));
}

TEST_F(CheckpointTest, ResetLeavesTheSummaryAtNothingAndSavesAtOnce) {
  auto t = tracker();
  t->passCheckpointWithName(BRVCheckpointFileAnalyzed, file(150000));
  EXPECT_EQ(t->checkpointSummary(), "Number of fixed clipped peaks: 150000 (last achievement 100000)\n");
  t->resetAllCheckpoints();
  EXPECT_EQ(t->checkpointSummary(), "Number of fixed clipped peaks: 0 (last achievement 0)\n");
  EXPECT_TRUE(t->allCheckpointNames().empty());
  // A new tracker sees only the disk, and the test has not asked for a save. A missing archive
  // would look just as empty, so the next line checks that the file exists.
  EXPECT_TRUE(tracker()->checkpoints().empty());  // the empty record is on disk
  ASSERT_TRUE(fs::exists(archivePath()));
}

// What the preferences show: the count and the milestones in words, numbers in the user's
// locale, none of the summary's bookkeeping.
TEST_F(CheckpointTest, TheAchievementsTextTellsTheCountAndTheNextMilestone) {
  // The expected numbers are formatted with the same default locale, so the test holds whatever
  // digit grouping the machine uses.
  const QLocale locale;
  auto n = [&locale](qulonglong v) { return locale.toString(v); };
  // One case each for no milestone yet, one reached with another ahead, and a count beyond the
  // last one at 10000000.
  const struct {
    std::int64_t peaks;
    QString expected;
  } cases[] = {
      {0, QStringLiteral("Clipped peaks repaired: 0\nThe first milestone is at %1.").arg(n(100000))},
      {150000, QStringLiteral("Clipped peaks repaired: %1\nMilestone %2 reached; the next one is at %3.")
                   .arg(n(150000), n(100000), n(500000))},
      {12000000, QStringLiteral("Clipped peaks repaired: %1\nEvery milestone reached, up to %2.").arg(n(12000000), n(10000000))},
  };
  for (const auto& c : cases) {
    auto t = tracker();
    t->resetAllCheckpoints();
    if (c.peaks > 0) t->passCheckpointWithName(BRVCheckpointFileAnalyzed, file(c.peaks));
    const QString text = QString::fromStdString(t->achievementsText());
    EXPECT_EQ(text, c.expected);
    // These words belong to checkpointSummary() and must not leak into the text for users.
    EXPECT_FALSE(text.contains(QStringLiteral("last achievement")));
  }
}

TEST_F(CheckpointTest, ControlActionsAreNamedAfterButtonOrTarget) {
  struct Case {
    ControlActionParty sender, target;
    std::string name;
  };
  auto party = [](std::string description, bool isButton, std::string title, std::optional<std::string> identifier) {
    ControlActionParty p;
    p.description = std::move(description);
    p.isButton = isButton;
    p.title = std::move(title);
    p.identifier = std::move(identifier);
    return p;
  };
  const auto button = party("<button>", true, "", std::nullopt);
  const auto target = party("<target>", false, "", std::nullopt);
  // A button's own title comes first. Without one, the target's identifier serves, less its
  // "Segue": "ExportSegue" gives "Export". If nothing is left of the identifier, or there is none,
  // the name is built from the action. A sender that is not a button gets the action's name even
  // when the target has a usable identifier.
  const std::vector<Case> cases = {
      {party("<button>", true, "Share", std::nullopt), target, "Share button pressed"},
      {button, party("<target>", false, "", "ExportSegue"), "Export button pressed"},
      {button, party("<target>", false, "", "SegueSegue"), "exportAll: action triggered"},
      {button, target, "exportAll: action triggered button pressed"},
      {party("<menu item>", false, "", std::nullopt), party("<target>", false, "", "Export"), "exportAll: action triggered"},
  };
  auto t = tracker();
  for (const auto& c : cases) {
    auto checkpoint = t->registerControlAction("exportAll:", c.sender, c.target);
    EXPECT_EQ(checkpoint->name(), c.name);
    // The user info is optional and is dereferenced below, so the test must stop here if it is
    // absent.
    ASSERT_TRUE(checkpoint->userInfo());
    EXPECT_EQ(std::get<std::string>(checkpoint->userInfo()->at(BRVCheckpointActionDescriptionKey)), "exportAll:");
    EXPECT_EQ(std::get<std::string>(checkpoint->userInfo()->at(BRVCheckpointActionTargetDescriptionKey)), "<target>");
  }
}

TEST_F(CheckpointTest, ArchiveRoundTrip) {
  {
    // The block ends this tracker's life before the next one loads, so the data can only come from
    // the disk.
    auto t = tracker();
    t->passCheckpointWithName(BRVCheckpointFileAnalyzed, file(7, 2.5, 12.25, 1));
    t->passCheckpointWithName("plain", std::nullopt);
    t->saveCheckpointsToDiskAsynchronously(false);
  }
  const auto original = tracker();  // loads what was saved
  const CheckpointMap loaded = original->checkpoints();
  ASSERT_EQ(loaded.size(), 2u);
  const auto& analyzed = loaded.at(BRVCheckpointFileAnalyzed);
  ASSERT_EQ(analyzed.size(), 1u);
  EXPECT_EQ(*analyzed[0]->userInfo(), file(7, 2.5, 12.25, 1));
  // A checkpoint passed without user info comes back without it, not with an empty map.
  EXPECT_FALSE(loaded.at("plain")[0]->userInfo());
  // The archive drops fractions of a second, so the date can only be compared roughly.
  EXPECT_LE(std::chrono::system_clock::now() - analyzed[0]->date(), std::chrono::minutes(1));
  // The same record encodes to the same archive again.
  const auto again = decodeCheckpointArchive(encodeCheckpointArchive(loaded));
  ASSERT_TRUE(again);
  // Compares the written bytes, so a value changed by decoding or an unstable order of entries
  // would show.
  EXPECT_EQ(vl::plist::write(encodeCheckpointArchive(*again)), vl::plist::write(encodeCheckpointArchive(loaded)));

  // Every date on disk is a property list's whole-second date: readers of the format refuse a
  // fraction of a second.
  std::ifstream in(archivePath());
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::regex date("<date>([^<]*)</date>");
  int dates = 0;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), date); it != std::sregex_iterator(); ++it, ++dates)
    EXPECT_TRUE(std::regex_match((*it)[1].str(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")))
        << (*it)[1].str();
  // One date for each of the two checkpoints. Without this count the loop would also succeed on a
  // file with no dates at all.
  EXPECT_EQ(dates, 2);
}

// Without a folder of its own the tracker keeps its archive in "Brevadin" of the data folder;
// when that cannot be made, the line says why, not which folder.
TEST_F(CheckpointTest, AnUnmakeableSupportFolderIsSaidWithItsReason) {
  const char* previous = std::getenv("XDG_DATA_HOME");
  // Copied because the pointer from getenv may no longer be valid once setenv changes the
  // variable.
  const std::string saved = previous ? previous : "";
  // A regular file where the data folder should be: making a folder below it fails with "not a
  // directory", whatever rights the test runs with.
  std::ofstream(folder.path().toStdString() + "/data").put('x');
  setenv("XDG_DATA_HOME", (folder.path().toStdString() + "/data").c_str(), 1);
  BRVCheckpointTracker::Environment environment;
  environment.followApplication = false;
  vl::log::Capture log;
  EXPECT_FALSE(BRVCheckpointTracker(environment).checkpointsfilePath());
  // Later tests in this process share the environment. A variable that was not set is removed
  // again, since an empty value is not the same as none.
  if (previous) setenv("XDG_DATA_HOME", saved.c_str(), 1); else unsetenv("XDG_DATA_HOME");
  const std::string expected = "Unable to save checkpoints to disk. Error creating application support folder: " +
                               std::make_error_code(std::errc::not_a_directory).message();
  const auto lines = log.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end()) << ::testing::PrintToString(lines);
}

TEST_F(CheckpointTest, ADamagedArchiveStartsEmptyIsReplacedAtTheNextSaveAndEachIsKeptAsideNumbered) {
  std::string good;
  {
    auto t = tracker();
    t->passCheckpointWithName(BRVCheckpointFileAnalyzed, file(5));
    // False makes the call return only when the file is written; it is read on the next line.
    t->saveCheckpointsToDiskAsynchronously(false);
    std::ifstream in(archivePath());
    good.assign(std::istreambuf_iterator<char>(in), {});
  }
  // The second entry gives its length because it starts with a zero byte, which would otherwise
  // end the string at once. The third is a well-formed property list with the wrong kind of root.
  const std::vector<std::pair<std::string, std::string>> damaged = {
      {"truncated", good.substr(0, good.size() / 2)},
      {"garbage", std::string("\x00\xff garbage \x01", 13)},
      {"not a dictionary", "<plist version=\"1.0\"><array><string>x</string></array></plist>"},
  };
  // Each damaged archive keeps its own copy: an earlier one set aside was copied over by the next.
  const auto keptBytes = [&](std::size_t index) {
    // The first copy has no number and the next ones count from 2: ".unreadable", ".unreadable-2",
    // ".unreadable-3".
    std::ifstream kept(archivePath() + ".unreadable" + (index == 0 ? std::string() : "-" + std::to_string(index + 1)),
                       std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(kept), {});
  };
  for (std::size_t i = 0; i < damaged.size(); ++i) {
    const auto& [what, bytes] = damaged[i];
    // The temporary stream closes at the end of this statement, so all bytes are on disk before
    // the tracker reads them.
    std::ofstream(archivePath(), std::ios::binary | std::ios::trunc) << bytes;
    vl::log::Capture capture;
    auto t = tracker();
    EXPECT_TRUE(t->checkpoints().empty()) << what;
    EXPECT_TRUE(capture.contains("Unable to read the checkpoint archive")) << what;
    // Checks the copies of earlier rounds again, not just the newest, as a later one could
    // overwrite them.
    for (std::size_t earlier = 0; earlier <= i; ++earlier)
      EXPECT_EQ(keptBytes(earlier), damaged[earlier].second) << what << ": the bytes of " << damaged[earlier].first;
    t->passCheckpointWithName(BRVCheckpointFileAnalyzed, file(1));
    t->saveCheckpointsToDiskAsynchronously(false);
    // Exactly 1: the new archive holds only the checkpoint just passed, and nothing of the 5 peaks
    // from the file that was damaged.
    EXPECT_EQ(tracker()->numberOfFixedClippedPeaks(), 1u) << what;
  }
  // Entries that are not checkpoints are skipped; the rest is kept.
  const auto mixed = decodeCheckpointArchive(std::string_view(
      "<plist version=\"1.0\"><dict><key>a</key><array><integer>3</integer>"
      "<dict><key>$class</key><string>BRVCheckpoint</string><key>BRVCheckpoint_name</key><string>a</string>"
      "<key>BRVCheckpoint_date</key><date>2026-01-02T03:04:05Z</date></dict></array>"
      "<key>b</key><string>not a list</string></dict></plist>"));
  ASSERT_TRUE(mixed);
  // Only "a" remains, with its dictionary but without the integer; "b" is dropped whole because
  // its value is not a list.
  ASSERT_EQ(mixed->size(), 1u);
  EXPECT_EQ(mixed->at("a").size(), 1u);
}

TEST_F(CheckpointTest, CheckpointsDatedOutsideTheClocksYearsAreSkipped) {
  auto entry = [](const std::string& date) {
    return "<dict><key>$class</key><string>BRVCheckpoint</string><key>BRVCheckpoint_name</key><string>a</string>"
           "<key>BRVCheckpoint_date</key><date>" + date + "</date></dict>";
  };
  // The clock counts nanoseconds: from late 1677 to early 2262.
  const std::string xml = "<plist version=\"1.0\"><dict><key>a</key><array>" + entry("2263-01-01T00:00:00Z") +
                          entry("9999-12-31T23:59:59.999Z") + entry("1600-01-01T00:00:00Z") +
                          entry("2262-01-01T00:00:00Z") + entry("1678-01-01T00:00:00Z") + "</array></dict></plist>";
  const auto decoded = decodeCheckpointArchive(std::string_view(xml));
  ASSERT_TRUE(decoded);
  // Of the five entries, the years 2263, 9999 and 1600 lie outside the range. They are left out
  // one by one without spoiling the list.
  ASSERT_EQ(decoded->at("a").size(), 2u);
  using namespace std::chrono;
  // The survivors keep their order in the archive and are not sorted by date: 2262 stays ahead of
  // 1678.
  EXPECT_EQ(decoded->at("a")[0]->date(), CheckpointDate(sys_days(year(2262) / January / 1)));
  EXPECT_EQ(decoded->at("a")[1]->date(), CheckpointDate(sys_days(year(1678) / January / 1)));
}

}  // namespace
}  // namespace vl::ui
