#pragma once

#include <brvtag/dj/DJTypes.h>
#include <brvtag/dj/Rekordbox.h>
#include <brvtag/dj/Traktor.h>

#include <vlplatform/Dispatch.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The cue-point export queues: requests are gathered per audio file and applied in one batch to
// a DJ program's collection, on the queue's own serial queue, when asked (`save`) or a while
// after the first waiting request. Completions and progress notifications arrive on the main
// queue.
namespace brvtag::dj {

VL_EXPORT extern const char* const BRVRekordboxQueueProgressChangedNotification;
VL_EXPORT extern const char* const BRVTraktorQueueProgressChangedNotification;

struct VL_EXPORT BRVExportProgress {
  std::int64_t stage = 0;  // 0 idle, 1 requests waiting, 2 reloading, 3 applying, 4 saving
  std::uint64_t count = 0;
  std::uint64_t total = 0;
  bool operator==(const BRVExportProgress&) const = default;
};

struct VL_EXPORT BRVRekordboxQueueItem {
  CuePoints cuePoints;
  Date modificationDate;
  bool writeHotCues = false;
  bool writeMemoryCues = false;
};

struct VL_EXPORT BRVTraktorQueueItem {
  CuePoints cuePoints;
  Date modificationDate;
};

// success, error (none on success; may be none on failure too)
using ExportCompletion = std::function<void(bool, std::optional<Error>)>;
using ProgressObserver = std::function<void(const char* notificationName, const BRVExportProgress&)>;

// What the two queues share: the serial queue, the timer, the stage and the progress record.
class VL_EXPORT BRVExportQueue {
 public:
  static constexpr std::chrono::seconds kProcessDelay{180};

  virtual ~BRVExportQueue();
  BRVExportQueue(const BRVExportQueue&) = delete;
  BRVExportQueue& operator=(const BRVExportQueue&) = delete;

  void save(ExportCompletion completion = {});
  void reload(ExportCompletion completion = {});
  void cancel();

  // Read on the main thread; the record the last notification carried.
  BRVExportProgress progress() const;
  std::int64_t exportStage() const { return exportStage_.load(); }

  // Observers of the progress notification (main thread). Returns a token for removal.
  int addProgressObserver(ProgressObserver observer);
  void removeProgressObserver(int token);

  // Waits until every task queued so far on the processing queue has run (tests, shutdown).
  void waitUntilIdle();
  // Runs what is queued, drops what waits for its time and stops the processing queue's thread;
  // the shared queues do this when the process exits, before the settings they read are gone.
  void shutdown() { stopProcessing(); }
  bool timerArmed() const { return timerArmed_.load(); }

 protected:
  BRVExportQueue(std::string label, const char* notificationName, std::chrono::milliseconds processDelay);
  // Derived destructors call this first, so no task runs while their members go away.
  void stopProcessing();

  // Processing-queue work of the derived queue.
  virtual void processQueueAndSave(ExportCompletion completion) = 0;
  virtual std::size_t itemCount() const = 0;
  virtual void clearItems() = 0;
  virtual bool collectionNeedsReloading() = 0;
  virtual bool reloadCollection(Error* error) = 0;

  void async(vl::dispatch::Block block);
  void updateProgress();
  void setExportStage(std::int64_t stage);
  void startTimerIfNeeded();
  void finish(ExportCompletion completion, bool success, std::optional<Error> error);
  static bool refusePath(const std::string& path, const char* operation);
  // Reloads the collection before a batch when its file changed since it was read. False when the
  // reload failed: the batch has then ended with its result.
  bool reloadChangedCollection(ExportCompletion& completion, const char* operation, const char* collectionName);

  bool shouldSave_ = false;

 private:
  void processTimerFired();

  struct MainSide;
  std::shared_ptr<MainSide> main_;
  std::atomic<std::int64_t> exportStage_{0};
  std::chrono::milliseconds processDelay_;
  std::optional<vl::dispatch::Cancellation> processTimer_;
  bool batchFromTimer_ = false;
  std::atomic<bool> timerArmed_{false};
  std::unique_ptr<vl::dispatch::SerialQueue> processingQueue_;
};

class VL_EXPORT BRVRekordboxQueue final : public BRVExportQueue {
 public:
  static BRVRekordboxQueue& sharedQueue();
  // A queue over the given collection (the shared queue uses the shared collection).
  explicit BRVRekordboxQueue(BRVRekordboxDatabase& database,
                             std::chrono::milliseconds processDelay = kProcessDelay);
  ~BRVRekordboxQueue() override;

  void setCuePoints(const CuePoints& cuePoints, const std::string& path, bool hotCues, bool memoryCues);

  // The split cue-point files next to the collection file.
  static std::filesystem::path getPathForSplitXml(std::int32_t index, const std::filesystem::path& rekordboxDatabaseFile);
  static std::string getPlaylistNameForSplitXml(std::int32_t index);
  // [begin, end) positions of the tracks of each split file for n tracks.
  static std::vector<std::pair<std::int32_t, std::int32_t>> splitRanges(std::int32_t n);
  static void saveSingleSplitXmlFile(const std::vector<std::shared_ptr<BRVRekordboxTrack>>& tracks,
                                     const std::filesystem::path& filename, const std::string& playlistName);
  void saveSplitXmlFiles();

 protected:
  void processQueueAndSave(ExportCompletion completion) override;
  std::size_t itemCount() const override { return itemQueue_.size(); }
  void clearItems() override { itemQueue_.clear(); }
  bool collectionNeedsReloading() override { return database_.needsReloading(); }
  bool reloadCollection(Error* error) override { return database_.reload(error); }

 private:
  BRVRekordboxDatabase& database_;
  std::map<std::string, BRVRekordboxQueueItem> itemQueue_;
};

class VL_EXPORT BRVTraktorQueue final : public BRVExportQueue {
 public:
  static BRVTraktorQueue& sharedQueue();
  explicit BRVTraktorQueue(BRVTraktorDatabase& database, std::chrono::milliseconds processDelay = kProcessDelay);
  ~BRVTraktorQueue() override;

  void setCuePoints(const CuePoints& cuePoints, const std::string& path);

 protected:
  void processQueueAndSave(ExportCompletion completion) override;
  std::size_t itemCount() const override { return itemQueue_.size(); }
  void clearItems() override { itemQueue_.clear(); }
  bool collectionNeedsReloading() override { return database_.needsReloading(); }
  bool reloadCollection(Error* error) override { return database_.reload(error); }

 private:
  BRVTraktorDatabase& database_;
  std::map<std::string, BRVTraktorQueueItem> itemQueue_;
};

}  // namespace brvtag::dj
