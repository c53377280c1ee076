/*
 * Checks how cue requests become marks in a rekordbox collection, how the split files beside it
 * are kept in step, and how the collection links read cues and queue new ones. A typical test
 * builds a collection, puts a database and a queue over it through RekordboxFixture, queues cues
 * and calls save, which runs the main queue until the completion has reported. It then looks at
 * the loaded track through marksOf, at the file on disk, or at both, since the two could disagree.
 * Later sections cover untouched content in a large collection, split ranges and the links.
 */
#include <brvtag/dj/CollectionLinks.h>
#include <brvtag/dj/ExportQueues.h>

#include "DJFixtures.h"
#include "QueueFixtures.h"

#include <vlplatform/Log.h>

#include <sys/time.h>

using namespace brvtag::dj;
using namespace djtest;
using namespace std::chrono_literals;

namespace {

struct RekordboxFixture : QueueFixture<BRVRekordboxDatabase, BRVRekordboxQueue> {
  // Tests that call save can keep the queue's normal delay; a test that waits for the timer passes
  // a shorter one.
  explicit RekordboxFixture(const std::string& xml, std::chrono::milliseconds delay = BRVExportQueue::kProcessDelay)
      : QueueFixture("rekordbox.xml", xml, delay) {}
  // Reads the loaded database and not the file, so it can't show that something was saved. An
  // unknown path gives an empty list, just like a track without marks.
  std::vector<std::string> marksOf(const std::string& path) {
    std::vector<std::string> out;
    const auto track = db->trackForSongFileAtURL(path);
    if (!track) return out;
    for (const auto& m : track->xmlElement().children("POSITION_MARK")) out.push_back(attributesOf(m));
    return out;
  }
};

const fs::path kSong = "/Users/me/Music/Ünïcødé Artist/Song – Mix.mp3";

}  // namespace

TEST(RekordboxQueue, LaterRequestForAFileReplacesTheEarlierOne) {
  RekordboxFixture fx(rekordboxXml({rb(7, kSong.string(), {{"Old hot", 0, 5, 0}, {"Old memory", 0, 6, -1}})}));
  // Requests are kept by file and not by kind of cue: the second call replaces this one as a
  // whole, although it asks for memory cues and this one for hot cues. "A" therefore never reaches
  // the track.
  fx.queue->setCuePoints({{10, "A"}}, kSong.string(), true, false);
  fx.queue->setCuePoints({{20, "B"}}, kSong.string(), false, true);
  // The expected strings below differ in attribute order: a mark kept through the export shows
  // Name, Start, Type, Num, a new one Name, Type, Start, Num.
  const Result r = fx.save();
  EXPECT_TRUE(r.success);
  EXPECT_FALSE(r.error);
  // Only the memory-cue request was applied: the old hot cue stays, the memory cue is new.
  EXPECT_EQ(fx.marksOf(kSong.string()), (std::vector<std::string>{"Name=Old hot Start=5 Type=0 Num=0",
                                                                   "Name=B Type=0 Start=20 Num=-1"}));
}

TEST(RekordboxQueue, BothKindsGiveMemoryCuesThenHotCues) {
  RekordboxFixture fx(rekordboxXml({rb(7, kSong.string())}));
  // Given out of order: the batch sorts them by time.
  fx.queue->setCuePoints({{30, "C"}, {10, "A"}, {20, std::nullopt}}, kSong.string(), true, true);
  // With both flags set, three cues give six marks. Memory cues all carry Num -1, while hot cues
  // are numbered 0, 1, 2 after sorting, so "C", given first, ends up as 2. The cue without a name
  // gets no Name attribute instead of an empty one.
  ASSERT_TRUE(fx.save().success);
  EXPECT_EQ(fx.marksOf(kSong.string()),
            (std::vector<std::string>{"Name=A Type=0 Start=10 Num=-1", "Type=0 Start=20 Num=-1",
                                      "Name=C Type=0 Start=30 Num=-1", "Name=A Type=0 Start=10 Num=0",
                                      "Type=0 Start=20 Num=1", "Name=C Type=0 Start=30 Num=2"}));
  // The file on disk says the same, and the track joined the playlist.
  BRVRekordboxDatabase again(fx.file, [f = fx.file] { return std::optional<fs::path>(f); });
  EXPECT_EQ(again.trackForSongFileAtURL(kSong.string())->cues().size(), 6u);
  // The fixture writes no playlist of this name, so finding it shows that the export created it.
  const auto list = again.getRootPlaylistFolder(false)->getPlaylist("BRV Cue Points", false);
  ASSERT_TRUE(list);
  EXPECT_EQ(*list->tracksAsId(), (std::set<std::int32_t>{7}));
}

