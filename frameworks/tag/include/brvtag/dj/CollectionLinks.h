#pragma once

#include <brvtag/dj/DJTypes.h>
#include <brvtag/dj/ExportQueues.h>

#include <functional>
#include <optional>
#include <string>

// The tag object's links to the DJ-library collections: the cue points the Traktor and rekordbox
// collections hold for the tag's file, the queuing of new cue points for export, and whether a
// collection is available. A tag object owns one `TagCollectionLinks` for its file; the class
// functions stand for the tag class's own.
namespace brvtag::dj {

// The collections and queues the links talk to: the shared ones unless a caller (a test) hands
// its own.
struct VL_EXPORT DJCollections {
  std::function<BRVTraktorDatabase&()> traktor;
  std::function<BRVTraktorQueue&()> traktorQueue;
  std::function<BRVRekordboxDatabase&()> rekordbox;
  std::function<BRVRekordboxQueue&()> rekordboxQueue;

  static DJCollections shared();
};

class VL_EXPORT TagCollectionLinks {
 public:
  explicit TagCollectionLinks(std::string path, DJCollections collections = DJCollections::shared());

  // Traktor: every cue except grid markers, as (start time, name).
  CuePoints traktorCuePoints();
  void setTraktorCuePoints(const CuePoints& cuePoints);
  // rekordbox: hot cues are the marks numbered other than -1, memory cues those numbered -1.
  CuePoints rekordboxHotCuePoints();
  void setRekordboxHotCuePoints(const CuePoints& cuePoints);
  CuePoints rekordboxMemoryCuePoints();
  void setRekordboxMemoryCuePoints(const CuePoints& cuePoints);
  void setRekordboxHotAndMemoryCuePoints(const CuePoints& cuePoints);

  bool isInTraktorDB();
  bool isInRekordboxDB();

  // Class-side operations.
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
