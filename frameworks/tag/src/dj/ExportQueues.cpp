// The rekordbox and Traktor cue-point export queues and the rekordbox split cue-point files.
#include <brvtag/dj/ExportQueues.h>

#include "DJSupport.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <set>

namespace brvtag::dj {

namespace fs = std::filesystem;
using vl::dispatch::mainQueue;

// Gathers cue points per audio file path and writes them in batches into a rekordbox or Traktor
// collection. Requests become tasks of one serial processing queue, which owns the waiting items,
// the timer and the unsaved-changes flag, so these need no lock. A first request arms a timer; its
// firing, or an explicit save, runs the subclass's processQueueAndSave, which reloads a changed
// collection, merges the cues, saves and leaves through finish. Progress and completions travel
// back as blocks on the main queue. For rekordbox a batch also rebuilds small side files from the
// cue-point playlist.
const char* const BRVRekordboxQueueProgressChangedNotification = "BRVRekordboxQueueProgressChangedNotification";
const char* const BRVTraktorQueueProgressChangedNotification = "BRVTraktorQueueProgressChangedNotification";

namespace {

// The collections report "no error" as a record with code 0.
std::optional<Error> errorIfSet(const Error& error) {
  return error.code != 0 ? std::optional<Error>(error) : std::nullopt;
}

}  // namespace

// ---- BRVExportQueue --------------------------------------------------------------------------------

// State of the main-thread side. Blocks on the main queue hold it weakly, so a queue object may
// go away while some of them still wait.
struct BRVExportQueue::MainSide {
  const char* notificationName;
  mutable std::mutex mutex;  // guards `progress` for readers off the main thread
  BRVExportProgress progress;
  // Touched only in main-queue blocks, so unlike `progress` it has no lock.
  bool notificationPending = false;
  int nextToken = 1;
  std::map<int, ProgressObserver> observers;