TEST(RekordboxQueue, CuesMoveOntoTheBeatGrid) {
  RbTrack t = rb(7, kSong.string());
  t.tempos = {{0.5, 120}};  // beats at 0.5, 1.0, 1.5, ...
  RekordboxFixture fx(rekordboxXml({t}));
  // At 120 BPM a beat lasts 60 / 120 = 0.5 seconds. 10.2 lies 0.2 from 10.0 and 0.3 from 10.5, so
  // it moves back to 10; 3.26 lies 0.26 from 3.0 and 0.24 from 3.5, so it moves forward to 3.5.
  // Numbering follows the order in time, which makes "B" slot 0.
  fx.queue->setCuePoints({{10.2, "A"}, {3.26, "B"}}, kSong.string(), true, false);
  ASSERT_TRUE(fx.save().success);
  EXPECT_EQ(fx.marksOf(kSong.string()),
            (std::vector<std::string>{"Name=B Type=0 Start=3.5 Num=0", "Name=A Type=0 Start=10 Num=1"}));
}

TEST(RekordboxQueue, EmptyHotCueListKeepsMemoryCuesAndAPlaceholder) {
  RekordboxFixture fx(rekordboxXml({rb(7, kSong.string(), {{"H", 0, 5, 0, true}})}));
  // Removing the sole hot cue would leave the track without marks, so a bare mark with nothing but
  // Num 0 takes its place. In the second half a memory cue remains, and no placeholder is added.
  fx.queue->setCuePoints({}, kSong.string(), true, false);
  ASSERT_TRUE(fx.save().success);
  EXPECT_EQ(fx.marksOf(kSong.string()), (std::vector<std::string>{"Num=0"}));

  RekordboxFixture fx2(rekordboxXml({rb(7, kSong.string(), {{"H", 0, 5, 0, true}, {"M", 0, 6, -1, true}})}));
  fx2.queue->setCuePoints({}, kSong.string(), true, false);
  ASSERT_TRUE(fx2.save().success);
  // The memory cue stays with its colours.
  EXPECT_EQ(fx2.marksOf(kSong.string()),
            (std::vector<std::string>{"Name=M Start=6 Type=0 Num=-1 Red=40 Green=226 Blue=20"}));
}

