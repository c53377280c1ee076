#include <brvtag/dj/CollectionLinks.h>

namespace brvtag::dj {

DJCollections DJCollections::shared() {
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
  for (const auto& cue : track->cues())
    if ((cue.num() != -1) == hotCues) points.push_back(CuePoint{cue.start(), cue.name()});
  return points;
}

}  // namespace brvtag::dj