  // `self` is the shared pointer to this same object; it is passed in so that the delivery block
  // can hold it weakly. An unchanged progress posts nothing.
  void setProgress(const BRVExportProgress& p, const std::shared_ptr<MainSide>& self) {
    {
      std::lock_guard lock(mutex);
      if (progress == p) return;
      progress = p;
    }
    notifyProgress(self);
  }
  // Posts the notification once for changes that follow each other before it is delivered.
  void notifyProgress(const std::shared_ptr<MainSide>& self) {
    if (notificationPending) return;
    notificationPending = true;
    std::weak_ptr<MainSide> weak = self;
    // Sends the progress current at delivery, not the one that triggered it: if stages 2, 3 and 4
    // are set before this block runs, observers get one call with 4.
    mainQueue().async([weak] {
      auto side = weak.lock();
      if (!side) return;
      side->notificationPending = false;
      BRVExportProgress p;
      {
        // The lock covers the copy only. An observer that calls progress() takes the same
        // non-recursive mutex and would deadlock if it were still held.
        std::lock_guard lock(side->mutex);
        p = side->progress;
      }
      // The round runs over a copy, so an observer removed by another one during the round still
      // gets this call.
      const auto observers = side->observers;  // an observer may remove itself
      for (const auto& [token, observer] : observers) observer(side->notificationName, p);
    });
  }
};

BRVExportQueue::BRVExportQueue(std::string label, const char* notificationName, std::chrono::milliseconds processDelay)
    : main_(std::make_shared<MainSide>()),
      processDelay_(processDelay),
      processingQueue_(std::make_unique<vl::dispatch::SerialQueue>(std::move(label))) {
  main_->notificationName = notificationName;
}

// Second stop, for the base's own sake: the subclasses have already stopped the queue in their
// destructors, and the reset then finds nothing to join.
BRVExportQueue::~BRVExportQueue() { stopProcessing(); }

void BRVExportQueue::stopProcessing() {
  // The timer is cancelled before the queue drains, so no new batch starts from it. unique_ptr
  // clears itself before it destroys the queue, so startTimerIfNeeded, when called by a draining
  // task, finds no queue and arms nothing.
  if (processTimer_) processTimer_->cancel();
  processingQueue_.reset();  // runs what is queued, drops the timer, joins
}

// After stopProcessing there is no queue: the block is dropped without running, with a log line
// first and then an abort where asserts are enabled.
void BRVExportQueue::async(vl::dispatch::Block block) {
  if (!processingQueue_) {
    logLine("No processing queue");
    assert(false && "No processing queue");
    return;
  }
  processingQueue_->async(std::move(block));
}

void BRVExportQueue::waitUntilIdle() {
  // An empty task on a serial queue returns once everything queued before it has run. Requests
  // still waiting for the timer stay unwritten, and completions may still be pending on the main
  // queue.
  if (processingQueue_) processingQueue_->sync([] {});
}

BRVExportProgress BRVExportQueue::progress() const {
  std::lock_guard lock(main_->mutex);
  return main_->progress;
}

int BRVExportQueue::addProgressObserver(ProgressObserver observer) {
  // Tokens start at 1, so 0 can serve callers as "no observer". The observer map has no lock and
  // is read by main-queue blocks, so adding and removing belong on the main thread.
  const int token = main_->nextToken++;
  main_->observers[token] = std::move(observer);
  return token;
}

void BRVExportQueue::removeProgressObserver(int token) { main_->observers.erase(token); }

void BRVExportQueue::updateProgress() {
  BRVExportProgress p;
  const std::int64_t stage = exportStage_.load();
  // A running stage wins; otherwise 1 means items are waiting and 0 means idle. Two waiting items
  // at stage 0 show as 1, and the same items during stage 3 show as 3. The item count is read
  // without a lock, so this must run on the processing queue.
  p.stage = stage != 0 ? stage : (itemCount() > 0 ? 1 : 0);
  std::weak_ptr<MainSide> weak = main_;
  mainQueue().async([weak, p] {
    if (auto side = weak.lock()) side->setProgress(p, side);
  });
}

void BRVExportQueue::setExportStage(std::int64_t stage) {
  // Setting the same stage again reports nothing. Code that empties the item queue therefore calls
  // updateProgress itself, because finish may find the stage already 0.
  if (exportStage_.exchange(stage) == stage) return;
  updateProgress();
}

void BRVExportQueue::startTimerIfNeeded() {
  // An armed timer is left alone, so the delay counts from the first waiting request: with a delay
  // of 5 s, requests at 0 s and 3 s are both written at 5 s.
  if (processTimer_ || itemCount() == 0 || !processingQueue_) return;
  // The timer fires as a task of the processing queue, so its firing is ordered with requests,
  // batches and cancels.
  processTimer_ = processingQueue_->after(processDelay_, [this] { processTimerFired(); });
  timerArmed_ = true;
}

void BRVExportQueue::processTimerFired() {
  // Cleared before the batch runs, because finish can only arm a retry when processTimer_ is
  // empty.
  processTimer_.reset();
  timerArmed_ = false;
  batchFromTimer_ = true;
  processQueueAndSave({});
}

// Each path through a batch or reload must end here exactly once: it resets the stage, decides on
// a retry and hands over the completion. Only timer batches retry by themselves; an explicit save
// reports its failure to its caller instead.
void BRVExportQueue::finish(ExportCompletion completion, bool success, std::optional<Error> error) {
  setExportStage(0);
  // A failed timer batch retries after the same delay while requests wait.
  const bool retry = batchFromTimer_ && (!success || error);
  batchFromTimer_ = false;
  if (retry) startTimerIfNeeded();
  // Posted rather than called, because a batch reaches this point with the database lock still
  // held.
  if (completion) mainQueue().async([completion = std::move(completion), success, error] { completion(success, error); });
}

bool BRVExportQueue::refusePath(const std::string& path, const char* operation) {
  if (!path.empty()) return false;
  logLine("%s: discarded request for nil path", operation);
  return true;
}

// A false result means that finish has already run and taken the completion, so the caller must
// return at once. With true the completion is untouched.
bool BRVExportQueue::reloadChangedCollection(ExportCompletion& completion, const char* operation,
                                             const char* collectionName) {
  if (!collectionNeedsReloading()) return true;
  setExportStage(2);
  Error reloadError;
  const bool ok = reloadCollection(&reloadError);
  // A set error code counts as failure even when the reload returned true. The items stay queued,
  // so a later batch can apply them.
  if (!ok || reloadError.code != 0) {
    // One format for both queues, the collection's name a parameter:
    //   "%s failed to reload the rekordbox db: %@"
    //   "%s failed to reload the traktor db: %@"
    logLine("%s failed to reload the %s db: %s", operation, collectionName, reloadError.text().c_str());
    finish(std::move(completion), ok, errorIfSet(reloadError));
    return false;
  }
  // The reload replaced the tracks in memory, and with them any changes left over from a failed
  // save. The waiting items are now compared with the fresh cues, which decide anew whether a save
  // is needed.
  shouldSave_ = false;
  return true;
}

// An armed timer is not cancelled; when it fires later and finds no items, the batch ends at once
// with success.
void BRVExportQueue::save(ExportCompletion completion) {
  async([this, completion = std::move(completion)]() mutable { processQueueAndSave(std::move(completion)); });
}

// Completes with success without touching the file when the collection is still current.
void BRVExportQueue::reload(ExportCompletion completion) {
  async([this, completion = std::move(completion)]() mutable {
    bool success = true;
    std::optional<Error> error;
    if (collectionNeedsReloading()) {
      setExportStage(2);
      Error e;
      success = reloadCollection(&e);
      error = errorIfSet(e);
    }
    finish(std::move(completion), success, error);
  });
}

void BRVExportQueue::cancel() {
  // Runs in queue order: earlier requests are dropped, a batch already running finishes first, and
  // requests made after the cancel are kept.
  async([this] {
    clearItems();
    if (processTimer_) processTimer_->cancel();
    // Without the reset the cancelled timer would still count as armed, and the next request would
    // start none.
    processTimer_.reset();
    timerArmed_ = false;
    updateProgress();
  });
}

// ---- BRVRekordboxQueue ---------------------------------------------------------------------------

BRVRekordboxQueue& BRVRekordboxQueue::sharedQueue() {
  // Never destroyed, but its thread is stopped at exit: left running it would read the settings
  // store while exit destroys it. The store exists first, so the exit hook runs before it goes.
  static BRVRekordboxQueue* shared = [] {
    (void)settings();
    auto* queue = new BRVRekordboxQueue(BRVRekordboxDatabase::sharedDatabase());
    std::atexit([] { BRVRekordboxQueue::sharedQueue().shutdown(); });
    return queue;
  }();
  return *shared;
}

BRVRekordboxQueue::BRVRekordboxQueue(BRVRekordboxDatabase& database, std::chrono::milliseconds processDelay)
    : BRVExportQueue("com.brevadin.RekordboxQueue", BRVRekordboxQueueProgressChangedNotification, processDelay),
      database_(database) {
  // Loads the collection on the processing queue, ahead of any request. It is posted from this
  // constructor and not the base's, since the task calls virtual functions and uses database_,
  // which must exist by then.
  reload();
}

// Must stop the queue here: draining tasks use itemQueue_ and this class's overrides, which are
// gone by the time the base destructor runs.
BRVRekordboxQueue::~BRVRekordboxQueue() { stopProcessing(); }

void BRVRekordboxQueue::setCuePoints(const CuePoints& cuePoints, const std::string& path, bool hotCues, bool memoryCues) {
  if (refusePath(path, "-[BRVRekordboxQueue setCuePoints:forTrackWithPath:hotCues:memoryCues:]")) return;
  BRVRekordboxQueueItem item{cuePoints, Clock::now(), hotCues, memoryCues};
  async([this, path, item = std::move(item)]() mutable {
    // A later request for the same path replaces the earlier one whole, flags included: hot cues
    // only, followed by memory cues only, writes just the memory cues.
    itemQueue_[path] = std::move(item);
    updateProgress();
    startTimerIfNeeded();
  });
}

// Items survive a refused export or a failed reload or save, but are discarded, with success
// reported, when no collection is loaded.
void BRVRekordboxQueue::processQueueAndSave(ExportCompletion completion) {
  if (itemQueue_.empty()) return finish(std::move(completion), true, std::nullopt);
  Error error;
  if (!BRVRekordboxDatabase::canExportToRekordbox(&error)) return finish(std::move(completion), false, error);
  // Held for the whole batch. saveSplitXmlFiles locks the same mutex again on this thread, so it
  // has to be a recursive one.
  std::lock_guard lock(database_.mutex());
  if (!database_.isRekordboxDBLoaded()) {
    itemQueue_.clear();
    updateProgress();
    return finish(std::move(completion), true, std::nullopt);
  }
  if (!reloadChangedCollection(completion, "-[BRVRekordboxQueue processQueueAndSave:]", "rekordbox")) return;
  setExportStage(3);
  const auto root = database_.getRootPlaylistFolder(true);
  const auto playlist = root ? root->getPlaylist(BRVRekordboxCuepointsPlaylistName, true) : nullptr;

  for (const auto& [path, item] : itemQueue_) {
    const auto track = database_.trackForSongFileAtURL(path);
    // A path the collection does not know is passed over, and its item is cleared with the others
    // at the end.
    if (!track) continue;
    CuePoints points = sortedCuePoints(item.cuePoints);
    if (const auto beats = track->beatTimes()) points = cuePointsAdjustedToBeatTimes(points, *beats);
    std::vector<BRVRekordboxCuePoint> cues;
    // Memory cues carry index -1 and hot cues their position in the sorted list. Three points with
    // both flags give six cues: -1, -1, -1, 0, 1, 2.
    if (item.writeMemoryCues)
      for (const auto& p : points) cues.push_back(BRVRekordboxCuePoint::rekordboxCueWithCuePoint(p, -1));
    if (item.writeHotCues)
      for (std::size_t i = 0; i < points.size(); ++i)
        cues.push_back(BRVRekordboxCuePoint::rekordboxCueWithCuePoint(points[i], static_cast<std::int64_t>(i)));
    // A copy taken before the removal, to tell whether the rewrite changed anything. Only the
    // kinds being written are removed; the other kind stays.
    const auto before = track->cues();
    track->removeAllCues(item.writeHotCues, item.writeMemoryCues);
    for (const auto& c : cues) track->addCuesObject(c);
    track->setForceDummyCuePoint(true);
    // Once true it stays true across tracks and across failed batches. After a failed save the
    // cues in memory already match the request, so a fresh comparison alone would wrongly find
    // nothing to save.
    if (!shouldSave_) shouldSave_ = track->cues() != before;
    if (playlist && playlist->addTrackAsId(static_cast<std::int32_t>(track->trackId()))) shouldSave_ = true;
  }
  setExportStage(4);
  if (shouldSave_) {
    Error saveError;
    const bool ok = database_.save(&saveError);
    // Returns before the items and shouldSave_ are cleared, which lets the next batch write the
    // same changes again.
    if (!ok || saveError.code != 0)
      return finish(std::move(completion), ok, errorIfSet(saveError));
    saveSplitXmlFiles();
    itemQueue_.clear();
    updateProgress();
    shouldSave_ = false;
    return finish(std::move(completion), true, std::nullopt);
  }
  // Also done when the collection needed no save, so missing or outdated split files are restored.
  saveSplitXmlFiles();
  itemQueue_.clear();
  updateProgress();
  finish(std::move(completion), true, std::nullopt);
}

// ---- split files ----------------------------------------------------------------------------------

fs::path BRVRekordboxQueue::getPathForSplitXml(std::int32_t index, const fs::path& rekordboxDatabaseFile) {
  char name[64];
  // Indexes count from 0 and file names from 1: index 0 gives rekordbox_brvcues_001.xml, index 99
  // rekordbox_brvcues_100.xml.
  std::snprintf(name, sizeof name, "rekordbox_brvcues_%03d.xml", index + 1);
  return rekordboxDatabaseFile.parent_path() / name;
}

std::string BRVRekordboxQueue::getPlaylistNameForSplitXml(std::int32_t) { return BRVRekordboxCuepointsPlaylistName; }

std::vector<std::pair<std::int32_t, std::int32_t>> BRVRekordboxQueue::splitRanges(std::int32_t n) {
  std::vector<std::pair<std::int32_t, std::int32_t>> ranges;
  if (n <= 0) return ranges;
  // Rounds up to one file per 5000 tracks, at most 100, so beyond 500,000 tracks the files grow
  // instead. The ranges are half-open and share their bounds, leaving no gap or overlap: 12,000
  // tracks give 3 files, 0-4000, 4000-8000 and 8000-12000.
  const std::int32_t f = std::min<std::int32_t>((n + 4999) / 5000, 100);
  // 64-bit products: i·n overflows 32 bits above about 21 million tracks.
  for (std::int32_t i = 0; i < f; ++i)
    ranges.emplace_back(static_cast<std::int32_t>(std::int64_t(i) * n / f),
                        static_cast<std::int32_t>(std::int64_t(i + 1) * n / f));
  return ranges;
}

// Builds a reduced collection with one playlist holding the same tracks. A failed write is only
// logged and does not change the batch's result.
void BRVRekordboxQueue::saveSingleSplitXmlFile(const std::vector<std::shared_ptr<BRVRekordboxTrack>>& tracks,
                                               const fs::path& filename, const std::string& playlistName) {
  pugi::xml_document doc;
  pugi::xml_node decl = doc.append_child(pugi::node_declaration);
  decl.append_attribute("version").set_value("1.0");
  decl.append_attribute("encoding").set_value("UTF-8");
  decl.append_attribute("standalone").set_value("yes");
  pugi::xml_node root = doc.append_child("DJ_PLAYLISTS");
  const HostInfo host = hostInfo();
  root.append_attribute("Version").set_value("1.0.0");
  root.append_attribute("CreatedByApp").set_value(host.bundleName.c_str());
  root.append_attribute("CreatedByVersion").set_value(host.bundleVersion.c_str());
  root.append_attribute("CreationPlatform").set_value("Mac");
  root.append_attribute("ModificationDate").set_value(formatLocalDateTime(Clock::now()).c_str());
  pugi::xml_node collection = root.append_child("COLLECTION");
  collection.append_attribute("Entries").set_value(std::to_string(tracks.size()).c_str());
  for (const auto& track : tracks) {
    const pugi::xml_node source = track->xmlElement();
    pugi::xml_node t = collection.append_child("TRACK");
    t.append_attribute("TrackID").set_value(std::to_string(track->trackId()).c_str());
    t.append_attribute("Location").set_value(source.attribute("Location").value());
    t.append_attribute("TotalTime").set_value(source.attribute("TotalTime").value());
    for (const pugi::xml_node& mark : source.children("POSITION_MARK")) {
      pugi::xml_node copy = t.append_child("POSITION_MARK");
      // Only the attributes of a mark are copied; its child elements are left out.
      for (const pugi::xml_attribute& a : mark.attributes()) copy.append_attribute(a.name()).set_value(a.value());
    }
  }
  pugi::xml_node folder = root.append_child("PLAYLISTS").append_child("NODE");
  folder.append_attribute("Type").set_value("0");
  folder.append_attribute("Name").set_value("ROOT");
  folder.append_attribute("Count").set_value("1");
  pugi::xml_node list = folder.append_child("NODE");
  list.append_attribute("Type").set_value("1");
  list.append_attribute("Name").set_value(playlistName.c_str());
  list.append_attribute("KeyType").set_value("0");
  // The playlist refers to tracks by the TrackID written in COLLECTION above, so both loops must
  // cover the same list.
  list.append_attribute("Entries").set_value(std::to_string(tracks.size()).c_str());
  for (const auto& track : tracks)
    list.append_child("TRACK").append_attribute("Key").set_value(std::to_string(track->trackId()).c_str());
  std::string error;
  if (!writeFileAtomically(filename, serialiseXml(doc), &error))
    logLine("could not write %s: %s", filename.c_str(), error.c_str());
}

void BRVRekordboxQueue::saveSplitXmlFiles() {
  std::lock_guard lock(database_.mutex());
  const auto url = database_.currentFileURL();
  if (!url) return;
  // Removes every name a former run can have used, so going from three files to one leaves no
  // stale second and third. The 100 here must match the cap in splitRanges.
  for (std::int32_t i = 0; i < 100; ++i) {
    std::error_code ec;
    fs::remove(getPathForSplitXml(i, *url), ec);  // a link is removed itself, never its target
  }
  const auto root = database_.getRootPlaylistFolder(false);
  const auto playlist = root ? root->getPlaylist(BRVRekordboxCuepointsPlaylistName, false) : nullptr;
  // The old files are already gone here, so without a cue-point playlist no split files remain.
  if (!playlist || !playlist->tracksAsId()) return;
  const auto& ids = *playlist->tracksAsId();
  std::vector<std::shared_ptr<BRVRekordboxTrack>> selected;
  for (const auto& track : database_.tracks()) {
    if (!ids.count(static_cast<std::int32_t>(track->trackId()))) continue;
    const pugi::xml_node e = track->xmlElement();
    // A track needs at least one cue mark and both attributes that saveSingleSplitXmlFile copies.
    // The order is that of the collection, not of the playlist.
    if (e.child("POSITION_MARK") && e.attribute("TotalTime") && e.attribute("Location")) selected.push_back(track);
  }
  const auto n = static_cast<std::int32_t>(std::min<std::size_t>(selected.size(), INT32_MAX));
  const auto ranges = splitRanges(n);
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    const std::vector<std::shared_ptr<BRVRekordboxTrack>> part(selected.begin() + ranges[i].first,
                                                               selected.begin() + ranges[i].second);
    saveSingleSplitXmlFile(part, getPathForSplitXml(static_cast<std::int32_t>(i), *url),
                           getPlaylistNameForSplitXml(static_cast<std::int32_t>(i)));
  }
}