TEST(RekordboxQueue, UnchangedCuesDoNotRewriteTheCollectionButRewriteTheSplitFiles) {
  RekordboxFixture fx(rekordboxXml({rb(7, kSong.string())}));
  fx.queue->setCuePoints({{10, "A"}}, kSong.string(), true, false);
  ASSERT_TRUE(fx.save().success);
  const std::string written = readFile(fx.file);
  // Comparing contents can't tell an untouched file from one rewritten with the same bytes. An old
  // modification time can, because a write would move it away from 1000000.
  const struct timeval old[2] = {{1000000, 0}, {1000000, 0}};
  ASSERT_EQ(::utimes(fx.file.c_str(), old), 0);
  // Changing the time makes the file look different from the one that was loaded, so the database
  // is brought up to date before the next request.
  ASSERT_TRUE(fx.db->reload(nullptr));  // the collection as the file now says
  const fs::path split = fx.dir / "rekordbox_brvcues_001.xml";
  // With the split file gone, finding it at the end proves that the second batch wrote it even
  // though the collection needed no change.
  fs::remove(split);

  // Differs from the stored 10 by 0.0000004 seconds, which must count as the same cue. An exact
  // comparison of doubles would rewrite the collection here.
  fx.queue->setCuePoints({{10.0000004, "A"}}, kSong.string(), true, false);
  ASSERT_TRUE(fx.save().success);
  EXPECT_EQ(readFile(fx.file), written);
  struct stat st {};
  ASSERT_EQ(::stat(fx.file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1000000) << "the collection file was written";
  EXPECT_TRUE(fs::exists(split));
}

TEST(RekordboxQueue, UnknownFilesAndUnloadedCollections) {
  RekordboxFixture fx(rekordboxXml({rb(7, kSong.string())}));
  const std::string before = readFile(fx.file);
  // A path the collection doesn't hold is not an error: the batch succeeds and has nothing to
  // write.
  fx.queue->setCuePoints({{1, "x"}}, "/not/in/the/collection.mp3", true, true);
  Result r = fx.save();
  EXPECT_TRUE(r.success);
  EXPECT_EQ(readFile(fx.file), before);  // nothing changed, nothing written

  // An empty path is refused at once.
  vl::log::Capture log;
  fx.queue->setCuePoints({{1, "x"}}, "", true, true);
  EXPECT_TRUE(log.contains("-[BRVRekordboxQueue setCuePoints:forTrackWithPath:hotCues:memoryCues:]: discarded request for nil path"));

  // No collection loaded: the requests are dropped and the batch succeeds.
  TempFolder dir;
  const fs::path missing = dir / "rekordbox.xml";
  BRVRekordboxDatabase none(missing, [missing] { return std::optional<fs::path>(missing); });
  BRVRekordboxQueue queue(none);
  queue.setCuePoints({{1, "x"}}, kSong.string(), true, true);
  // Shared with the callback, so that a completion arriving after the wait has given up still
  // writes to a live object.
  auto res = std::make_shared<Result>();
  queue.save([res](bool ok, std::optional<Error> e) {
    res->done = true;
    res->success = ok;
    res->error = e;
  });
  ASSERT_TRUE(drainMain([res] { return res->done; }));
  EXPECT_TRUE(res->success);
  // An export must not create a collection that wasn't there.
  EXPECT_FALSE(fs::exists(missing));
}

// A queue whose processing queue has stopped is a programming error at every entry point: it is
// asserted, and where assertions are off the line says so and nothing runs.
TEST(RekordboxQueue, EveryEntryPointWithoutAProcessingQueueSaysSo) {
  TempFolder dir;
  const fs::path missing = dir / "rekordbox.xml";
  BRVRekordboxDatabase none(missing, [missing] { return std::optional<fs::path>(missing); });
  BRVRekordboxQueue queue(none);
  queue.shutdown();
#ifdef NDEBUG
  vl::log::Capture log;
  bool ran = false;
  // Each of the four calls from here on must log its own line, hence the count of 4 below. The
  // completion passed to save isn't called either, so a caller must not wait for it.
  queue.save([&ran](bool, std::optional<Error>) { ran = true; });
  queue.reload();
  queue.cancel();
  queue.setCuePoints({{1, "x"}}, kSong.string(), true, true);
  std::size_t said = 0;
  for (const auto& line : log.lines()) said += line.find("No processing queue") != std::string::npos;
  EXPECT_EQ(said, 4u);
  EXPECT_FALSE(ran);
#else
  // With assertions on, the call aborts. EXPECT_DEATH runs it in a child process and matches the
  // text against what that process prints, so this test itself goes on.
  EXPECT_DEATH(queue.save(), "No processing queue");
#endif
}

TEST(RekordboxQueue, SaveFailureIsReportedAndRequestsStay) {
  RekordboxFixture fx(rekordboxXml({rb(7, kSong.string())}));
  const std::string original = readFile(fx.file);
  fx.queue->setCuePoints({{10, "A"}}, kSong.string(), true, false);
  // Lets the queue settle first, so that the size limit below surrounds the save and nothing
  // earlier.
  fx.queue->waitUntilIdle();
  Result r;
  {
    // The fixture's collection is far longer than 64 bytes, so writing it back must fail. The
    // inner block lifts the limit again before the checks and the second save.
    FileSizeLimit limit(64);  // no file beyond 64 bytes can be written now
    r = fx.save();
  }
  EXPECT_FALSE(r.success);
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->code, Error::RekordboxWrite);
  EXPECT_EQ(readFile(fx.file), original);
  // The one entry left is the collection itself: a failed save must leave behind neither a partly
  // written file nor split files.
  EXPECT_EQ(std::distance(fs::directory_iterator(fx.dir.path()), fs::directory_iterator()), 1) << "a stray file remains";
  // The request stayed and applies at the next batch.
  ASSERT_TRUE(fx.save().success);
  EXPECT_EQ(fx.marksOf(kSong.string()).size(), 1u);
}

