/*
 * Checks how a tag object talks to the DJ collections, which it reaches through a links object
 * installed for the whole process. One test installs links with no collections behind them,
 * another a recording double that answers for one path and keeps what was queued. Both hold an
 * `Installed` guard, because the links are global state that would otherwise leak into later
 * tests. Reads are checked by the number of cues that come back, writes by the records left in the
 * double.
 */
#include <brvtag/TagID3.h>

#include "Fixtures.h"

#include <gtest/gtest.h>

using namespace fixtures;

namespace {

// A collection stand-in that records what the tag object asks for.
class RecordingLinks : public brvtag::DJCollectionLinks {
 public:
  // A path other than `known` gives nullopt, not an empty list.
  std::optional<BRVTagCuePointList> traktorCuePoints(const std::string& path) override {
    if (path != known) return std::nullopt;
    return BRVTagCuePointList{BRVTagCuePoint(1.0, "t")};
  }
  // Two hot cues against one memory cue: a caller that passes the wrong `hot` value shows up as a
  // wrong count.
  std::optional<BRVTagCuePointList> rekordboxCuePoints(const std::string& path, bool hot) override {
    if (path != known) return std::nullopt;
    return hot ? BRVTagCuePointList{BRVTagCuePoint(2.0, "h"), BRVTagCuePoint(3.0, "h2")}
               : BRVTagCuePointList{BRVTagCuePoint(4.0, "m")};
  }
  void queueTraktorCuePoints(const std::string& path, const BRVTagCuePointList& cues) override {
    traktorQueued.emplace_back(path, cues.size());
  }
  void queueRekordboxCuePoints(const std::string& path, const BRVTagCuePointList&, bool hot, bool memory) override {
    rekordboxQueued.push_back({path, hot, memory});
  }
  bool isTraktorDBAvailable() override { return true; }
  bool canExportToTraktor(BRVTagError* error) override {
    // The error pointer is optional. The code set here is what the test expects to get back
    // through `BRVTag::canExportToTraktor`.
    if (error) error->code = 1000;
    return false;
  }
  void reloadTraktorDB(brvtag::DJCompletion c) override { c(true, std::nullopt); }
  void saveTraktorDB(brvtag::DJCompletion c) override { c(true, std::nullopt); }
  void cancelSaveTraktorDB() override {}
  bool isRekordboxDBAvailable() override { return false; }
  bool canExportToRekordbox(BRVTagError*) override { return true; }
  void reloadRekordboxDB(brvtag::DJCompletion c) override { c(false, std::nullopt); }
  void saveRekordboxDB(brvtag::DJCompletion c) override { c(true, std::nullopt); }
  void cancelSaveRekordboxDB() override {}

  std::string known;
  std::vector<std::pair<std::string, std::size_t>> traktorQueued;
  struct Item {
    std::string path;
    bool hot, memory;
  };
  std::vector<Item> rekordboxQueued;
};

// Swaps the links for the life of the object.
struct Installed {
  // `before` is filled in the initialiser, ahead of the swap in the body. Read after the swap, it
  // would hold the new links and the destructor would restore nothing.
  explicit Installed(std::shared_ptr<brvtag::DJCollectionLinks> l) : before(brvtag::installedDJCollectionLinks()) {
    brvtag::setDJCollectionLinks(std::move(l));
  }
  ~Installed() { brvtag::setDJCollectionLinks(before); }
  std::shared_ptr<brvtag::DJCollectionLinks> before;
};

}  // namespace

TEST(DJLinks, WithoutCollectionsNothingIsFoundOrQueued) {
  Installed none(brvtag::makeNoDJCollectionLinks());
  ScratchDir dir;
  const std::string path = dir.file("a.mp3");
  writeFile(path, mp3Frames());
  auto tag = BRVTag::tagAtPath(path);
  EXPECT_TRUE(tag->traktorCuePoints().empty());
  EXPECT_TRUE(tag->rekordboxHotCuePoints().empty());
  EXPECT_FALSE(tag->isInTraktorDB());
  EXPECT_FALSE(tag->isInRekordboxDB());
  EXPECT_FALSE(BRVTag::isTraktorDBAvailable());
  EXPECT_TRUE(BRVTag::canExportToRekordbox(nullptr));
  bool called = false;
  // `called` turns true only if the block runs and reports failure. It is checked right after the
  // call, so the block must have run before the call returns.
  BRVTag::saveRekordboxDBWithCompletionBlock([&](bool ok, const auto&) { called = !ok; });
  EXPECT_TRUE(called);
}

TEST(DJLinks, TagReadsAndQueuesThroughTheInstalledCollections) {
  ScratchDir dir;
  const std::string path = dir.file("a.mp3");
  writeFile(path, mp3Frames());
  auto links = std::make_shared<RecordingLinks>();
  links->known = path;
  // The guard shares ownership with `links`, so the test can still inspect the recorded calls
  // while the double is installed.
  Installed installed(links);
  auto tag = BRVTag::tagAtPath(path);
  EXPECT_TRUE(tag->isInTraktorDB());
  EXPECT_EQ(tag->traktorCuePoints().size(), 1u);
  EXPECT_EQ(tag->rekordboxHotCuePoints().size(), 2u);
  EXPECT_EQ(tag->rekordboxMemoryCuePoints().size(), 1u);
  const BRVTagCuePointList cues{BRVTagCuePoint(5.0, "x")};
  tag->setTraktorCuePoints(cues);
  tag->setTraktorCuePoints(cues);  // the same list again queues nothing
  ASSERT_EQ(links->traktorQueued.size(), 1u);
  EXPECT_EQ(links->traktorQueued[0].first, path);
  tag->setRekordboxHotCuePoints(cues);
  tag->setRekordboxMemoryCuePoints(cues);
  // Hot and memory cues already equal this list after the two calls above, so the combined setter
  // has nothing new to queue: four calls leave two records.
  tag->setRekordboxHotAndMemoryCuePoints(cues);
  tag->setRekordboxHotAndMemoryCuePoints(cues);
  ASSERT_EQ(links->rekordboxQueued.size(), 2u);
  EXPECT_TRUE(links->rekordboxQueued[0].hot && !links->rekordboxQueued[0].memory);
  EXPECT_TRUE(!links->rekordboxQueued[1].hot && links->rekordboxQueued[1].memory);
  BRVTagError error;
  EXPECT_FALSE(BRVTag::canExportToTraktor(&error));
  EXPECT_EQ(error.code, 1000);
}

#ifdef BRVTAG_WITH_DJ
TEST(DJLinks, CollectionCodeIsInstalledWhenTheLibraryLoads) {
  EXPECT_TRUE(brvtag::installedDJCollectionLinks());
}
#endif
