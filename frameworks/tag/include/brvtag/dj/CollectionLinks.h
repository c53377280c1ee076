#pragma once

#include <brvtag/dj/DJTypes.h>
#include <brvtag/dj/ExportQueues.h>

#include <functional>
#include <optional>
#include <string>

// What the tag object's DJ links (brvtag/DJLinks.h) reach in the collections: the cue points a
// collection holds for an audio file, export requests, and the collections' availability.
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

// The links of one tag object's file, in the tag object's own terms: the getters read the
// collection (an empty list when it has no track for the file), the setters queue an export
// unless the list equals the one last read or given, and the class functions answer for the
// collections as a whole.
class VL_EXPORT DJCollectionLinks {
 public:
  explicit DJCollectionLinks(std::string path, DJCollections collections = DJCollections::shared());

  CuePoints traktorCuePoints();
  void setTraktorCuePoints(const CuePoints& cuePoints);
  CuePoints rekordboxHotCuePoints();
  void setRekordboxHotCuePoints(const CuePoints& cuePoints);
  CuePoints rekordboxMemoryCuePoints();
  void setRekordboxMemoryCuePoints(const CuePoints& cuePoints);
  void setRekordboxHotAndMemoryCuePoints(const CuePoints& cuePoints);

  bool isInTraktorDB();
  bool isInRekordboxDB();

  static bool isTraktorDBAvailable(const DJCollections& c = DJCollections::shared());
  static bool canExportToTraktor(Error* error);
  static void reloadTraktorDBWithCompletionBlock(ExportCompletion completion, const DJCollections& c = DJCollections::shared());
  static void saveTraktorDBWithCompletionBlock(ExportCompletion completion, const DJCollections& c = DJCollections::shared());
  static void cancelSaveTraktorDB(const DJCollections& c = DJCollections::shared());
  static bool isRekordboxDBAvailable(const DJCollections& c = DJCollections::shared());
  static bool canExportToRekordbox(Error* error);
  static void reloadRekordboxDBWithCompletionBlock(ExportCompletion completion, const DJCollections& c = DJCollections::shared());
  static void saveRekordboxDBWithCompletionBlock(ExportCompletion completion, const DJCollections& c = DJCollections::shared());
  static void cancelSaveRekordboxDB(const DJCollections& c = DJCollections::shared());

 private:
  std::string path_;
  DJCollections collections_;
  std::optional<CuePoints> traktorCuePoints_;
  std::optional<CuePoints> rekordboxHotCuePoints_;
  std::optional<CuePoints> rekordboxMemoryCuePoints_;
};

}  // namespace brvtag::dj
