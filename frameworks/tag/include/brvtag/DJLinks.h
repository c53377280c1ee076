#pragma once

#include <brvtag/CuePoint.h>
#include <brvtag/Error.h>
#include <vlplatform/Export.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

// The tag object's links to the DJ-library collections (rekordbox, Traktor). The tag library
// reaches them only through this interface; the collection code installs its implementation
// once (for example from a static initialiser in the same library). Until then a no-op
// implementation answers: no collection is loaded, no track is found, nothing is queued.
//
// All paths are absolute file-system paths of audio files. Each call comes from the thread
// that uses the tag object; implementations do their own queueing.
namespace brvtag {

using DJCompletion = std::function<void(bool success, const std::optional<BRVTagError>& error)>;

class VL_EXPORT DJCollectionLinks {
 public:
  virtual ~DJCollectionLinks() = default;

  // Cue points the collection holds for the file; nullopt when the collection has no such track.
  // Traktor: the track's cues whose type is not 4 (grid markers), as (start time, name).
  virtual std::optional<BRVTagCuePointList> traktorCuePoints(const std::string& path) = 0;
  // rekordbox: hot cues are the cue points whose number is not -1, memory cues those with -1.
  virtual std::optional<BRVTagCuePointList> rekordboxCuePoints(const std::string& path, bool hotCues) = 0;

  // Queue cue points for export (the collection's export queue replaces an earlier item for
  // the same path).
  virtual void queueTraktorCuePoints(const std::string& path, const BRVTagCuePointList& cues) = 0;
  virtual void queueRekordboxCuePoints(const std::string& path, const BRVTagCuePointList& cues, bool hotCues,
                                       bool memoryCues) = 0;

  virtual bool isTraktorDBAvailable() = 0;
  virtual bool canExportToTraktor(BRVTagError* error) = 0;
  virtual void reloadTraktorDB(DJCompletion completion) = 0;
  virtual void saveTraktorDB(DJCompletion completion) = 0;
  virtual void cancelSaveTraktorDB() = 0;

  virtual bool isRekordboxDBAvailable() = 0;
  virtual bool canExportToRekordbox(BRVTagError* error) = 0;
  virtual void reloadRekordboxDB(DJCompletion completion) = 0;
  virtual void saveRekordboxDB(DJCompletion completion) = 0;
  virtual void cancelSaveRekordboxDB() = 0;
};

// Installs the implementation (nullptr restores the no-op one). Not synchronised: install once
// at start-up, before tag objects use it.
VL_EXPORT void setDJCollectionLinks(std::shared_ptr<DJCollectionLinks> links);
// The installed implementation, or the no-op one.
VL_EXPORT DJCollectionLinks& djCollectionLinks();
// What is installed (nullptr when nothing is), and a fresh no-op implementation; for tests that
// swap the links for a while.
VL_EXPORT std::shared_ptr<DJCollectionLinks> installedDJCollectionLinks();
VL_EXPORT std::shared_ptr<DJCollectionLinks> makeNoDJCollectionLinks();

}  // namespace brvtag
