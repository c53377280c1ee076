// What the next start does with work a kill cut short, for every state the files can be in.
#include "BatchTestSupport.h"

#include <vlpipeline/PendingWork.h>

#include <brvtoolkit/CrashMonitor.h>
#include <vlplatform/Log.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    PendingWork::Replacement r{music + "/Song.wav", backups + "/Song.wav", music + "/Song_VL.mp3",
                               music + "/Song.mp3", originalBytes.size()};
    if (c.original) writeFile(r.original, originalBytes);
    if (c.backup) writeFile(r.backup, c.backupBytes);
    if (c.result) writeFile(r.result, "processed");
    if (c.destination) writeFile(r.destination, "processed");
    // The identities the batch records: the original's (moved, the backup is that file) and the
    // result's.
    r.originalIdentity = PendingWork::identityOf(c.original ? r.original : r.backup);
    r.resultIdentity = PendingWork::identityOf(r.result);
    PendingWork pending(folder / "pending");
    ASSERT_TRUE(pending.noteReplacement(r));

    auto store = std::make_shared<MemoryStore>();
    store->value = Paths{r.original, music + "/Other.wav"};
    brv::BRVCrashMonitor monitor(store);
    PendingWork nextStart(folder / "pending");
    nextStart.setBackupFolder(backups);
    const auto recovered = nextStart.recover(*FileOperations::system(), monitor);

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
  // An entry that names a recording but carries no identity of it (not one this version wrote)
  // removes nothing.
  const std::string other = music + "/.Other_VL.mp3.part-x9Y8z7";
  writeFile(other, "another recording");
  writeFile(folder / "pending" + "/write-0000000000000002.json", R"({"writing":")" + other + R"("})");

  const auto recovered = pending.recover(*FileOperations::system());
  EXPECT_TRUE(recovered.empty());
  EXPECT_FALSE(fs::exists(partial));
  EXPECT_EQ(readFile(visible), "a finished result of an earlier run");
  EXPECT_EQ(readFile(other), "another recording");
  EXPECT_TRUE(fs::is_empty(folder / "pending"));
}

// A kill between journalling a result's hidden name and its first byte left an empty hidden file
// beside the input that the next start kept (only a later one removed it). The name is journalled
// before the file is made, so such an entry carries no identity: the empty file it names goes at
// the next start, while a file with bytes in it, or with a second link, is not the one the entry
// was made for and stays.
TEST(PendingWork, AHiddenResultKilledBeforeItsFirstByteGoesAtTheNextStart) {
  TempFolder folder;
  const std::string music = folder / "music";
  fs::create_directories(music);
  const std::string empty = music + "/.Song_VL.flac.part-a1B2c3";
  const std::string written = music + "/.Other_VL.flac.part-d4E5f6";
  const std::string linked = music + "/.Third_VL.flac.part-g7H8i9";
  PendingWork pending(folder / "pending");
  for (const std::string& name : {empty, written, linked}) ASSERT_TRUE(pending.noteWriting(name));
  writeFile(empty, "");
  writeFile(written, "bytes someone wrote");
  writeFile(linked, "");
  fs::create_hard_link(linked, music + "/kept");

  pending.recover(*FileOperations::system());
  EXPECT_FALSE(fs::exists(empty));
  EXPECT_EQ(readFile(written), "bytes someone wrote");
  EXPECT_TRUE(fs::exists(linked));
}

