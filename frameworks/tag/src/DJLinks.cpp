/*
 * Connects a tag's Traktor and rekordbox cue points to whichever collection links are installed,
 * or to an object that does nothing when there are none. The links are looked up anew on each
 * call, so a later installation takes effect from the next call on. The tag remembers the list it
 * last read or set for each kind of cue point, and the setters compare against that memory before
 * they queue anything. Setting only hands a list to the links; saving a collection is a separate
 * call.
 */
#include <brvtag/Tag.h>

namespace brvtag {
namespace {

// Answers for a system without the collection code: nothing is loaded, found or queued.
class NoCollections final : public DJCollectionLinks {
 public:
  // nullopt, not an empty list, makes isInTraktorDB() answer false.
  std::optional<BRVTagCuePointList> traktorCuePoints(const std::string&) override { return std::nullopt; }
  std::optional<BRVTagCuePointList> rekordboxCuePoints(const std::string&, bool) override { return std::nullopt; }
  void queueTraktorCuePoints(const std::string&, const BRVTagCuePointList&) override {}
  void queueRekordboxCuePoints(const std::string&, const BRVTagCuePointList&, bool, bool) override {}
  bool isTraktorDBAvailable() override { return false; }
  // Answers yes and leaves `error` untouched.
  bool canExportToTraktor(BRVTagError*) override { return true; }
  void reloadTraktorDB(DJCompletion c) override { finish(c); }
  void saveTraktorDB(DJCompletion c) override { finish(c); }
  void cancelSaveTraktorDB() override {}
  bool isRekordboxDBAvailable() override { return false; }
  bool canExportToRekordbox(BRVTagError*) override { return true; }
  void reloadRekordboxDB(DJCompletion c) override { finish(c); }
  void saveRekordboxDB(DJCompletion c) override { finish(c); }
  void cancelSaveRekordboxDB() override {}

 private:
  // Runs the completion before the reload or save call returns. It gets false without an error, so
  // a receiver must not expect an error with every false.
  static void finish(const DJCompletion& c) {
    if (c) c(false, std::nullopt);
  }
};

// The pointer lives inside a function because links may be installed by another source file's
// static initialiser, whose order against this file's is not fixed. The first call creates it,
// whoever makes it.
std::shared_ptr<DJCollectionLinks>& installed() {
  static std::shared_ptr<DJCollectionLinks> links;
  return links;
}

}  // namespace

// An empty pointer takes the links away again, and calls fall back to the answers of
// NoCollections.
void setDJCollectionLinks(std::shared_ptr<DJCollectionLinks> links) { installed() = std::move(links); }
// Unlike djCollectionLinks(), this can return an empty pointer.
std::shared_ptr<DJCollectionLinks> installedDJCollectionLinks() { return installed(); }
std::shared_ptr<DJCollectionLinks> makeNoDJCollectionLinks() { return std::make_shared<NoCollections>(); }

// The reference does not share ownership: it holds only while the same links stay installed, so
// use it at once and do not store it.
DJCollectionLinks& djCollectionLinks() {
  static NoCollections none;
  auto& links = installed();
  return links ? *links : none;
}

}  // namespace brvtag

using brvtag::djCollectionLinks;

// Asks the links every time, never the remembered list. A track that is not found is remembered as
// an empty list, so setting an empty list afterwards queues nothing.
BRVTagCuePointList BRVTag::traktorCuePoints() {
  traktorCuePoints_ = djCollectionLinks().traktorCuePoints(path_).value_or(BRVTagCuePointList{});
  return *traktorCuePoints_;
}

// With nothing read or set before, even an empty list is queued, since there is nothing to compare
// it with.
void BRVTag::setTraktorCuePoints(const BRVTagCuePointList& cuePoints) {
  // The same list again queues nothing.
  if (traktorCuePoints_ && *traktorCuePoints_ == cuePoints) return;
  traktorCuePoints_ = cuePoints;
  djCollectionLinks().queueTraktorCuePoints(path_, cuePoints);
}

