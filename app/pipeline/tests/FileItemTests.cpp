/*
 * Checks file items for path acceptance, status texts, progress, equality, spectra and the copying
 * of tags to results. Tag tests install a recording service through a fixture, run the item and
 * compare the logged calls, so both the choice of operation and its order are pinned. The fixture
 * also supplies scoped settings, through which tests pick the output format by number. Progress
 * tests must drain the main queue, since the item's timer advances there. Failure switches on the
 * recorder let the tests follow an unsaved tag through to the return value and the log.
 */
#include <vlpipeline/FileItem.h>

#include "TestSupport.h"

#include <vlplatform/Dispatch.h>
#include <vlplatform/Log.h>

#include <gtest/gtest.h>

#include <unordered_set>

namespace {

using namespace vl::pipeline;
using vl::pipeline::testing::ScopedDefaults;
using vl::pipeline::testing::TempFolder;

// Records what the file item asks of the tag library and the toolkit.
class RecordingServices : public FileItemServices {
 public:
  // One line per service call, in call order. A call is logged before its outcome is decided, so
  // failed calls appear as well.
  std::vector<std::string> calls;
  std::optional<VelmoraTag> storedTag;
  // Each switch makes one method report failure: the generic copy, the dedicated copy and the
  // stamp, in that order.
  bool copySaveFails = false;
  bool copyFails = false;
  bool stampFails = false;
  // Handed out by the unlock call; a test then expects the same number back in the relock call.
  std::uint32_t flags = 0;