// ---- BRVTraktorQueue -----------------------------------------------------------------------------

BRVTraktorQueue& BRVTraktorQueue::sharedQueue() {
  static BRVTraktorQueue* shared = [] {  // see BRVRekordboxQueue::sharedQueue
    (void)settings();
    auto* queue = new BRVTraktorQueue(BRVTraktorDatabase::sharedDatabase());
    std::atexit([] { BRVTraktorQueue::sharedQueue().shutdown(); });
    return queue;
  }();
  return *shared;
}

BRVTraktorQueue::BRVTraktorQueue(BRVTraktorDatabase& database, std::chrono::milliseconds processDelay)
    : BRVExportQueue("com.brevadin.TraktorQueue", BRVTraktorQueueProgressChangedNotification, processDelay),
      database_(database) {
  reload();
}

// As in the rekordbox queue, draining tasks still need this class's members.
BRVTraktorQueue::~BRVTraktorQueue() { stopProcessing(); }

void BRVTraktorQueue::setCuePoints(const CuePoints& cuePoints, const std::string& path) {
  if (refusePath(path, "-[BRVTraktorQueue setCuePoints:forTrackWithPath:]")) return;
  // Stamped when the request is made, not when it is written; the batch compares this time with
  // the track's own modification date.
  BRVTraktorQueueItem item{cuePoints, Clock::now()};
  async([this, path, item = std::move(item)]() mutable {
    itemQueue_[path] = std::move(item);
    updateProgress();
    startTimerIfNeeded();
  });
}