// A write entry naming a hidden file of the user's ("~/Documents/.notes.txt.part-abcdef") was
// refused ("left as it is"), yet the start-up sweep went through that entry's folder and removed
// the very file, and every other file of the application's shapes in it, as "left by an
// interrupted run". Only the folders of entries recovery accepted are swept now.
TEST(PendingWork, TheStartSweepsOnlyTheFoldersOfEntriesItAccepted) {
  TempFolder folder;
  const std::string documents = folder / "Documents", music = folder / "music";
  fs::create_directories(documents);
  fs::create_directories(music);
  const std::string notes = documents + "/.notes.txt.part-abcdef";
  const std::string alsoThere = documents + "/.letter.odt.vlmr-a1b2c3";
  writeFile(notes, "the user's notes");
  writeFile(alsoThere, "the user's letter");
  PendingWork pending(folder / "pending");
  // Refused: no identity of a recording, and one that is not this file's.
  writeFile(folder / "pending" + "/write-0000000000000001.json", R"({"writing":")" + notes + R"("})");
  const std::string recording = music + "/.Song_VL.mp3.part-a1B2c3";
  writeFile(recording, "half a recording");
  ASSERT_TRUE(pending.noteWriting(recording));
  // A new file (an inode of its own: made while the recording still exists) at its name.
  writeFile(music + "/theirs", "another file put at the recording's name");
  fs::rename(music + "/theirs", recording);
  // Accepted: the recording it was made for; the other leftover beside it goes with it.
  const std::string partial = music + "/.Other_VL.mp3.part-x9Y8z7", leftover = music + "/.Other_VL.mp3.vlmr-q1w2e3";
  writeFile(partial, "half");
  writeFile(leftover, "a tag rewrite cut short");
  ASSERT_TRUE(pending.noteWriting(partial));

  vl::log::Capture capture;
  brv::BRVCrashMonitor monitor(std::make_shared<MemoryStore>());
  PendingWork nextStart(folder / "pending");
  nextStart.recoverAtStart(*FileOperations::system(), monitor, {});
  EXPECT_EQ(readFile(notes), "the user's notes");
  EXPECT_EQ(readFile(alsoThere), "the user's letter");
  EXPECT_EQ(readFile(recording), "another file put at the recording's name");
  EXPECT_FALSE(fs::exists(partial));
  EXPECT_FALSE(fs::exists(leftover));
  for (const auto& line : capture.lines())
    EXPECT_FALSE(line.starts_with("removed ") && line.find("/Documents/") != std::string::npos) << line;
  EXPECT_TRUE(fs::is_empty(folder / "pending"));
}

// A tag save that rewrites a hidden result through its descriptor (a cover beyond the padding,
// or a large padding shrunk: the whole file written again over itself) and is killed part way
// leaves the recording torn, under its hidden name, with a hidden copy of the save beside it. The
// next start removes both, and nothing takes the result's name: no step puts a torn file in place.
TEST(PendingWork, AResultTornByAKilledTagSaveGoesAtTheNextStartAndNothingTakesItsName) {
  TempFolder folder;
  const std::string music = folder / "music";
  fs::create_directories(music);
  const std::string recording = music + "/.Song_VL.flac.part-a1B2c3";
  const std::string copy = music + "/.Song_VL.flac.vltag-d4E5f6.flac";
  writeFile(recording, std::string(4096, 'r'));
  PendingWork pending(folder / "pending");
  ASSERT_TRUE(pending.noteWriting(recording));
  {
    // Written over itself through its descriptor, cut short: the same file, other bytes.
    const int fd = ::open(recording.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 1000), 0);
    ASSERT_EQ(::pwrite(fd, "fLaC", 4, 0), 4);
    ::close(fd);
  }
  writeFile(copy, "half a copy");

  brv::BRVCrashMonitor monitor(std::make_shared<MemoryStore>());
  PendingWork nextStart(folder / "pending");
  nextStart.recoverAtStart(*FileOperations::system(), monitor, {});
  EXPECT_FALSE(fs::exists(recording));
  EXPECT_FALSE(fs::exists(copy));
  EXPECT_FALSE(fs::exists(music + "/Song_VL.flac"));
  EXPECT_TRUE(fs::is_empty(music));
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
    pending.setBackupFolder(backups);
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