TEST(RekordboxQueue, ReloadFailureIsReported) {
  RekordboxFixture fx(rekordboxXml({rb(7, kSong.string())}));
  fx.queue->setCuePoints({{10, "A"}}, kSong.string(), true, false);
  fx.queue->waitUntilIdle();
  // The file now differs from what was loaded, so the save has to read it again before applying
  // the request, and the cut-off XML can't be parsed.
  writeFile(fx.file, "<DJ_PLAYLISTS><COLLECTION>");  // rekordbox is half-way through writing it
  vl::log::Capture log;
  const Result r = fx.save();
  EXPECT_FALSE(r.success);
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->code, Error::RekordboxParse);
  EXPECT_TRUE(log.contains("-[BRVRekordboxQueue processQueueAndSave:] failed to reload the rekordbox db: "));
  // The loaded state must not be written over a file that couldn't be read, even though the
  // database still holds a good copy.
  EXPECT_EQ(readFile(fx.file), "<DJ_PLAYLISTS><COLLECTION>");
}

TEST(RekordboxQueue, ProgressAndTimedBatches) {
  RekordboxFixture fx(rekordboxXml({rb(7, kSong.string())}), 200ms);
  std::vector<std::int64_t> stages;
  int notifications = 0;
  fx.queue->addProgressObserver([&](const char* name, const BRVExportProgress& p) {
    EXPECT_STREQ(name, "BRVRekordboxQueueProgressChangedNotification");
    EXPECT_EQ(p.count, 0u);
    EXPECT_EQ(p.total, 0u);
    ++notifications;
    // Several notifications may report the same stage, so repeats are folded and stages lists the
    // changes alone.
    if (stages.empty() || stages.back() != p.stage) stages.push_back(p.stage);
  });
  fx.queue->setCuePoints({{10, "A"}}, kSong.string(), true, false);
  // Observers see stage 1 while the request waits for the timer.
  ASSERT_TRUE(drainMain([&] { return !stages.empty() && stages.back() == 1 && fx.queue->timerArmed(); }));
  // Stage 1 covers the wait for the timer, and stage 0 is the idle state reached once the batch is
  // done.
  EXPECT_EQ(fx.queue->progress().stage, 1);
  // The timer applies the request without a save call.
  ASSERT_TRUE(drainMain([&] { return !stages.empty() && stages.back() == 0; }));
  EXPECT_EQ(fx.marksOf(kSong.string()).size(), 1u);
  EXPECT_FALSE(fx.queue->timerArmed());
  ASSERT_FALSE(stages.empty());
  EXPECT_EQ(stages.front(), 1);
  EXPECT_EQ(stages.back(), 0);
  // At least two, one for entering stage 1 and one for returning to 0. The exact number is left
  // open because a stage may be reported more than once.
  EXPECT_GE(notifications, 2);
}

TEST(RekordboxQueue, CancelDropsWaitingRequests) {
  RekordboxFixture fx(rekordboxXml({rb(7, kSong.string())}));
  const std::string before = readFile(fx.file);
  fx.queue->setCuePoints({{10, "A"}}, kSong.string(), true, false);
  fx.queue->cancel();
  fx.queue->waitUntilIdle();
  EXPECT_FALSE(fx.queue->timerArmed());
  // Saving after the cancel shows that the request is gone and not just postponed: the batch
  // succeeds, and the file keeps the same bytes.
  ASSERT_TRUE(fx.save().success);
  EXPECT_EQ(readFile(fx.file), before);
  ASSERT_TRUE(drainMain([&] { return fx.queue->progress().stage == 0; }));
}

// ---- whole-collection safety ----------------------------------------------------------------------

