// What the next start does with work a kill cut short, for every state the files can be in.
#include "BatchTestSupport.h"

#include <vlpipeline/PendingWork.h>

#include <brvtoolkit/CrashMonitor.h>
#include <vlplatform/Log.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using namespace vl::pipeline;
using namespace vl::pipeline::testing;
namespace fs = std::filesystem;
using Paths = std::vector<std::string>;

struct MemoryStore : brv::DefaultsStore {
  std::optional<std::vector<std::string>> value;
  std::optional<std::vector<std::string>> stringArray(std::string_view) override { return value; }
  void setStringArray(std::string_view, const std::vector<std::string>& v) override { value = v; }
  void removeKey(std::string_view) override { value.reset(); }
};

TEST(PendingWork, AnInterruptedReplacementIsRolledBackOrFinishedByWhatIsOnTheDisk) {
  const std::string originalBytes = "original audio";
  struct Case {
    const char* what;
    bool original, backup, result, destination;
    std::string backupBytes;  // when the backup is there
    // After recovery:
    bool originalAfter, backupAfter, resultAfter;
    const char* found;  // "original", "destination" or "backup"
  } cases[] = {
      {"killed before the original moved", true, false, true, false, "", true, false, false, "original"},
      {"killed after the original moved", false, true, true, false, originalBytes, true, false, false, "original"},
      {"killed after the result took its place", false, true, false, true, originalBytes, false, true, false,
       "destination"},
      {"a copy across file systems not yet removed at its source", true, true, true, false, originalBytes, true, false,
       false, "original"},
      {"a backup that is not the original is never moved", false, true, true, false, "something else entirely",
       false, true, true, "backup"},
      {"the result vanished: the original comes back", false, true, false, false, originalBytes, true, false, false,
       "original"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    const std::string music = folder / "music", backups = folder / "backups";
    fs::create_directories(music);
    fs::create_directories(backups);
    const PendingWork::Replacement r{music + "/Song.wav", backups + "/Song.wav", music + "/Song_VL.mp3",
                                     music + "/Song.mp3", originalBytes.size()};
    if (c.original) writeFile(r.original, originalBytes);
    if (c.backup) writeFile(r.backup, c.backupBytes);
    if (c.result) writeFile(r.result, "processed");
    if (c.destination) writeFile(r.destination, "processed");
    PendingWork pending(folder / "pending");
    ASSERT_TRUE(pending.noteReplacement(r));

    auto store = std::make_shared<MemoryStore>();
    store->value = Paths{r.original, music + "/Other.wav"};
    brv::BRVCrashMonitor monitor(store);
    const auto recovered = PendingWork(folder / "pending").recover(*FileOperations::system(), monitor);

    ASSERT_EQ(recovered.size(), 1u);
    EXPECT_EQ(fs::exists(r.original), c.originalAfter);
    if (c.originalAfter) { EXPECT_EQ(readFile(r.original), originalBytes); }
    EXPECT_EQ(fs::exists(r.backup), c.backupAfter);
    EXPECT_EQ(fs::exists(r.result), c.resultAfter);
    const std::string found = std::string(c.found) == "original"      ? r.original
                              : std::string(c.found) == "destination" ? r.destination
                                                                      : r.backup;
    EXPECT_EQ(recovered.front().found, found);
    EXPECT_EQ(store->value, (Paths{found, music + "/Other.wav"})) << "the warning names the file where it is";
    EXPECT_TRUE(fs::is_empty(folder / "pending"));
  }
}

TEST(PendingWork, OnlyAHiddenPartialRecordingIsRemovedAndABrokenEntryTouchesNothing) {
  TempFolder folder;
  const std::string music = folder / "music";
  fs::create_directories(music);
  const std::string partial = music + "/.Song_VL.mp3.part-a1B2c3";
  const std::string visible = music + "/Song_VL.mp3";
  writeFile(partial, "half");
  writeFile(visible, "a finished result of an earlier run");
  PendingWork pending(folder / "pending");
  ASSERT_TRUE(pending.noteWriting(partial));
  ASSERT_TRUE(pending.noteWriting(visible));  // not a name a recording writes under
  writeFile(folder / "pending" + "/replace-0000000000000000.json", "{not json");
  writeFile(folder / "pending" + "/replace-0000000000000001.json", R"({"original":"relative/Song.wav"})");

  const auto recovered = pending.recover(*FileOperations::system());
  EXPECT_TRUE(recovered.empty());
  EXPECT_FALSE(fs::exists(partial));
  EXPECT_EQ(readFile(visible), "a finished result of an earlier run");
  EXPECT_TRUE(fs::is_empty(folder / "pending"));
}

TEST(PendingWork, AFinishedReplacementLeavesNoEntry) {
  TempFolder folder;
  PendingWork pending(folder / "pending");
  const auto id = pending.noteReplacement({folder / "a.wav", folder / "b.wav", folder / "a_VL.mp3", folder / "a.mp3", 1});
  ASSERT_TRUE(id);
  EXPECT_FALSE(fs::is_empty(folder / "pending"));
  pending.done(*id);
  EXPECT_TRUE(fs::is_empty(folder / "pending"));
  EXPECT_EQ(fs::status(folder / "pending").permissions() & fs::perms::all, fs::perms::owner_all)
      << "the entries name the user's files: owner only";
}

// Another user put an identical copy at the original's name: the next start took it for a copy
// across file systems and deleted the real original from the backup folder. A crafted entry
// deleted or moved any file it named.
TEST(PendingWork, RecoveryActsOnlyOnTheRecordedFilesAndOnPathsOfTheBatchsShapes) {
  TempFolder folder;
  const std::string music = folder / "music", backups = folder / "backups";
  fs::create_directories(music);
  fs::create_directories(backups);
  {
    // The original moved to the backup folder (same inode); a copy of it appeared at its name.
    PendingWork::Replacement r{music + "/Song.wav", backups + "/Song.wav", music + "/Song_VL.mp3", music + "/Song.mp3", 14};
    writeFile(r.original, "original audio");
    r.originalIdentity = PendingWork::identityOf(r.original);
    PendingWork pending(folder / "pending");
    ASSERT_TRUE(pending.noteReplacement(r));
    ASSERT_EQ(::rename(r.original.c_str(), r.backup.c_str()), 0);
    writeFile(r.original, "original audio");  // someone else's identical copy
    writeFile(r.result, "processed");
    const auto recovered = pending.recover(*FileOperations::system());
    EXPECT_EQ(readFile(r.backup), "original audio") << "the real original stays in the backup folder";
    EXPECT_EQ(readFile(r.original), "original audio");
    ASSERT_EQ(recovered.size(), 1u);
  }
  {
    // Entries naming files the batch never writes move and delete nothing.
    writeFile(music + "/Precious.flac", "precious");
    writeFile(folder / "elsewhere.txt", "mine");
    PendingWork pending(folder / "pending");
    ASSERT_TRUE(pending.noteReplacement({music + "/Gone.wav", music + "/Precious.flac", folder / "elsewhere.txt",
                                         music + "/Gone.mp3", 8}));
    ASSERT_TRUE(pending.noteReplacement({music + "/A.wav", backups + "/A.wav", music + "/Precious.flac", music + "/A.mp3", 8}));
    vl::log::Capture log;
    pending.recover(*FileOperations::system());
    EXPECT_EQ(readFile(music + "/Precious.flac"), "precious");
    EXPECT_EQ(readFile(folder / "elsewhere.txt"), "mine");
    EXPECT_FALSE(fs::exists(music + "/Gone.wav"));
    EXPECT_TRUE(log.contains("names files the batch does not write"));
  }
}

// A journal folder that others can write into is not trusted: its entries are not acted on.
TEST(PendingWork, EntriesInAFolderOthersCanWriteAreNotActedOn) {
  TempFolder folder;
  const std::string partial = folder / ".Song_VL.mp3.part-a1B2c3";
  writeFile(partial, "half");
  PendingWork pending(folder / "pending");
  ASSERT_TRUE(pending.noteWriting(partial));
  ASSERT_EQ(::chmod((folder / "pending").c_str(), 0777), 0);
  vl::log::Capture log;
  pending.recover(*FileOperations::system());
  EXPECT_TRUE(fs::exists(partial));
  EXPECT_TRUE(log.contains("not a private folder of this user"));
  ASSERT_EQ(::chmod((folder / "pending").c_str(), 0700), 0);
  pending.recover(*FileOperations::system());
  EXPECT_FALSE(fs::exists(partial));
}

}  // namespace
