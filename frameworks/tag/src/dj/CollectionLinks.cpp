/*
 * Reads a song file's cue points from the Traktor and rekordbox databases and sends changed ones
 * to the matching queue. Reading looks the track up by path under the database's mutex and copies
 * its cues into a plain list. The per-file object remembers the list it last read or set, and its
 * setters use that memory to drop a change that alters nothing. The remaining calls pass straight
 * through to a database or a queue.
 */
#include <brvtag/dj/CollectionLinks.h>

namespace brvtag::dj {

DJCollections DJCollections::shared() {
  // The collections are held as functions, so building this value opens no database; each one is
  // fetched when it is first asked for.
  return DJCollections{
      []() -> BRVTraktorDatabase& { return BRVTraktorDatabase::sharedDatabase(); },
      []() -> BRVTraktorQueue& { return BRVTraktorQueue::sharedQueue(); },
      []() -> BRVRekordboxDatabase& { return BRVRekordboxDatabase::sharedDatabase(); },
      []() -> BRVRekordboxQueue& { return BRVRekordboxQueue::sharedQueue(); },
  };
}

std::optional<CuePoints> traktorCuePointsForFile(const DJCollections& collections, const std::string& path) {
  auto& db = collections.traktor();
  std::lock_guard lock(db.mutex());  // an export batch may be changing the track
  const auto track = db.trackForSongFileAtURL(path);
  // No value means the database has no such track, while an empty list means the track is there
  // without matching cues. DJCollectionLinks folds the two together, but other callers can tell
  // them apart.
  if (!track) return std::nullopt;
  CuePoints points;
  for (const auto& cue : track->internalCues())
    if (cue.type() != 4) points.push_back(CuePoint{cue.startTime(), cue.name()});
  return points;
}

std::optional<CuePoints> rekordboxCuePointsForFile(const DJCollections& collections, const std::string& path,
                                                   bool hotCues) {
  auto& db = collections.rekordbox();
  std::lock_guard lock(db.mutex());
  const auto track = db.trackForSongFileAtURL(path);
  if (!track) return std::nullopt;
  CuePoints points;
  // A num of -1 marks a cue that is not a hot cue. A cue with num 0 is therefore taken when
  // hotCues is true, and one with num -1 when it is false.
  for (const auto& cue : track->cues())
    if ((cue.num() != -1) == hotCues) points.push_back(CuePoint{cue.start(), cue.name()});
  return points;
}

DJCollectionLinks::DJCollectionLinks(std::string path, DJCollections collections)
    : path_(std::move(path)), collections_(std::move(collections)) {}

CuePoints DJCollectionLinks::traktorCuePoints() {
  // Each call asks the database again and replaces the remembered list, so the setter compares
  // with the latest read or set, whichever came last.
  traktorCuePoints_ = traktorCuePointsForFile(collections_, path_).value_or(CuePoints{});
  return *traktorCuePoints_;
}

void DJCollectionLinks::setTraktorCuePoints(const CuePoints& cuePoints) {
  // An unset optional means nothing was read or set yet. The first set on a new object is
  // therefore queued even when the list is empty.
  if (traktorCuePoints_ && *traktorCuePoints_ == cuePoints) return;
  traktorCuePoints_ = cuePoints;
  collections_.traktorQueue().setCuePoints(cuePoints, path_);
}

CuePoints DJCollectionLinks::rekordboxHotCuePoints() {
  rekordboxHotCuePoints_ = rekordboxCuePointsForFile(collections_, path_, true).value_or(CuePoints{});
  return *rekordboxHotCuePoints_;
}

CuePoints DJCollectionLinks::rekordboxMemoryCuePoints() {
  rekordboxMemoryCuePoints_ = rekordboxCuePointsForFile(collections_, path_, false).value_or(CuePoints{});
  return *rekordboxMemoryCuePoints_;
}

void DJCollectionLinks::setRekordboxHotCuePoints(const CuePoints& cuePoints) {
  if (rekordboxHotCuePoints_ && *rekordboxHotCuePoints_ == cuePoints) return;
  rekordboxHotCuePoints_ = cuePoints;
  // The two flags select hot cues and memory cues, in that order; here the memory cues are left
  // out.
  collections_.rekordboxQueue().setCuePoints(cuePoints, path_, true, false);
}

void DJCollectionLinks::setRekordboxMemoryCuePoints(const CuePoints& cuePoints) {
  if (rekordboxMemoryCuePoints_ && *rekordboxMemoryCuePoints_ == cuePoints) return;
  rekordboxMemoryCuePoints_ = cuePoints;
  collections_.rekordboxQueue().setCuePoints(cuePoints, path_, false, true);
}

void DJCollectionLinks::setRekordboxHotAndMemoryCuePoints(const CuePoints& cuePoints) {
  // Both remembered lists must match before the call is dropped. If just the memory cues differ,
  // the list is still queued for both kinds.
  if (rekordboxHotCuePoints_ && rekordboxMemoryCuePoints_ && *rekordboxHotCuePoints_ == cuePoints &&
      *rekordboxMemoryCuePoints_ == cuePoints)
    return;
  rekordboxHotCuePoints_ = cuePoints;
  rekordboxMemoryCuePoints_ = cuePoints;
  collections_.rekordboxQueue().setCuePoints(cuePoints, path_, true, true);
}

bool DJCollectionLinks::isInTraktorDB() { return collections_.traktor().trackForSongFileAtURL(path_) != nullptr; }

bool DJCollectionLinks::isInRekordboxDB() { return collections_.rekordbox().trackForSongFileAtURL(path_) != nullptr; }

bool DJCollectionLinks::isTraktorDBAvailable(const DJCollections& c) { return c.traktor().isTraktorDBLoaded(); }

// The test is a static member of the database class, so it needs no DJCollections and opens no
// database through one.
bool DJCollectionLinks::canExportToTraktor(Error* error) { return BRVTraktorDatabase::canExportToTraktor(error); }

void DJCollectionLinks::reloadTraktorDBWithCompletionBlock(ExportCompletion completion, const DJCollections& c) {
  c.traktorQueue().reload(std::move(completion));
}

void DJCollectionLinks::saveTraktorDBWithCompletionBlock(ExportCompletion completion, const DJCollections& c) {
  c.traktorQueue().save(std::move(completion));
}

void DJCollectionLinks::cancelSaveTraktorDB(const DJCollections& c) { c.traktorQueue().cancel(); }

bool DJCollectionLinks::isRekordboxDBAvailable(const DJCollections& c) { return c.rekordbox().isRekordboxDBLoaded(); }

bool DJCollectionLinks::canExportToRekordbox(Error* error) { return BRVRekordboxDatabase::canExportToRekordbox(error); }

void DJCollectionLinks::reloadRekordboxDBWithCompletionBlock(ExportCompletion completion, const DJCollections& c) {
  c.rekordboxQueue().reload(std::move(completion));
}

void DJCollectionLinks::saveRekordboxDBWithCompletionBlock(ExportCompletion completion, const DJCollections& c) {
  c.rekordboxQueue().save(std::move(completion));
}

void DJCollectionLinks::cancelSaveRekordboxDB(const DJCollections& c) { c.rekordboxQueue().cancel(); }

}  // namespace brvtag::dj
