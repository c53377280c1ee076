#pragma once

#include <brvtag/dj/DJTypes.h>
#include <brvtag/dj/ExportQueues.h>

#include <functional>
#include <optional>
#include <string>

// What the tag object's DJ links (brvtag/DJLinks.h) read from the collections: the cue points a
// collection holds for an audio file. Requests for export go straight to the queues.
namespace brvtag::dj {

// The collections and queues to use: the shared ones unless a caller (a test) hands its own.
struct VL_EXPORT DJCollections {
  std::function<BRVTraktorDatabase&()> traktor;
  std::function<BRVTraktorQueue&()> traktorQueue;
  std::function<BRVRekordboxDatabase&()> rekordbox;
  std::function<BRVRekordboxQueue&()> rekordboxQueue;

  static DJCollections shared();
};

// Traktor: every cue of the file's track except grid markers, as (start time, name); none when
// the collection has no track for the file.
VL_EXPORT std::optional<CuePoints> traktorCuePointsForFile(const DJCollections& collections, const std::string& path);
// rekordbox: the hot cues (numbers other than -1) or the memory cues (-1) of the file's track.
VL_EXPORT std::optional<CuePoints> rekordboxCuePointsForFile(const DJCollections& collections, const std::string& path,
                                                           bool hotCues);

}  // namespace brvtag::dj