TEST(RekordboxQueue, UntouchedContentSurvivesAnExportOfAThousandsOfTracksCollection) {
  std::vector<RbTrack> tracks;
  for (int i = 1; i <= 4000; ++i) {
    RbTrack t = rb(i, "/Volumes/Ext/Müsik/" + std::to_string(i) + " – テスト.mp3");
    // Track 2000, the one exported below, is divisible by 4 and so has both marks. It isn't
    // divisible by 9 and has no tempo, so its new cue stays at exactly 30.
    if (i % 4 == 0) t.marks = {{"M", 0, 1.25, -1, true}, {"Loop", 4, 8, 1, true}};
    if (i % 9 == 0) t.tempos = {{0.02, 128}, {60.02, 126.5}};
    tracks.push_back(t);
  }
  RekordboxFixture fx(rekordboxXml(tracks));
  const std::string original = readFile(fx.file);
  const std::string target = "/Volumes/Ext/Müsik/2000 – テスト.mp3";
  fx.queue->setCuePoints({{30, "Drop"}}, target, true, false);
  ASSERT_TRUE(fx.save().success);
  const std::string written = readFile(fx.file);
  // Needs xmllint on the path. The single quotes keep the shell from splitting the file name.
  EXPECT_EQ(runCommand("xmllint --noout '" + fx.file.string() + "'"), 0);

  // Every TRACK but the exported one is the same element, attribute for attribute.
  const auto before = rawElements(original, "/DJ_PLAYLISTS/COLLECTION/TRACK", "TRACK");
  const auto after = rawElements(written, "/DJ_PLAYLISTS/COLLECTION/TRACK", "TRACK");
  // Stops the test if a track was lost or added, since the loop indexes both lists by the same
  // position.
  ASSERT_EQ(before.size(), after.size());
  int changed = 0;
  for (std::size_t i = 0; i < before.size(); ++i)
    if (before[i] != after[i]) {
      ++changed;
      // Ids start at 1 and positions at 0, so track 2000 sits at 1999.
      EXPECT_EQ(i, 1999u);
    }
  EXPECT_EQ(changed, 1);
  // So are the other playlists and the PRODUCT element.
  EXPECT_EQ(rawElements(original, "//NODE[@Name='Sets']", "NODE"), rawElements(written, "//NODE[@Name='Sets']", "NODE"));
  EXPECT_EQ(rawElements(original, "/DJ_PLAYLISTS/PRODUCT", "PRODUCT"), rawElements(written, "/DJ_PLAYLISTS/PRODUCT", "PRODUCT"));
  // The exported track kept its memory cue and loop (with colours) and got the hot cue.
  const auto marks = fx.marksOf(target);
  // "M" has Num -1 and stays with its colours. "Loop" has Num 1, which makes it a hot cue, so the
  // new hot list replaces it and "Drop" takes slot 0.
  EXPECT_EQ(marks, (std::vector<std::string>{"Name=M Start=1.25 Type=0 Num=-1 Red=40 Green=226 Blue=20",
                                             "Name=Drop Type=0 Start=30 Num=0"}));
}

// ---- split files ------------------------------------------------------------------------------------

TEST(RekordboxSplitFiles, Ranges) {
  struct Case {
    std::int32_t n;
    std::vector<std::int32_t> sizes;
  } cases[] = {{0, {}}, {1, {1}}, {5000, {5000}}, {5001, {2500, 2501}}, {10001, {3333, 3334, 3334}}};
  for (const auto& c : cases) {
    std::vector<std::int32_t> sizes;
    std::int32_t expectedBegin = 0;
    for (const auto& [b, e] : BRVRekordboxQueue::splitRanges(c.n)) {
      // Ranges are half-open, so each must begin where the one before ended; a gap or an overlap
      // fails here.
      EXPECT_EQ(b, expectedBegin);
      expectedBegin = e;
      sizes.push_back(e - b);
    }
    EXPECT_EQ(sizes, c.sizes) << c.n;
  }
  const auto big = BRVRekordboxQueue::splitRanges(600000);
  // 600000 tracks at 5000 each would need 120 files, but the number stops at 100, so each file
  // grows to 6000.
  ASSERT_EQ(big.size(), 100u);
  for (const auto& [b, e] : big) EXPECT_EQ(e - b, 6000);
  // No overflow far beyond: every track lands in exactly one of 100 files.
  const auto huge = BRVRekordboxQueue::splitRanges(30000000);
  // Multiplying 30000000 by a file number of up to 100 reaches 3000000000, beyond the 2147483647 a
  // 32-bit integer holds, so the boundaries need wider arithmetic.
  ASSERT_EQ(huge.size(), 100u);
  EXPECT_EQ(huge.back().second, 30000000);
  // The index counts from 0 and the file name from 1, padded to three digits.
  EXPECT_EQ(BRVRekordboxQueue::getPathForSplitXml(0, "/m/rekordbox.xml"), "/m/rekordbox_brvcues_001.xml");
  EXPECT_EQ(BRVRekordboxQueue::getPathForSplitXml(99, "/m/rekordbox.xml"), "/m/rekordbox_brvcues_100.xml");
}

