#pragma once

#include <vlpipeline/FileItem.h>
#include <vlpipeline/Logger.h>
#include <vlpipeline/NotificationCenter.h>
#include <vlpipeline/ProcessorTask.h>

#include <brvtoolkit/CrashMonitor.h>
#include <brvtoolkit/Desktop.h>
#include <vlplatform/Dispatch.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace vl::pipeline {

inline constexpr const char* kIncrementProcessedFileTotalsNotification = "incrementProcessedFileTotals";

// A file or folder named to the list that the list did not take, and why.
struct VLNotAdded {
  std::string path;
  std::string reason;
  // A folder is said as a folder.
  bool folder = false;
  // Refused for its type or for being unreadable (for a folder: it held only files of other
  // types): the user is told which files the list takes.
  bool forWhatTheListTakes = false;
};

// What the batch asks of the application shell: analytics, achievements, the summary gauges,
// the interaction lock and the waveform view. The shell fills it; the defaults do nothing.
class VLProcessorShell {
 public:
  using CheckpointInfo = std::map<std::string, std::variant<std::string, std::int64_t, double>>;
  virtual ~VLProcessorShell() = default;
  virtual void logAnalysisCount(std::int64_t /*count*/) {}
  virtual void passCheckpoint(const std::string& /*name*/, const CheckpointInfo& /*info*/) {}
  // The name of the notification on which the summary gauges refresh.
  virtual std::string summaryGaugeUpdateNotificationName() const { return "VLSummaryGaugeViewUpdateNotification"; }
  virtual bool isInteractionDisabled() const { return false; }
  // The file the waveform view shows, and showing another (or none).
  virtual std::shared_ptr<VLFile> waveformFile() const { return nullptr; }
  virtual void setWaveformFile(const std::shared_ptr<VLFile>& /*file*/) {}
  // The items of the selected table rows, in row order.
  virtual std::vector<std::shared_ptr<VLFile>> selectedFiles() const { return {}; }
  // The batch did not start: the results would have nowhere to go. `message` says why.
  virtual void outputFolderUnusable(const std::string& /*message*/) {}
  // The batch did not start: the originals it would replace could not be kept safe. `message`
  // says why.
  virtual void backupFolderUnusable(const std::string& /*message*/) {}
  // The batch starts with results going into `folder`, which other users can write: they could
  // read, replace or remove the results. Told once per folder for the processor's life.
  virtual void outputFolderOthersCanWrite(const std::string& /*folder*/) {}
  // Files and folders named (on the command line, dropped) that the list does not take: each
  // path and why ("not a supported type", "cannot be read", "the application's own folder").
  virtual void filesNotAdded(const std::vector<VLNotAdded>& /*files*/) {}
};

// Owns the files of the window and runs the batch: a bounded number of processor tasks while
// files wait, the end of each task, the end of the batch, and the per-file commands (reveal,
// restore, cancel). Main thread only.
class VLProcessor {
 public:
  struct Services {
    std::shared_ptr<VLProcessorShell> shell;
    VLProcessorTask::Services taskServices;
    brv::BRVCrashMonitor* crashMonitor = nullptr;
    BRVLogger* logger = nullptr;
    std::shared_ptr<brv::UserNotifier> notifier;
    std::shared_ptr<brv::FileRevealer> revealer;
    std::function<unsigned()> processorCount;
    // The application's: shared monitor (kept in the standard defaults file), shared logger,
    // D-Bus notifier and revealer, the machine's processor count.
    static Services standard();
  };

  enum class Action { RevealSelectedFile, RevealHealedFile, RestoreOriginalFile, Other };

  explicit VLProcessor(Services services = Services::standard());
  ~VLProcessor();
  VLProcessor(const VLProcessor&) = delete;
  VLProcessor& operator=(const VLProcessor&) = delete;

  bool isProcessing() const { return processing_; }
  bool isCancelled() const { return cancelled_; }
  bool isStopped() const { return stopped_; }
  const std::vector<std::shared_ptr<VLFile>>& files() const { return files_; }
  // A row removed from the list no longer waits: once every waiting row is gone, the next batch
  // starts afresh rather than resuming.
  void setFiles(std::vector<std::shared_ptr<VLFile>> files) {
    files_ = std::move(files);
    std::erase_if(waitingFiles_, [this](const auto& f) { return std::find(files_.begin(), files_.end(), f) == files_.end(); });
    changed();
  }
  const std::vector<std::shared_ptr<VLProcessorTask>>& tasks() const { return tasks_; }
  const std::vector<std::shared_ptr<VLFile>>& waitingFiles() const { return waitingFiles_; }