BRVTagCuePointList BRVTag::rekordboxHotCuePoints() {
  rekordboxHotCuePoints_ = djCollectionLinks().rekordboxCuePoints(path_, true).value_or(BRVTagCuePointList{});
  return *rekordboxHotCuePoints_;
}

void BRVTag::setRekordboxHotCuePoints(const BRVTagCuePointList& cuePoints) {
  if (rekordboxHotCuePoints_ && *rekordboxHotCuePoints_ == cuePoints) return;
  rekordboxHotCuePoints_ = cuePoints;
  // The flags are hot cues, then memory cues; the memory list stays as it was.
  djCollectionLinks().queueRekordboxCuePoints(path_, cuePoints, true, false);
}

BRVTagCuePointList BRVTag::rekordboxMemoryCuePoints() {
  rekordboxMemoryCuePoints_ = djCollectionLinks().rekordboxCuePoints(path_, false).value_or(BRVTagCuePointList{});
  return *rekordboxMemoryCuePoints_;
}

void BRVTag::setRekordboxMemoryCuePoints(const BRVTagCuePointList& cuePoints) {
  if (rekordboxMemoryCuePoints_ && *rekordboxMemoryCuePoints_ == cuePoints) return;
  rekordboxMemoryCuePoints_ = cuePoints;
  djCollectionLinks().queueRekordboxCuePoints(path_, cuePoints, false, true);
}

// Skipped only when both remembered lists match. If just one differs, the list is queued for both
// kinds in a single call.
void BRVTag::setRekordboxHotAndMemoryCuePoints(const BRVTagCuePointList& cuePoints) {
  if (rekordboxHotCuePoints_ && rekordboxMemoryCuePoints_ && *rekordboxHotCuePoints_ == cuePoints &&
      *rekordboxMemoryCuePoints_ == cuePoints)
    return;
  rekordboxHotCuePoints_ = cuePoints;
  rekordboxMemoryCuePoints_ = cuePoints;
  djCollectionLinks().queueRekordboxCuePoints(path_, cuePoints, true, true);
}

// A track that is in the collection but has no cue points counts as present: its list is empty,
// but it has a value.
bool BRVTag::isInTraktorDB() { return djCollectionLinks().traktorCuePoints(path_).has_value(); }
// Asking for the hot cues is enough, as the result is tested for being there and not for what it
// holds.
bool BRVTag::isInRekordboxDB() { return djCollectionLinks().rekordboxCuePoints(path_, true).has_value(); }
bool BRVTag::isTraktorDBAvailable() { return djCollectionLinks().isTraktorDBAvailable(); }
bool BRVTag::canExportToTraktor(BRVTagError* error) { return djCollectionLinks().canExportToTraktor(error); }
void BRVTag::reloadTraktorDBWithCompletionBlock(brvtag::DJCompletion c) { djCollectionLinks().reloadTraktorDB(std::move(c)); }
void BRVTag::saveTraktorDBWithCompletionBlock(brvtag::DJCompletion c) { djCollectionLinks().saveTraktorDB(std::move(c)); }
void BRVTag::cancelSaveTraktorDB() { djCollectionLinks().cancelSaveTraktorDB(); }
bool BRVTag::isRekordboxDBAvailable() { return djCollectionLinks().isRekordboxDBAvailable(); }
bool BRVTag::canExportToRekordbox(BRVTagError* error) { return djCollectionLinks().canExportToRekordbox(error); }
void BRVTag::reloadRekordboxDBWithCompletionBlock(brvtag::DJCompletion c) {
  djCollectionLinks().reloadRekordboxDB(std::move(c));
}
void BRVTag::saveRekordboxDBWithCompletionBlock(brvtag::DJCompletion c) { djCollectionLinks().saveRekordboxDB(std::move(c)); }
void BRVTag::cancelSaveRekordboxDB() { djCollectionLinks().cancelSaveRekordboxDB(); }