TEST(RekordboxSplitFiles, WrittenForThePlaylistsTracksWithMarks) {
  std::vector<RbTrack> tracks;
  // One track over the limit of a single file, so the batch must produce exactly two.
  for (int i = 1; i <= 5001; ++i) tracks.push_back(rb(i, "/m/Tränen " + std::to_string(i) + ".mp3"));
  RekordboxFixture fx(rekordboxXml(tracks));
  // Leftovers of an earlier run with three files.
  writeFile(fx.dir / "rekordbox_brvcues_003.xml", "old");
  for (int i = 1; i <= 5001; ++i) fx.queue->setCuePoints({{1.0 + i, "c"}}, "/m/Tränen " + std::to_string(i) + ".mp3", true, false);
  ASSERT_TRUE(fx.save().success);
  const fs::path f1 = fx.dir / "rekordbox_brvcues_001.xml", f2 = fx.dir / "rekordbox_brvcues_002.xml";
  ASSERT_TRUE(fs::exists(f1));
  ASSERT_TRUE(fs::exists(f2));
  EXPECT_FALSE(fs::exists(fx.dir / "rekordbox_brvcues_003.xml"));
  EXPECT_EQ(runCommand("xmllint --noout '" + f1.string() + "' '" + f2.string() + "'"), 0);
  pugi::xml_document doc;
  // The default options drop the XML declaration. With parse_declaration it becomes the document's
  // first child, which the next line reads, while document_element still finds the root.
  ASSERT_TRUE(doc.load_file(f2.c_str(), pugi::parse_default | pugi::parse_declaration));
  EXPECT_STREQ(doc.first_child().attribute("standalone").value(), "yes");
  const pugi::xml_node root = doc.document_element();
  EXPECT_STREQ(root.attribute("Version").value(), "1.0.0");
  EXPECT_STREQ(root.child("COLLECTION").attribute("Entries").value(), "2501");
  const pugi::xml_node list = root.child("PLAYLISTS").child("NODE").child("NODE");
  EXPECT_STREQ(list.attribute("Name").value(), "BRV Cue Points");
  EXPECT_STREQ(list.attribute("Entries").value(), "2501");
  // Collection and playlist list the tracks in the same order.
  std::vector<std::string> ids, keys;
  for (const auto& t : root.child("COLLECTION").children("TRACK")) ids.push_back(t.attribute("TrackID").value());
  for (const auto& t : list.children("TRACK")) keys.push_back(t.attribute("Key").value());
  EXPECT_EQ(ids, keys);
  // The first file covers positions 0 to 2499, ids 1 to 2500, so the second begins with id 2501.
  // Its cue was queued at 1 + 2501 = 2502 seconds, as checked below.
  EXPECT_EQ(ids.front(), "2501");
  const pugi::xml_node first = root.child("COLLECTION").child("TRACK");
  EXPECT_STREQ(first.attribute("Location").value(), "file://localhost/m/Tr%C3%A4nen%202501.mp3");
  EXPECT_STREQ(first.child("POSITION_MARK").attribute("Start").value(), "2502");

  // The next batch with a single exported track leaves file 001 alone.
  RekordboxFixture small(rekordboxXml({rb(1, "/m/a.mp3"), rb(2, "/m/b.mp3")}));
  writeFile(small.dir / "rekordbox_brvcues_002.xml", "old");
  // The empty list leaves a placeholder mark on the track, and that is enough for it to be
  // included. The second track has no mark and stays out, so the single entry is id 1.
  small.queue->setCuePoints({}, "/m/a.mp3", true, false);  // the placeholder mark alone
  ASSERT_TRUE(small.save().success);
  EXPECT_TRUE(fs::exists(small.dir / "rekordbox_brvcues_001.xml"));
  EXPECT_FALSE(fs::exists(small.dir / "rekordbox_brvcues_002.xml"));
  // Loading into the same document discards its old tree, so the nodes taken from the second split
  // file above must not be used after this line.
  ASSERT_TRUE(doc.load_file((small.dir / "rekordbox_brvcues_001.xml").c_str()));
  const pugi::xml_node only = doc.document_element().child("COLLECTION").child("TRACK");
  EXPECT_STREQ(only.attribute("TrackID").value(), "1");
  EXPECT_STREQ(only.child("POSITION_MARK").attribute("Num").value(), "0");
}

