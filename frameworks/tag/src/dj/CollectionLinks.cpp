#include <brvtag/dj/CollectionLinks.h>

namespace brvtag::dj {

DJCollections DJCollections::shared() {
  return DJCollections{
      [] () -> BRVTraktorDatabase& { return BRVTraktorDatabase::sharedDatabase(); },
      [] () -> BRVTraktorQueue& { return BRVTraktorQueue::sharedQueue(); },
      [] () -> BRVRekordboxDatabase& { return BRVRekordboxDatabase::sharedDatabase(); },
      [] () -> BRVRekordboxQueue& { return BRVRekordboxQueue::sharedQueue(); },
  };
}

TagCollectionLinks::TagCollectionLinks(std::string path, DJCollections collections)
    : path_(std::move(path)), collections_(std::move(collections)) {}

CuePoints TagCollectionLinks::traktorCuePoints() {
  CuePoints points;
  auto& db = collections_.traktor();
  std::lock_guard lock(db.mutex());  // a batch may be changing the track
  if (const auto track = db.trackForSongFileAtURL(path_))
    for (const auto& cue : track->internalCues())
      if (cue.type() != 4) points.push_back(CuePoint{cue.startTime(), cue.name()});
  traktorCuePoints_ = points;
  return points;
}

void TagCollectionLinks::setTraktorCuePoints(const CuePoints& cuePoints) {
  if (traktorCuePoints_ && *traktorCuePoints_ == cuePoints) return;
  traktorCuePoints_ = cuePoints;
  collections_.traktorQueue().setCuePoints(cuePoints, path_);
}

namespace {

CuePoints rekordboxCues(BRVRekordboxDatabase& db, const std::string& path, bool memory) {
  CuePoints points;
  std::lock_guard lock(db.mutex());
  if (const auto track = db.trackForSongFileAtURL(path))
    for (const auto& cue : track->cues())
      if ((cue.num() == -1) == memory) points.push_back(CuePoint{cue.start(), cue.name()});
  return points;
}

}  // namespace

CuePoints TagCollectionLinks::rekordboxHotCuePoints() {
  rekordboxHotCuePoints_ = rekordboxCues(collections_.rekordbox(), path_, false);
  return *rekordboxHotCuePoints_;
}

CuePoints TagCollectionLinks::rekordboxMemoryCuePoints() {
  rekordboxMemoryCuePoints_ = rekordboxCues(collections_.rekordbox(), path_, true);
  return *rekordboxMemoryCuePoints_;
}

void TagCollectionLinks::setRekordboxHotCuePoints(const CuePoints& cuePoints) {
  if (rekordboxHotCuePoints_ && *rekordboxHotCuePoints_ == cuePoints) return;
  rekordboxHotCuePoints_ = cuePoints;
  collections_.rekordboxQueue().setCuePoints(cuePoints, path_, true, false);
}

void TagCollectionLinks::setRekordboxMemoryCuePoints(const CuePoints& cuePoints) {
  if (rekordboxMemoryCuePoints_ && *rekordboxMemoryCuePoints_ == cuePoints) return;
  rekordboxMemoryCuePoints_ = cuePoints;
  collections_.rekordboxQueue().setCuePoints(cuePoints, path_, false, true);
}

void TagCollectionLinks::setRekordboxHotAndMemoryCuePoints(const CuePoints& cuePoints) {
  if (rekordboxHotCuePoints_ && rekordboxMemoryCuePoints_ && *rekordboxHotCuePoints_ == cuePoints &&
      *rekordboxMemoryCuePoints_ == cuePoints)
    return;
  rekordboxHotCuePoints_ = cuePoints;
  rekordboxMemoryCuePoints_ = cuePoints;
  collections_.rekordboxQueue().setCuePoints(cuePoints, path_, true, true);
}

bool TagCollectionLinks::isInTraktorDB() { return collections_.traktor().trackForSongFileAtURL(path_) != nullptr; }

bool TagCollectionLinks::isInRekordboxDB() { return collections_.rekordbox().trackForSongFileAtURL(path_) != nullptr; }

bool TagCollectionLinks::isTraktorDBAvailable(const DJCollections& c) { return c.traktor().isTraktorDBLoaded(); }

bool TagCollectionLinks::canExportToTraktor(Error* error) { return BRVTraktorDatabase::canExportToTraktor(error); }

void TagCollectionLinks::reloadTraktorDBWithCompletionBlock(ExportCompletion completion, const DJCollections& c) {
  c.traktorQueue().reload(std::move(completion));
}

void TagCollectionLinks::saveTraktorDBWithCompletionBlock(ExportCompletion completion, const DJCollections& c) {
  c.traktorQueue().save(std::move(completion));
}

void TagCollectionLinks::cancelSaveTraktorDB(const DJCollections& c) { c.traktorQueue().cancel(); }

bool TagCollectionLinks::isRekordboxDBAvailable(const DJCollections& c) { return c.rekordbox().isRekordboxDBLoaded(); }

bool TagCollectionLinks::canExportToRekordbox(Error* error) { return BRVRekordboxDatabase::canExportToRekordbox(error); }

void TagCollectionLinks::reloadRekordboxDBWithCompletionBlock(ExportCompletion completion, const DJCollections& c) {
  c.rekordboxQueue().reload(std::move(completion));
}

void TagCollectionLinks::saveRekordboxDBWithCompletionBlock(ExportCompletion completion, const DJCollections& c) {
  c.rekordboxQueue().save(std::move(completion));
}

void TagCollectionLinks::cancelSaveRekordboxDB(const DJCollections& c) { c.rekordboxQueue().cancel(); }

}  // namespace brvtag::dj