void BRVTraktorQueue::processQueueAndSave(ExportCompletion completion) {
  if (itemQueue_.empty()) return finish(std::move(completion), true, std::nullopt);
  Error error;
  if (!BRVTraktorDatabase::canExportToTraktor(&error)) return finish(std::move(completion), false, error);
  std::lock_guard lock(database_.mutex());
  if (!database_.isTraktorDBLoaded()) {
    itemQueue_.clear();
    updateProgress();
    return finish(std::move(completion), true, std::nullopt);
  }
  if (!reloadChangedCollection(completion, "-[BRVTraktorQueue processQueueAndSave:]", "traktor")) return;
  setExportStage(3);
  for (const auto& [path, item] : itemQueue_) {
    const auto track = database_.trackForSongFileAtURL(path);
    if (!track) continue;
    const auto modified = track->modificationDate();
    // Only a track modified strictly before the request is written. With a request from 12:00:00,
    // a track changed at 12:00:05 or at exactly 12:00:00 is skipped, as is one without a date. Its
    // item is cleared with the others and not retried.
    if (!modified || !(*modified < item.modificationDate)) {
      const auto slash = path.find_last_of('/');
      logLine("Skipping track '%s' (modified)", (slash == std::string::npos ? path : path.substr(slash + 1)).c_str());
      continue;
    }
    CuePoints points = sortedCuePoints(item.cuePoints);
    if (const auto beats = track->beatTimes()) points = cuePointsAdjustedToBeatTimes(points, *beats);
    const auto before = track->cues();
    // Runs from the end because each removal shifts the later cues: the indexes of `before` stay
    // valid for those not yet visited. Types 0, 4, 0 lose index 2, then index 0, and the cue of
    // type 4 stays.
    for (std::size_t i = before.size(); i-- > 0;)
      if (before[i].type() != 4) track->removeObjectFromCuesAtIndex(i);
    for (std::size_t i = 0; i < points.size(); ++i)
      track->addCuesObject(BRVTraktorCuePoint::traktorCueWithCuePoint(points[i], static_cast<std::int64_t>(i)));
    if (!shouldSave_) shouldSave_ = track->cues() != before;
  }
  setExportStage(4);
  if (shouldSave_) {
    Error saveError;
    const bool ok = database_.save(&saveError);
    // As for rekordbox, a failed save keeps the items and shouldSave_ for the next batch.
    if (!ok || saveError.code != 0)
      return finish(std::move(completion), ok, errorIfSet(saveError));
    shouldSave_ = false;
  }
  itemQueue_.clear();
  updateProgress();
  finish(std::move(completion), true, std::nullopt);
}

}  // namespace brvtag::dj