// ---- links ------------------------------------------------------------------------------------------

TEST(RekordboxLinks, HotAndMemoryCuesOfAFile) {
  RekordboxFixture fx(rekordboxXml({rb(7, kSong.string(), {{"m", 0, 1, -1}, {"a", 0, 2, 0}, {"b", 0, 3, 3}})}));
  DJCollections c;
  c.rekordbox = [&]() -> BRVRekordboxDatabase& { return *fx.db; };
  // Slots 0 and 3 both count as hot; a gap in the numbering is no problem, and the returned cues
  // don't carry their slot.
  EXPECT_EQ(rekordboxCuePointsForFile(c, kSong.string(), true), (CuePoints{{2, "a"}, {3, "b"}}));
  EXPECT_EQ(rekordboxCuePointsForFile(c, kSong.string(), false), (CuePoints{{1, "m"}}));
  EXPECT_FALSE(rekordboxCuePointsForFile(c, "/elsewhere.mp3", true));
  // A track without marks is in the collection: an empty list, not none.
  RekordboxFixture bare(rekordboxXml({rb(8, kSong.string())}));
  // Points the same links at the second fixture's database. The lambda holds a reference, so bare
  // must outlive its use.
  c.rekordbox = [&]() -> BRVRekordboxDatabase& { return *bare.db; };
  EXPECT_EQ(rekordboxCuePointsForFile(c, kSong.string(), true), CuePoints{});
}

TEST(RekordboxLinks, TheSameListTwiceQueuesOnce) {
  RekordboxFixture fx(rekordboxXml({rb(7, kSong.string(), {{"a", 0, 2, 0}})}));
  DJCollections c;
  c.rekordbox = [&]() -> BRVRekordboxDatabase& { return *fx.db; };
  c.rekordboxQueue = [&]() -> BRVRekordboxQueue& { return *fx.queue; };
  DJCollectionLinks links(kSong.string(), c);
  EXPECT_TRUE(links.isInRekordboxDB());
  EXPECT_EQ(links.rekordboxHotCuePoints(), (CuePoints{{2, "a"}}));
  // The collection already has this very list, so progress has to be back at stage 0 without a
  // save call.
  links.setRekordboxHotCuePoints({{2, "a"}});  // what the collection already holds: nothing queued
  fx.queue->waitUntilIdle();
  ASSERT_TRUE(drainMain([&] { return fx.queue->progress().stage == 0; }));
  links.setRekordboxHotCuePoints({{5, "x"}});
  ASSERT_TRUE(fx.save().success);
  EXPECT_EQ(links.rekordboxHotCuePoints(), (CuePoints{{5, "x"}}));
  // After the track changes behind the links' back, the same list again is not queued again.
  fx.db->trackForSongFileAtURL(kSong.string())->removeAllCues(true, false);
  links.setRekordboxHotCuePoints({{5, "x"}});
  ASSERT_TRUE(fx.save().success);
  // Had the repeated list been queued, the save would have put the cue back. The empty result
  // shows that links compare with their last list, not with the track as it is now.
  EXPECT_TRUE(links.rekordboxHotCuePoints().empty());
  DJCollectionLinks stranger("/elsewhere.mp3", c);
  EXPECT_FALSE(stranger.isInRekordboxDB());
  // For an unknown file the links give an empty list, where rekordboxCuePointsForFile gives no
  // value; isInRekordboxDB tells the two cases apart.
  EXPECT_TRUE(stranger.rekordboxMemoryCuePoints().empty());
}