  std::string startButtonTitle() const;
  // The start button's action: true while it cancels, false while it starts.
  bool startButtonCancels() const { return startButtonCancels_; }
  bool canProcessFiles() const;
  // True unless "show processing info" is on; then only while processing with rows selected.
  bool audioScopeButtonVisible() const;
  // The number of tasks that may run at once: "maximum parallel tasks" and the processor count,
  // the smaller as unsigned numbers, at least one.
  std::size_t parallelTaskLimit() const;

  // Adding files. `refusedBefore` (a drop's addresses that name no file) is said with the paths
  // the list does not take, in one alert.
  void addPaths(const std::vector<std::string>& paths, std::vector<VLNotAdded> refusedBefore = {});
  void addURLs(const std::vector<std::string>& urls);
  struct Entry {
    std::string path;
    std::string relativePath;
  };
  void addItemsToAnalyze(const std::vector<Entry>& entries);
  // What a folder held besides the files it gave the list.
  struct FolderReport {
    std::vector<std::string> ownFolders;  // folders below it skipped as the application's own
    std::size_t otherTypes = 0;           // files of types the list does not take
    std::size_t ownFiles = 0;             // hidden files and results of the application
  };
  // The files below `folder`, except in `skipped` folders below it (the backup folder: its files
  // are originals, not new music) and except the results in `outputFolders` (the output folder
  // the settings write into).
  static std::vector<Entry> itemsInFolder(const std::string& folder, const std::vector<std::string>& skipped = {},
                                          const std::vector<std::string>& outputFolders = {},
                                          FolderReport* report = nullptr);

  // Running.
  void start();
  void cancel();
  // The application is quitting: the batch is cancelled and none starts again, whatever asks
  // (Start, files added while a batch would resume). Tasks already running end as cancelled.
  void shutDown();
  bool isShutDown() const { return shutDown_; }
  void startNewProcessingTasks();
  void cancelProcessingFiles(const std::vector<std::shared_ptr<VLFile>>& files);
  void processingTaskDidEnd(const std::shared_ptr<VLProcessorTask>& task);
  void processingDidEnd();

  // Per-file commands on the shell's selection.
  void revealSelectedFile();
  void revealHealedFile();
  void restoreOriginalFile();
  void restoreOriginalFileInternal(VLFile& file);
  bool validateMenuItem(Action action) const;

  // Waveform.
  void updateWaveformController(const std::shared_ptr<VLFile>& file);
  void selectionDidChange();

  // Where the batch posts its notifications ("incrementProcessedFileTotals", the gauges' update).
  NotificationCenter& notificationCenter() const { return *services_.taskServices.notificationCenter; }

  // Observers of the derived values (start button, processing flag); called after changes.
  std::function<void()> onChange;

 private:
  void changed() {
    if (onChange) onChange();
  }

  Services services_;
  bool processing_ = false;
  bool cancelled_ = false;
  bool stopped_ = true;
  std::string outputFolderToldShared_;  // the output folder others can write the user was told of
  bool shutDown_ = false;
  bool startButtonCancels_ = false;
  std::vector<std::shared_ptr<VLFile>> files_;
  std::vector<std::shared_ptr<VLProcessorTask>> tasks_;
  std::vector<std::shared_ptr<VLFile>> waitingFiles_;
  std::mutex mutex_;
  int taskEndObserver_ = 0;
  std::optional<vl::dispatch::Cancellation> waveformTimer_;
};

// Keeps the shared crash monitor's list in the application's defaults file (written through).
void useDefaultsForCrashMonitor(brv::BRVCrashMonitor& monitor, std::shared_ptr<UserDefaults> defaults);

// Lets every thread of the process allocate from a few shared heap arenas rather than one each.
// A file task runs on several threads (rendering, the front of pass two, encoding, metering, the
// tuning estimate), and each would otherwise keep what it freed in an arena of its own, where no
// other thread can reuse it, so that every task added costs much more than it uses. The
// processing threads allocate little once a pass runs, so they hardly ever wait for each other.
// At the start of main, before any other thread exists.
void shareHeapArenas();

}  // namespace vl::pipeline