  // Answers with storedTag whatever the path; the path is kept in the log for the test to check.
  std::optional<VelmoraTag> readVelmoraTag(const std::string& path) override {
    calls.push_back("read " + path);
    return storedTag;
  }
  bool copyTags(TagCopyFunction f, const std::string& source, const std::string& destination) override {
    calls.push_back(std::string(tagCopyFunctionName(f)) + " " + source + " -> " + destination);
    return !copyFails;
  }
  bool copyTagValuesAndSave(const std::string& source, const std::string& destination, const VelmoraTag& tag,
                            std::string* error) override {
    calls.push_back("generic " + source + " -> " + destination + " own " + describe(tag));
    // Written through without a null check, so a caller that may meet a failure has to pass an
    // error string.
    if (copySaveFails) *error = "disk full";
    return !copySaveFails;
  }
  bool saveVelmoraTag(const std::string& path, const VelmoraTag& tag, std::string* error) override {
    calls.push_back("stamp " + path + " own " + describe(tag));
    if (stampFails) *error = "read-only";
    return !stampFails;
  }
  std::uint32_t removeFileImmutableFlagIfExists(const std::string& path) override {
    calls.push_back("unlock " + path);
    return flags;
  }
  void restoreFileUserFlagsIfImmutable(const std::string& path, std::uint32_t f) override {
    calls.push_back("relock " + path + " " + std::to_string(f));
  }
  // Gives a tag as short text for the log: a missing backup name reads "(none)", and " processed"
  // is added when the flag is set.
  static std::string describe(const VelmoraTag& t) {
    return t.backupFileName.value_or("(none)") + (t.isProcessed ? " processed" : "");
  }
};

// Member order matters: defaults is built from folder, so folder must come first and is destroyed
// last. The recorder is installed for the whole process and taken out again in the destructor, so
// one test's calls don't reach the next.
struct FileItemFixture {
  TempFolder folder;
  ScopedDefaults defaults{folder};
  std::shared_ptr<RecordingServices> services = std::make_shared<RecordingServices>();
  FileItemFixture() { setFileItemServices(services); }
  ~FileItemFixture() { setFileItemServices(nullptr); }
};

// The vector comparison pins the order as well as the contents. "Song.wl.mp3" ends in both
// "wl.mp3" and "mp3", and the next test expects the longer one to decide its type.
TEST(FileItem, SupportedTypesInTableOrder) {
  EXPECT_EQ(VLFile::supportedFileTypes(),
            (std::vector<std::string>{"wl.mp3", "mp3", "m4a", "wav", "aif", "aiff", "m4p", "flac"}));
}

TEST(FileItem, TypesAndAcceptance) {
  struct Case {
    const char* path;
    bool accepted;
    std::int64_t type;
    std::int64_t status;
  };
  // Extensions match in any letter case, and aif and aiff share one type. Protected files are
  // accepted but start as DrmProtected instead of ReadyToProcess. The refused paths cover an
  // unlisted extension, a name without a dot, a dot that belongs to the folder, and a name that is
  // nothing but an extension.
  const Case cases[] = {
      {"/m/Song.MP3", true, VLFile::MP3, VLFile::ReadyToProcess},
      {"/m/Song.m4p", true, VLFile::ProtectedM4P, VLFile::DrmProtected},
      {"/m/Song.wl.mp3", true, VLFile::ProtectedMP3, VLFile::DrmProtected},
      {"/m/Song.WL.MP3", true, VLFile::ProtectedMP3, VLFile::DrmProtected},
      {"/m/Track.AIF", true, VLFile::AIFF, VLFile::ReadyToProcess},
      {"/m/Track.aiff", true, VLFile::AIFF, VLFile::ReadyToProcess},
      {"/m/a.wav", true, VLFile::WAV, VLFile::ReadyToProcess},
      {"/m/a.m4a", true, VLFile::M4A, VLFile::ReadyToProcess},
      {"/m/a.Flac", true, VLFile::FLAC, VLFile::ReadyToProcess},
      {"/m/Song.ogg", false, 0, 0},
      {"/m/mp3", false, 0, 0},
      {"/m.mp3/readme", false, 0, 0},
      {"/m/.mp3", false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(VLFile::canInitWithPath(c.path), c.accepted);
    auto file = VLFile::fileWithPath(c.path, "rel/x");
    // ASSERT rather than EXPECT, because an item missing where one is expected would make the rest
    // of the row meaningless.
    ASSERT_EQ(bool(file), c.accepted);
    if (!file) continue;
    EXPECT_EQ(file->type(), c.type);
    EXPECT_EQ(file->status(), c.status);
    EXPECT_EQ(file->relativePath, "rel/x");
  }
  auto drm = VLFile::fileWithPath("/m/Song.m4p", "Song.m4p");
  EXPECT_EQ(drm->statusString(), "DRM protected");
  EXPECT_FALSE(drm->showsProgress());
}

// "Finished as 'North_VL 2.flac'" in the status column was cut short in a window 1300 pixels
// wide ("Finished as 'Nort…"). The column says "Finished"; the result's own name and the file it
// passed over are the tooltip's.
TEST(FileItem, AResultUnderAnotherNameSaysFinishedAndNamesItInTheTooltip) {
  FileItemFixture f;
  auto file = VLFile::fileWithPath("/m/North.wav", "North.wav");
  file->resultPath = "/out/North_VL 2.flac";
  // A nonempty name here is what brings the longer text into the tooltip.
  file->passedOverName = "North_VL.flac";
  file->setStatus(VLFile::Finished);
  EXPECT_EQ(file->statusString(), "Finished");
  const std::string tip = file->statusToolTip();
  EXPECT_NE(tip.find("/m/North.wav"), std::string::npos) << tip;
  EXPECT_NE(tip.find("Finished as 'North_VL 2.flac'"), std::string::npos) << tip;
  EXPECT_NE(tip.find("'North_VL.flac' beside it is not a result of Velmora"), std::string::npos) << tip;
  // Finished under its own name: nothing more to say.
  file->passedOverName.clear();
  EXPECT_EQ(file->statusString(), "Finished");
  // resultPath still ends in "North_VL 2.flac" at this point, so the extra text hangs on
  // passedOverName and not on comparing the names.
  EXPECT_EQ(file->statusToolTip().find("Finished as"), std::string::npos);
}

TEST(FileItem, StatusTexts) {
  FileItemFixture f;
  // Format 1 is MP3, which the text for status 3 has to mention.
  f.defaults->setInteger("output file format", 1);
  auto file = VLFile::fileWithPath("/m/Song.wav", "Song.wav");
  struct Case {
    std::int64_t status;
    std::int64_t error;
    const char* text;
  };
  // Status 5 uses error 2 because error 1 has its own text and makes the status stick, as
  // AlreadyProcessedSticksUntilRestore shows.
  const Case cases[] = {
      {0, 0, "Ready to Process"}, {1, 0, "Analyzing File"}, {2, 0, "Adjusting File"}, {3, 0, "Writing MP3 File"},
      {4, 0, "Finished"},         {5, 2, "Error: 2"},       {7, 0, "Restored Original"}, {8, 0, "Backup Not Found"},
      {9, 0, "Restore Not Needed"}, {10, 0, "Not Processed"}, {6, 0, "DRM protected"},
  };
  for (const auto& c : cases) {
    // Set before the status, so that the item already holds its error code when it enters the
    // failed state.
    file->error = c.error;
    file->setStatus(c.status);
    EXPECT_EQ(file->statusString(), c.text) << c.status;
  }
  file->setStatus(42);
  // Capture begins after setStatus, so the message must come from statusString itself.
  vl::log::Capture log;
  EXPECT_EQ(file->statusString(), "");
  EXPECT_TRUE(log.contains("unknown status in -[VLFileItem statusString]"));
}

TEST(FileItem, OutputFormatWords) {
  FileItemFixture f;
  struct Case {
    std::int64_t format;
    const char* path;
    const char* word;
  };
  // Formats 0 to 4 name a fixed type whatever the input. Format 5 takes the input's own extension
  // in capitals, so "Track.AIF" gives "AIF" and not "AIFF". Format 6 gives M4A like format 2, and
  // the unlisted 9 gives an empty word.
  const Case cases[] = {
      {0, "/a/x.mp3", "WAV"},  {1, "/a/x.wav", "MP3"},  {2, "/a/x.wav", "M4A"},   {3, "/a/x.wav", "AIFF"},
      {4, "/a/x.wav", "FLAC"}, {5, "/a/Track.AIF", "AIF"}, {5, "/a/x.flac", "FLAC"}, {6, "/a/x.wav", "M4A"},
      {9, "/a/x.wav", ""},
  };
  for (const auto& c : cases) {
    f.defaults->setInteger("output file format", c.format);
    auto file = VLFile::fileWithPath(c.path, "x");
    EXPECT_EQ(file->outputFileExtension(), c.word) << c.format << " " << c.path;
  }
}

TEST(FileItem, AlreadyProcessedSticksUntilRestore) {
  auto file = VLFile::fileWithPath("/m/Song.mp3", "Song.mp3");
  // Error 1 together with Failed is the state that means already processed.
  file->error = 1;
  file->setStatus(VLFile::Failed);
  EXPECT_EQ(file->statusString(), "Already Processed");
  // Neither of these two changes may take effect: the status stays Failed, and Analyzing must not
  // start the timer either.
  file->setStatus(VLFile::ReadyToProcess);
  file->setStatus(VLFile::Analyzing);
  EXPECT_EQ(file->status(), VLFile::Failed);
  EXPECT_FALSE(file->progressTimerRunning());
  // A restore is let through, which frees the item from the sticky state.
  file->setStatus(VLFile::RestoredOriginal);
  EXPECT_EQ(file->status(), VLFile::RestoredOriginal);
}

// Each status confines progress to a band. The values here show 0 to 0 while ready, a floor of 20
// and a top of 80 while adjusting, and 0 again once finished.
TEST(FileItem, ProgressBandsAndTimer) {
  auto file = VLFile::fileWithPath("/m/Song.mp3", "Song.mp3");
  file->setProgress(50);
  EXPECT_EQ(file->progress(), 0.0);  // band 0..0 while ready
  file->setStatus(VLFile::Analyzing);
  EXPECT_TRUE(file->progressTimerRunning());
  // Below the next band on purpose: entering Adjusting has to lift 15 to 20.
  file->setProgress(15);
  file->setStatus(VLFile::Adjusting);
  EXPECT_EQ(file->progress(), 20.0);
  // The timer adds 1 every 0.1 s, up to the band's top.
  auto& main = vl::dispatch::mainQueue();
  // From 20 this takes two ticks, about 0.2 s; the five seconds only leave slack for a busy
  // machine.
  ASSERT_TRUE(main.drainUntil([&] { return file->progress() >= 22.0; }, std::chrono::seconds(5)));
  // One tick would make 80.5, so reaching exactly 80.0 shows that the top of the band cuts the
  // step short.
  file->setProgress(79.5);
  ASSERT_TRUE(main.drainUntil([&] { return file->progress() >= 80.0; }, std::chrono::seconds(5)));
  // The condition is never true, so the queue runs for the full 250 ms, long enough for about two
  // more ticks that must not push progress past 80.
  main.drainUntil([] { return false; }, std::chrono::milliseconds(250));
  EXPECT_EQ(file->progress(), 80.0);
  file->setStatus(VLFile::Finished);
  EXPECT_FALSE(file->progressTimerRunning());
  EXPECT_EQ(file->progress(), 0.0);
}

TEST(FileItem, TimerStopsWithTheItem) {
  auto file = VLFile::fileWithPath("/m/Song.mp3", "Song.mp3");
  file->setStatus(VLFile::Writing);
  // Lets go of the test's reference while the timer is still running.
  file.reset();
  // A tick after the item is gone must not run.
  vl::dispatch::mainQueue().drainUntil([] { return false; }, std::chrono::milliseconds(250));
}

TEST(FileItem, EqualityAndHashFollowThePath) {
  // The second argument differs between a and b and is the same for a and c, so equality can't be
  // resting on it. Hashes are compared for the equal pair alone, since different paths may share a
  // hash.
  auto a = VLFile::fileWithPath("/m/Song.mp3", "a");
  auto b = VLFile::fileWithPath("/m/Song.mp3", "b");
  auto c = VLFile::fileWithPath("/m/Other.mp3", "a");
  EXPECT_TRUE(a->isEqualToFile(*b));
  EXPECT_FALSE(a->isEqualToFile(*c));
  EXPECT_EQ(a->hash(), b->hash());
  EXPECT_EQ(a->name(), "Song.mp3");
}

TEST(FileItem, SpectraAreOwnedCopies) {
  auto file = VLFile::fileWithPath("/m/Song.mp3", "a");
  BRVAudioSpectrum* s = BRVAudioSpectrumCreate(4);
  for (int i = 0; i < 4; ++i) s->left[i] = s->right[i] = float(i);
  file->setSpectrum(s);
  // A different pointer means the item made its own copy; the test still owns s and disposes of
  // it, and the values read afterwards must come from that copy.
  ASSERT_NE(file->spectrum(), s);
  BRVAudioSpectrumDispose(s);
  EXPECT_EQ(file->spectrum()->left[3], 3.0f);
  // Passing the item its own spectrum is the risky case: releasing the old one before copying
  // would read freed memory.
  file->setSpectrum(file->spectrum());  // same pointer: kept
  EXPECT_EQ(file->spectrum()->size, 4);
  file->setResultSpectrum(file->spectrum());
  // Clearing the input spectrum must leave the result's alone, which proves that the two don't
  // share storage.
  file->setSpectrum(nullptr);
  EXPECT_EQ(file->spectrum(), nullptr);
  EXPECT_EQ(file->resultSpectrum()->left[2], 2.0f);
}

TEST(FileItem, CopyFunctionChoice) {
  struct Case {
    std::int64_t format;
    std::int64_t type;
    TagCopyFunction function;
  };
  // A dedicated function is chosen when the output format matches the input's type, and for M4A to
  // MP3, the one pair here that crosses types. Format 5 keeps the input's format, so its function
  // follows the type. None stands for the other pairs, for protected M4P and for format -1; for
  // WAV to MP3 the item then uses the generic copy, as a later test shows.
  const Case cases[] = {
      {0, VLFile::WAV, TagCopyFunction::WAV},      {0, VLFile::MP3, TagCopyFunction::None},
      {1, VLFile::MP3, TagCopyFunction::ID3},      {1, VLFile::M4A, TagCopyFunction::MP42ID3},
      {1, VLFile::WAV, TagCopyFunction::None},     {2, VLFile::M4A, TagCopyFunction::MP4},
      {2, VLFile::MP3, TagCopyFunction::None},     {3, VLFile::AIFF, TagCopyFunction::AIFF},
      {4, VLFile::FLAC, TagCopyFunction::FLAC},    {4, VLFile::WAV, TagCopyFunction::None},
      {5, VLFile::AIFF, TagCopyFunction::AIFF},    {5, VLFile::WAV, TagCopyFunction::WAV},
      {5, VLFile::MP3, TagCopyFunction::ID3},      {5, VLFile::M4A, TagCopyFunction::MP4},
      {5, VLFile::FLAC, TagCopyFunction::FLAC},    {5, VLFile::ProtectedM4P, TagCopyFunction::None},
      {6, VLFile::M4A, TagCopyFunction::MP4},      {6, VLFile::MP3, TagCopyFunction::None},
      {-1, VLFile::WAV, TagCopyFunction::None},
  };
  for (const auto& c : cases)
    EXPECT_EQ(tagCopyFunctionFor(c.format, c.type), c.function) << c.format << "/" << c.type;
  EXPECT_STREQ(tagCopyFunctionName(TagCopyFunction::MP42ID3), "BRVCopyTagMP42ID3");
}

TEST(FileItem, TagCopyWithADedicatedFunction) {
  FileItemFixture f;
  f.defaults->setInteger("output file format", 1);
  // Nonzero, so that the relock line proves the flags from unlocking were carried through.
  f.services->flags = 2;
  auto file = VLFile::fileWithPath("/in/Song.m4a", "Song.m4a");
  file->resultPath = "/out/Song_VL.mp3";
  file->copyID3TagIfNeeded();
  // The whole list is compared because order counts: the result is unlocked before the first write
  // and locked again after the last. "(none)" appears because no backupPath was set.
  EXPECT_EQ(f.services->calls, (std::vector<std::string>{
                                   "unlock /out/Song_VL.mp3",
                                   "BRVCopyTagMP42ID3 /in/Song.m4a -> /out/Song_VL.mp3",
                                   "stamp /out/Song_VL.mp3 own (none) processed",
                                   "relock /out/Song_VL.mp3 2",
                               }));
}

TEST(FileItem, TagCopyFromTheBackupOfAReplacedInput) {
  FileItemFixture f;
  f.defaults->setInteger("output file format", 5);
  auto file = VLFile::fileWithPath("/in/Song.flac", "Song.flac");
  // Result and input share a path, so the original's tags are no longer at that place and have to
  // be read from the backup.
  file->resultPath = "/in/Song.flac";
  file->backupPath = "/backup/Song.flac";
  f.services->stampFails = true;
  vl::log::Capture log;
  file->copyID3TagIfNeeded();
  // Index 0 is the unlock call. The stamp at index 2 carries the backup's path, so the result
  // records where its original went.
  EXPECT_EQ(f.services->calls[1], "BRVCopyTagFLAC /backup/Song.flac -> /in/Song.flac");
  EXPECT_EQ(f.services->calls[2], "stamp /in/Song.flac own /backup/Song.flac processed");
  EXPECT_TRUE(log.contains("An error occurred attempting to save the VL tag. read-only"));
}

// A copy that was not saved (a full disk stopped it) left the result without its tags, or
// damaged, and the result was stamped and counted as finished all the same.
TEST(FileItem, AResultWhoseTagsWereNotSavedIsNoFinishedResult) {
  // The generic copy writes the item's own tag in the same save, so no stamp call follows it. A
  // dedicated copy needs a separate stamp, which is skipped if the copy fails. Relocking is
  // expected in every row, failed or not.
  struct Case {
    const char* name;
    int outputFormat;
    const char* input;
    bool copySaveFails, copyFails, stampFails;
    bool tagged;
    std::vector<std::string> calls;
  } cases[] = {
      {"generic copy saved", 1, "/in/Song.wav", false, false, false, true,
       {"unlock /out/Song_VL.mp3", "generic /in/Song.wav -> /out/Song_VL.mp3 own (none) processed",
        "relock /out/Song_VL.mp3 0"}},
      {"generic copy not saved", 1, "/in/Song.wav", true, false, false, false,
       {"unlock /out/Song_VL.mp3", "generic /in/Song.wav -> /out/Song_VL.mp3 own (none) processed",
        "relock /out/Song_VL.mp3 0"}},
      {"dedicated copy not saved", 1, "/in/Song.mp3", false, true, false, false,
       {"unlock /out/Song_VL.mp3", "BRVCopyTagID3 /in/Song.mp3 -> /out/Song_VL.mp3", "relock /out/Song_VL.mp3 0"}},
      {"dedicated copy saved, stamp not", 1, "/in/Song.mp3", false, false, true, false,
       {"unlock /out/Song_VL.mp3", "BRVCopyTagID3 /in/Song.mp3 -> /out/Song_VL.mp3",
        "stamp /out/Song_VL.mp3 own (none) processed", "relock /out/Song_VL.mp3 0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh recorder for each row; with a shared one the calls of earlier rows would still be in
    // the list.
    FileItemFixture f;
    f.defaults->setInteger("output file format", c.outputFormat);
    f.services->copySaveFails = c.copySaveFails;
    f.services->copyFails = c.copyFails;
    f.services->stampFails = c.stampFails;
    // Skips the four characters of "/in/", leaving the bare file name as the relative path.
    auto file = VLFile::fileWithPath(c.input, c.input + 4);
    file->resultPath = "/out/Song_VL.mp3";
    vl::log::Capture log;
    EXPECT_EQ(file->copyID3TagIfNeeded(), c.tagged);
    EXPECT_EQ(f.services->calls, c.calls) << "a result whose copy failed is not stamped as processed";
    if (c.copySaveFails) {
      EXPECT_TRUE(log.contains("An error occurred attempting to save the copied tag. disk full"));
    }
    // The single row with copyFails has an MP3 input, hence the fixed function name in the
    // message.
    if (c.copyFails) {
      EXPECT_TRUE(log.contains("An error occurred attempting to save the copied tag (BRVCopyTagID3)."));
    }
  }
}

TEST(FileItem, OwnTagRead) {
  FileItemFixture f;
  auto file = VLFile::fileWithPath("/in/Song_VL.mp3", "Song_VL.mp3");
  // Nothing is stored yet, so no tag comes back. The next read must see the one stored meanwhile,
  // so an empty answer may not be cached.
  EXPECT_FALSE(file->velmoraTag());
  f.services->storedTag = VelmoraTag{"/backup/Song.mp3", true};
  EXPECT_EQ(file->velmoraTag(), (VelmoraTag{"/backup/Song.mp3", true}));
  EXPECT_EQ(f.services->calls.back(), "read /in/Song_VL.mp3");
}

TEST(FileItem, LogEntries) {
  auto file = VLFile::fileWithPath("/in/Song.wav", "Song.wav");
  file->duration = 12.5;
  const auto d = file->logDictionary();
  for (const char* key : {"path", "resultPath", "error", "duration", "zprocessing"}) EXPECT_TRUE(d.count(key)) << key;
  // rfind with start position 0 can match only at the beginning, which makes this a prefix test.
  EXPECT_EQ(file->logDescription().rfind("File 'Song.wav' {", 0), 0u);
  EXPECT_NE(file->logDescription().find("inputVolume"), std::string::npos);
}

}  // namespace