// An entry that reached the journal (planted, or left by an earlier version) moved a file of the
// user's that it named as a backup (~/Documents/diary.txt into another folder), and deleted a
// "_VL" file the run never made. Now a backup is taken only from the configured backup folder, a
// result only beside its original and while it is the file the run made, and only entries that
// carry the identities this version writes are acted on.
TEST(PendingWork, PlantedEntriesMoveNoBackupFromElsewhereAndDeleteNoResultTheRunDidNotMake) {
  TempFolder folder;
  const std::string music = folder / "music", backups = folder / "backups", documents = folder / "Documents",
                    elsewhere = folder / "elsewhere";
  for (const auto& f : {music, backups, documents, elsewhere}) fs::create_directories(f);
  const std::string diary = documents + "/diary.txt", notes = music + "/notes.wav", notesResult = music + "/notes_VL.mp3";
  const std::string diaryBytes = "the user's own diary", notesBytes = "RIFF the user's notes";
  struct Case {
    const char* what;
    bool withIdentity;  // the entry carries the identity of the file it names as the original
  } cases[] = {{"an entry without identities", false}, {"an entry with the named files' identities", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(diary, diaryBytes);
    writeFile(notes, notesBytes);
    writeFile(notesResult, "the user's own notes_VL.mp3, made by an earlier run");
    PendingWork pending(folder / "pending");
    pending.setBackupFolder(backups);
    // The diary named as the backup of an original in another folder.
    PendingWork::Replacement diaryEntry{elsewhere + "/diary.txt", diary, elsewhere + "/diary_VL.txt",
                                        elsewhere + "/diary.mp3", diaryBytes.size()};
    // A "_VL" file named as the unfinished result of an original that never moved.
    PendingWork::Replacement resultEntry{notes, backups + "/notes.wav", notesResult, music + "/notes.mp3",
                                         notesBytes.size()};
    if (c.withIdentity) {
      diaryEntry.originalIdentity = PendingWork::identityOf(diary);
      resultEntry.originalIdentity = PendingWork::identityOf(notes);
      resultEntry.resultIdentity = PendingWork::identityOf(notes);  // another file's
    }
    ASSERT_TRUE(pending.noteReplacement(diaryEntry));
    ASSERT_TRUE(pending.noteReplacement(resultEntry));
    vl::log::Capture log;
    pending.recover(*FileOperations::system());
    EXPECT_EQ(readFile(diary), diaryBytes) << "the diary stays where the user keeps it";
    EXPECT_FALSE(fs::exists(elsewhere + "/diary.txt"));
    EXPECT_EQ(readFile(notesResult), "the user's own notes_VL.mp3, made by an earlier run");
    EXPECT_EQ(readFile(notes), notesBytes);
    EXPECT_TRUE(fs::is_empty(folder / "pending"));
    EXPECT_TRUE(log.contains(c.withIdentity ? "outside the backup folder" : "carries no identity"));
  }
}

// A kill after a file was made at the original's name (the held result never took its place):
// the next start called that file the result and the replacement complete, and never said that
// the original was in the backup folder. It is now told where the original is.
TEST(PendingWork, AFileAtTheDestinationThatIsNotTheHeldResultLeavesTheOriginalNamedInTheBackupFolder) {
  TempFolder folder;
  const std::string music = folder / "music", backups = folder / "backups";
  fs::create_directories(music);
  fs::create_directories(backups);
  PendingWork::Replacement r{music + "/Song.wav", backups + "/Song.wav", music + "/.Song_VL.wav.part-a1B2c3",
                             music + "/Song.wav", 14};
  writeFile(r.original, "original audio");
  writeFile(r.result, "processed audio");
  r.originalIdentity = PendingWork::identityOf(r.original);
  r.resultIdentity = PendingWork::identityOf(r.result);
  PendingWork pending(folder / "pending");
  pending.setBackupFolder(backups);
  ASSERT_TRUE(pending.noteReplacement(r));
  ASSERT_EQ(::rename(r.original.c_str(), r.backup.c_str()), 0);
  writeFile(r.destination, "a new file at the original's name");
  fs::remove(r.result);  // the held result went with the failed run
  vl::log::Capture log;
  const auto recovered = pending.recover(*FileOperations::system());
  ASSERT_EQ(recovered.size(), 1u);
  EXPECT_FALSE(recovered.front().finished);
  EXPECT_EQ(recovered.front().found, r.backup) << "the warning names the original where it is";
  EXPECT_EQ(readFile(r.backup), "original audio");
  EXPECT_EQ(readFile(r.destination), "a new file at the original's name");
  EXPECT_TRUE(log.contains("the original is kept as '" + r.backup + "'"));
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

// A kill between Restore's two steps left the processed file under the track's name and the
// original only under a hidden name beside it; nothing was recorded, a second Restore said
// "Backup Not Found", and with the output folder set to that music folder the next start
// deleted the hidden file as a leftover: the only copy of the original was gone.
TEST(PendingWork, AnInterruptedRestoreIsFinishedOrRolledBackAndItsOriginalIsNeverALeftover) {
  const std::string originalBytes = "the original audio";
  enum class Where { Backup, Staging, Target, None };
  struct Case {
    const char* what;
    bool sameName;      // the original takes the processed file's own name (a hidden staging name between)
    Where original;     // where the original lies at the kill
    bool copyInBackup;  // a copy across file systems complete, its source not yet removed
    bool resultThere;   // the processed file still there
    bool someoneElses;  // another file stands at the processed file's name
    // After recovery:
    Where originalAfter;
    bool resultAfter;
  } cases[] = {
      {"killed before the backup moved", true, Where::Backup, false, true, false, Where::Backup, true},
      {"killed with the original beside the processed file", true, Where::Staging, false, true, false, Where::Target,
       false},
      {"killed after the swap", true, Where::Target, false, false, false, Where::Target, false},
      {"a copy across file systems not yet removed at its source", true, Where::Staging, true, true, false,
       Where::Backup, true},
      // The hidden original goes back into the backup folder: left under its hidden name with its
      // entry gone, a later start would remove it as a leftover.
      {"another file took the processed file's name", true, Where::Staging, false, true, true, Where::Backup, true},
      {"another extension, killed before the backup moved", false, Where::Backup, false, true, false, Where::Backup,
       true},
      {"another extension, killed before the processed file went", false, Where::Target, false, true, false,
       Where::Target, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    const std::string music = folder / "music", backups = folder / "backups";
    fs::create_directories(music);
    fs::create_directories(backups);
    PendingWork::Restore r;
    r.backup = backups + "/Song.wav";
    r.result = music + (c.sameName ? "/Song.wav" : "/Song.mp3");
    r.target = music + "/Song.wav";
    r.staging = c.sameName ? music + "/.velmora-restore-1234567" : r.target;
    r.originalSize = originalBytes.size();
    writeFile(r.backup, originalBytes);
    r.originalIdentity = PendingWork::identityOf(r.backup);
    writeFile(r.result, "the processed file");
    r.resultIdentity = PendingWork::identityOf(r.result);
    PendingWork pending(folder / "pending");
    ASSERT_TRUE(pending.noteRestore(r));
    // The kill came here.
    const std::string at = c.original == Where::Staging ? r.staging : r.target;
    if (c.original != Where::Backup) {
      if (c.copyInBackup)
        writeFile(at, originalBytes);
      else
        ASSERT_EQ(::rename(r.backup.c_str(), at.c_str()), 0);
    }
    if (!c.resultThere && r.result != r.target) fs::remove(r.result);
    if (c.someoneElses) {
      // A new file (with an inode of its own) put in the processed file's place.
      writeFile(music + "/theirs", "someone else's file");
      fs::rename(music + "/theirs", r.result);
    }

    // The next start, the output folder set to the music folder.
    brv::BRVCrashMonitor monitor(std::make_shared<MemoryStore>());
    PendingWork nextStart(folder / "pending");
    nextStart.setBackupFolder(backups);
    const auto recovered = nextStart.recoverAtStart(*FileOperations::system(), monitor, {music, backups});
    ASSERT_EQ(recovered.size(), 1u);
    EXPECT_TRUE(fs::is_empty(folder / "pending"));
    EXPECT_EQ(filesWithBytes({music, backups}, originalBytes).size(), 1u) << "the original exists once";
    const std::string where = c.originalAfter == Where::Backup    ? r.backup
                              : c.originalAfter == Where::Staging ? r.staging
                                                                  : r.target;
    EXPECT_EQ(readFile(where), originalBytes);
    EXPECT_EQ(recovered.front().found,
              c.originalAfter == Where::Backup && c.resultThere && !c.someoneElses ? r.result : where);
    if (c.someoneElses) {
      EXPECT_EQ(readFile(r.result), "someone else's file");
    } else if (r.result != r.target || c.originalAfter == Where::Backup) {
      EXPECT_EQ(fs::exists(r.result) && readFile(r.result) == "the processed file", c.resultAfter);
    }
  }
}

TEST(PendingWork, AnEntryNamingFilesARestoreDoesNotMoveTouchesNothing) {
  TempFolder folder;
  const std::string music = folder / "music";
  fs::create_directories(music);
  writeFile(music + "/Precious.flac", "precious");
  writeFile(music + "/Other.wav", "other");
  PendingWork pending(folder / "pending");
  PendingWork::Restore r{music + "/Precious.flac", music + "/.velmora-restore-1", music + "/Other.wav",
                         music + "/Other.wav", 8};
  ASSERT_TRUE(pending.noteRestore(r));
  vl::log::Capture log;
  pending.recover(*FileOperations::system());
  EXPECT_EQ(readFile(music + "/Precious.flac"), "precious");
  EXPECT_EQ(readFile(music + "/Other.wav"), "other");
  EXPECT_TRUE(log.contains("names files a restore does not move"));
}

}  // namespace
