#include <vlpipeline/Processor.h>

#include <vlpipeline/FolderIdentity.h>
#include <vlpipeline/TempFiles.h>

#include "batch/PathParts.h"

#include <vlpipeline/FailureReason.h>
#include <vlpipeline/FileItem.h>
#include <vlpipeline/FileOperations.h>
#include <vlpipeline/PendingWork.h>
#include <vlpipeline/ProcessorCount.h>
#include <vlpipeline/Recorder.h>
#include <vlpipeline/TemplateManager.h>

#include <brvtoolkit/FileFlags.h>
#include <vlplatform/Log.h>

#include <QUrl>

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <climits>
#include <malloc.h>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <filesystem>
#include <random>
#include <sys/stat.h>
#include <thread>

namespace vl::pipeline {
namespace fs = std::filesystem;

namespace {

constexpr const char* kMaximumParallelTasksKey = "maximum parallel tasks";

bool endsWithVL(const std::string& path) {
  return VLRecorder::isResultName(withoutExtension(lastComponent(path)));
}

// A backup path comes from the file's own tag: it is used only when it names a file inside the
// backup folder, so a crafted tag cannot make the restore move an arbitrary file.
bool isInsideFolder(const std::string& path, const std::string& folder) {
  std::error_code ec;
  const fs::path parent = fs::canonical(fs::path(path).parent_path(), ec);
  if (ec) return false;
  const fs::path base = fs::canonical(folder, ec);
  if (ec) return false;
  return parent == base;
}

class UserDefaultsStore final : public brv::DefaultsStore {
 public:
  explicit UserDefaultsStore(std::shared_ptr<UserDefaults> defaults) : defaults_(std::move(defaults)) {}
  std::optional<std::vector<std::string>> stringArray(std::string_view key) override {
    return defaults_->stringArrayForKey(key);
  }
  // Each file of a batch adds and removes its path: the defaults' writer puts the change in the
  // file at once, without the main thread waiting for the disk at every file (it waited up to
  // a third of a second on a busy disk, twice per file). The file's task thread waits for the
  // added path to be written before it starts work (ProcessorTask).
  void setStringArray(std::string_view key, const std::vector<std::string>& value) override {
    defaults_->setStringArray(key, value);
  }
  void removeKey(std::string_view key) override { defaults_->removeObject(key); }

 private:
  std::shared_ptr<UserDefaults> defaults_;
};

}  // namespace

void useDefaultsForCrashMonitor(brv::BRVCrashMonitor& monitor, std::shared_ptr<UserDefaults> defaults) {
  monitor.setStore(std::make_shared<UserDefaultsStore>(std::move(defaults)));
}

VLProcessor::Services VLProcessor::Services::standard() {
  Services s;
  s.shell = std::make_shared<VLProcessorShell>();
  s.taskServices = VLProcessorTask::Services::standard();
  s.crashMonitor = &brv::BRVCrashMonitor::sharedMonitor();
  if (!s.crashMonitor->hasStore()) useDefaultsForCrashMonitor(*s.crashMonitor, UserDefaults::standard());
  s.logger = &BRVLogger::sharedLogger();
  s.notifier = brv::makeDBusUserNotifier();
  s.revealer = brv::makeDBusFileRevealer();
  s.processorCount = [] { return usableProcessorCount(); };
  return s;
}

VLProcessor::VLProcessor(Services services) : services_(std::move(services)) {
  if (!services_.shell) services_.shell = std::make_shared<VLProcessorShell>();
  if (!services_.taskServices.notificationCenter)
    services_.taskServices.notificationCenter = &NotificationCenter::defaultCenter();
  if (!services_.taskServices.defaults) services_.taskServices.defaults = UserDefaults::standard();
  if (!services_.crashMonitor) services_.crashMonitor = &brv::BRVCrashMonitor::sharedMonitor();
  if (!services_.logger) services_.logger = &BRVLogger::sharedLogger();
  if (!services_.processorCount) services_.processorCount = [] { return usableProcessorCount(); };
  taskEndObserver_ = services_.taskServices.notificationCenter->addObserver(
      kProcessorTaskDidEndNotification, [this](const NotificationCenter::Notification& n) {
        if (const auto* task = std::any_cast<std::shared_ptr<VLProcessorTask>>(&n.object)) processingTaskDidEnd(*task);
      });
}

VLProcessor::~VLProcessor() {
  services_.taskServices.notificationCenter->removeObserver(taskEndObserver_);
  if (waveformTimer_) waveformTimer_->cancel();
}

std::string VLProcessor::startButtonTitle() const {
  if (files_.empty()) return "Start Processing";
  if (processing_) return "Cancel Processing";
  if (cancelled_) return "Cancelling";
  if (stopped_) return waitingFiles_.empty() ? "Start Processing" : "Resume Processing";
  return "Start Processing";
}

bool VLProcessor::canProcessFiles() const {
  return std::any_of(files_.begin(), files_.end(), [](const auto& f) { return f->status() == VLFile::ReadyToProcess; });
}

// Read from the setting at every call, so a reader never sees a stale value; no view of this
// window has an audio scope button, so nobody listens for its changes and the processor does not
// watch the setting for them.
bool VLProcessor::audioScopeButtonVisible() const {
  if (services_.taskServices.defaults->integerForKey("show processing info") == 0) return true;
  return processing_ && !services_.shell->selectedFiles().empty();
}

std::size_t VLProcessor::parallelTaskLimit() const {
  // Compared as unsigned numbers: a negative setting counts as more than any processor count.
  const auto setting = static_cast<std::uint64_t>(services_.taskServices.defaults->integerForKey(kMaximumParallelTasksKey));
  const auto processors = static_cast<std::uint64_t>(services_.processorCount());
  const std::uint64_t limit = std::min(setting, processors);
  return limit == 0 ? 1 : std::size_t(limit);
}

namespace {

// Where a named file that is a link leads, when the link is followed: one the user made himself
// whose target lies in the link's own folder (or below it). Empty for anything else: a name that
// is no link, a link another user made (he could lead it to any of the user's files), or one that
// leaves its folder.
std::string followedLink(const std::string& path) {
  struct stat link {};
  if (::lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode) || link.st_uid != ::geteuid()) return {};
  // Nor one reached through another user's link: the folder it is in is his choice.
  if (linkNotFollowedOn(folderOfPath(path))) return {};
  std::error_code ec;
  const fs::path target = fs::canonical(path, ec);
  if (ec) return {};
  const fs::path folder = fs::canonical(fs::path(path).parent_path().empty() ? fs::path(".") : fs::path(path).parent_path(), ec);
  if (ec) return {};
  const auto end = std::mismatch(folder.begin(), folder.end(), target.begin(), target.end()).first;
  if (end != folder.end() || target == folder) return {};
  return target.string();
}

}  // namespace

void VLProcessor::addPaths(const std::vector<std::string>& paths, std::vector<VLNotAdded> refusedBefore) {
  std::vector<Entry> entries;
  const auto& defaults = *services_.taskServices.defaults;
  // The backup folder holds the originals earlier runs replaced: none of its files is new music.
  // The output folder is the application's own only while the settings write into it, and even
  // then only its results and hidden files are: the user may have chosen the album folder itself.
  std::vector<std::string> ownFolders, outputFolders;
  if (const auto folder = defaults.stringForKey("backup folder bookmark"); folder && !folder->empty())
    ownFolders.push_back(*folder);
  if (defaults.integerForKey("output option") == 0)
    if (const auto folder = defaults.stringForKey("output folder bookmark"); folder && !folder->empty())
      outputFolders.push_back(*folder);
  // Known by device and inode, so that any spelling of the path (a link to it) matches.
  auto idsOf = [](const std::vector<std::string>& folders) {
    std::vector<std::pair<dev_t, ino_t>> ids;
    for (const auto& folder : folders)
      if (struct stat st {}; ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) ids.emplace_back(st.st_dev, st.st_ino);
    return ids;
  };
  const auto ownIds = idsOf(ownFolders);
  const auto backupIds = ownIds;
  auto isAmong = [](const std::vector<std::pair<dev_t, ino_t>>& ids, const std::string& folder) {
    struct stat st {};
    return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
           std::find(ids.begin(), ids.end(), std::make_pair(st.st_dev, st.st_ino)) != ids.end();
  };
  std::vector<std::string> backups;  // files of the backup folder, added one by one
  // Files and folders named that the list does not take, and why: said in one line and one alert
  // with those the caller refused before (a dropped address that names no file).
  std::vector<VLNotAdded> refused = std::move(refusedBefore);
  for (const auto& path : paths) {
    std::error_code ec;
    if (!fs::exists(path, ec)) {
      refused.push_back({path, "cannot be read", false, true});
      continue;
    }
    // The backup folder holds the originals the batch replaced: added itself, it is no music to
    // process, as inside a parent; nor is an original in the backup folder added by itself.
    const bool folder = fs::is_directory(path, ec);
    // A folder reached through another user's link (the link itself, or one on its way) is his
    // choice of the user's folders: nothing in it is listed or added. (A file reached so is added
    // and refused unread when its turn comes, as a link at its own name is.)
    if (folder)
      if (const auto link = linkNotFollowedOn(path)) {
        vl::log::printf(vl::log::Level::Warning, "not adding the files in '%s': %s", path.c_str(),
                        linkNotFollowedLine(*link).c_str());
        refused.push_back({path, "Link not followed: '" + *link + "' is another user's link", true, false});
        continue;
      }
    if (folder && isAmong(ownIds, path)) {
      vl::log::printf(vl::log::Level::Info, "not adding the files in '%s' (the application's own folder)", path.c_str());
      refused.push_back({path, "the application's own folder", true, false});
      continue;
    }
    if (!folder && isAmong(backupIds, folderOfPath(path))) {
      backups.push_back(path);
      continue;
    }
    if (folder) {
      FolderReport report;
      const auto inFolder = itemsInFolder(path, ownFolders, outputFolders, &report);
      for (const auto& skipped : report.ownFolders) refused.push_back({skipped, "the application's own folder", true, false});
      if (inFolder.empty() && (report.otherTypes > 0 || report.ownFiles > 0)) {
        // A folder that gave the list nothing, said once, with what it held instead.
        std::string what;
        if (report.otherTypes > 0) what = std::to_string(report.otherTypes) + " of other types";
        if (report.ownFiles > 0)
          what += (what.empty() ? "" : ", ") + std::to_string(report.ownFiles) + " of the application's own";
        refused.push_back({path, "no file in '" + path + "' that the list takes: " + what, true, report.otherTypes > 0});
      }
      entries.insert(entries.end(), inFolder.begin(), inFolder.end());
    } else if (const std::string followed = followedLink(path); !followed.empty()) {
      // A link of the user's own to a file beside it stands for that file; any other link is
      // added as it is and refused unread when its turn comes (its row says so).
      if (!VLFile::canInitWithPath(followed)) refused.push_back({path, "not a supported type", false, true});
      else entries.push_back({followed, lastComponent(followed)});
    } else if (!VLFile::canInitWithPath(path)) {
      refused.push_back({path, "not a supported type", false, true});
    } else if (::access(path.c_str(), R_OK) != 0) {
      refused.push_back({path, "cannot be read", false, true});
    } else {
      entries.push_back({path, lastComponent(path)});
    }
  }
  // Said once for all the files of this drop or start, each with its reason.
  if (!refused.empty()) {
    std::string list;
    for (const auto& r : refused) list += (list.empty() ? "'" : ", '") + r.path + "' (" + r.reason + ")";
    vl::log::printf(vl::log::Level::Warning, "not adding %s", list.c_str());
    services_.shell->filesNotAdded(refused);
  }
  if (!backups.empty())
    vl::log::printf(vl::log::Level::Info, "not adding '%s'%s (the backup folder holds the originals)", backups.front().c_str(),
                    backups.size() == 1 ? "" : (" and " + std::to_string(backups.size() - 1) + " more").c_str());
  addItemsToAnalyze(entries);
}

std::vector<VLProcessor::Entry> VLProcessor::itemsInFolder(const std::string& folder,
                                                           const std::vector<std::string>& skipped,
                                                           const std::vector<std::string>& outputFolders,
                                                           FolderReport* report) {
  std::vector<Entry> entries;
  std::string base = folder;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  const std::string folderName = lastComponent(base);
  // Known by device and inode, so that any spelling of the path (a link to it) matches.
  auto idsOf = [](const std::vector<std::string>& folders) {
    std::vector<std::pair<dev_t, ino_t>> ids;
    for (const auto& path : folders)
      if (struct stat st {}; ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) ids.emplace_back(st.st_dev, st.st_ino);
    return ids;
  };
  const auto skippedIds = idsOf(skipped), outputIds = idsOf(outputFolders);
  auto idOf = [](const std::string& path, bool follow) -> std::optional<std::pair<dev_t, ino_t>> {
    struct stat st {};
    if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) return std::nullopt;
    return std::make_pair(st.st_dev, st.st_ino);
  };
  auto among = [](const std::vector<std::pair<dev_t, ino_t>>& ids, const std::optional<std::pair<dev_t, ino_t>>& id) {
    return id && std::find(ids.begin(), ids.end(), *id) != ids.end();
  };
  // The output folder the settings write into, and the folder of each file in it: inside it the
  // results of this application are not new music.
  std::vector<std::pair<dev_t, ino_t>> outputParents;
  if (among(outputIds, idOf(base, true))) outputParents.push_back(*idOf(base, true));
  std::error_code ec;
  fs::recursive_directory_iterator it(base, fs::directory_options::skip_permission_denied, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code typeError;
    if (it->is_directory(typeError) && !it->is_symlink(typeError)) {
      const auto id = idOf(it->path().string(), false);
      if (among(skippedIds, id)) {
        vl::log::printf(vl::log::Level::Info, "not adding the files in '%s' (the application's own folder)",
                        it->path().c_str());
        if (report) report->ownFolders.push_back(it->path().string());
        it.disable_recursion_pending();
        continue;
      }
      if (among(outputIds, id)) outputParents.push_back(*id);
    }
    // The application's own hidden files (a result or a tag save an interrupted run left) are
    // never music to process.
    if (isOwnTemporaryName(it->path().filename().string())) {
      if (report) ++report->ownFiles;
      continue;
    }
    if (!fs::is_regular_file(it->symlink_status(typeError))) continue;
    const std::string relative = fs::relative(it->path(), base, typeError).string();
    if (typeError || !VLFile::canInitWithPath(relative)) {
      if (report && !typeError) ++report->otherTypes;
      continue;
    }
    if (!outputParents.empty() && endsWithVL(relative) &&
        among(outputParents, idOf(it->path().parent_path().string(), false))) {
      if (report) ++report->ownFiles;
      continue;
    }
    entries.push_back({base + "/" + relative, folderName + "/" + relative});
  }
  return entries;
}

void VLProcessor::addURLs(const std::vector<std::string>& urls) {
  std::vector<std::string> paths;
  for (const auto& text : urls) {
    const QUrl url(QString::fromStdString(text));
    if (url.isLocalFile()) paths.push_back(url.toLocalFile().toStdString());
  }
  addPaths(paths);
}

void VLProcessor::addItemsToAnalyze(const std::vector<Entry>& entries) {
  std::map<std::string, std::string> byPath;  // sorted by plain string comparison
  for (const auto& entry : entries) byPath[entry.path] = entry.relativePath;
  std::vector<std::shared_ptr<VLFile>> taken;
  for (const auto& [path, relativePath] : byPath) {
    auto file = VLFile::fileWithPath(path, relativePath);
    if (!file || file->type() == VLFile::Unknown) continue;
    const bool listed = std::any_of(files_.begin(), files_.end(), [&](const auto& f) { return f->isEqualToFile(*file); });
    if (!listed) taken.push_back(std::move(file));
  }
  files_.insert(files_.end(), taken.begin(), taken.end());
  if (!files_.empty()) {
    if (processing_) startNewProcessingTasks();
    else if (!stopped_) start();
  }
  const auto shell = services_.shell;
  const auto count = std::int64_t(taken.size());
  vl::dispatch::mainQueue().async([shell, count] { shell->logAnalysisCount(count); });
  changed();
}

void VLProcessor::startNewProcessingTasks() {
  waitingFiles_.clear();
  for (const auto& file : files_)
    if (file->status() == VLFile::ReadyToProcess) waitingFiles_.push_back(file);
  if (cancelled_ || shutDown_) return;
  // A run's output names live until its last task has ended (processingDidEnd).
  if (!services_.taskServices.outputNames && !waitingFiles_.empty()) {
    services_.taskServices.outputNames = std::make_shared<VLOutputNames>();
    // The output folder the run writes into is the one that is there now: opened once, here.
    const auto& defaults = *services_.taskServices.defaults;
    if (defaults.integerForKey("output option") == 0)
      if (const int fd = services_.taskServices.outputNames->folderDescriptor(
              defaults.stringForKey("output folder bookmark").value_or(""));
          fd >= 0)
        ::close(fd);
  }
  while (!waitingFiles_.empty() && !cancelled_) {
    if (tasks_.size() >= parallelTaskLimit()) break;
    const auto file = waitingFiles_.front();
    auto task = VLProcessorTask::taskWithFile(file, services_.taskServices);
    tasks_.push_back(task);
    // Recorded before the task's thread starts, so no moment of work on the file goes unlisted.
    services_.crashMonitor->addPath(task->startPath());
    task->start();
    waitingFiles_.erase(waitingFiles_.begin());
  }
}

void VLProcessor::start() {
  if (processing_) return;
  if (shutDown_) {
    vl::log::printf(vl::log::Level::Info, "not starting the batch: Velmora is quitting");
    return;
  }
  // Found before any file is touched: otherwise every file would fail alike, one after another.
  const auto& defaults = *services_.taskServices.defaults;
  if (std::any_of(files_.begin(), files_.end(), [](const auto& f) { return f->status() == VLFile::ReadyToProcess; })) {
    const auto option = defaults.integerForKey("output option");
    const std::string output = defaults.stringForKey("output folder bookmark").value_or("");
    auto problem = outputFolderProblem(option, output);
    // A folder put at the chosen one's place (a link to another) would take the results there.
    if (!problem && option == 0) problem = folderIdentityProblem(defaults, "output folder bookmark", "output");
    if (problem) {
      vl::log::printf(vl::log::Level::Error, "could not start processing: %s", problem->c_str());
      stopped_ = true;
      services_.shell->outputFolderUnusable(*problem);
      changed();
      return;
    }
    // Replacing originals moves them into the backup folder: found now, not after each file's work.
    if (option == 2)
      if (const auto backup = backupFolderProblem(defaults)) {
        vl::log::printf(vl::log::Level::Error, "could not start processing: %s", backup->c_str());
        stopped_ = true;
        services_.shell->backupFolderUnusable(*backup);
        changed();
        return;
      }
    if (option == 0 && othersCanWriteFolder(output)) {
      vl::log::printf(vl::log::Level::Warning, "other users can write into the output folder '%s'", output.c_str());
      // Said in the window too, once: the log alone is not where a user looks.
      if (outputFolderToldShared_ != output) {
        outputFolderToldShared_ = output;
        services_.shell->outputFolderOthersCanWrite(output);
      }
    }
  }
  startNewProcessingTasks();
  if (tasks_.empty()) return;
  services_.logger->log("Starting processing");
  const auto selected = services_.taskServices.selectedTemplate ? services_.taskServices.selectedTemplate() : nullptr;
  services_.logger->logObject("Using", selected.get());
  stopped_ = false;
  processing_ = true;
  startButtonCancels_ = true;
  changed();
}

void VLProcessor::cancel() {
  if (!processing_ || cancelled_) return;
  cancelled_ = true;
  stopped_ = true;
  {
    std::lock_guard lock(mutex_);
    waitingFiles_.clear();
    for (const auto& task : tasks_) task->cancel();
  }
  changed();
}

void VLProcessor::shutDown() {
  shutDown_ = true;
  cancel();
}

void VLProcessor::cancelProcessingFiles(const std::vector<std::shared_ptr<VLFile>>& files) {
  for (const auto& task : tasks_)
    if (std::find(files.begin(), files.end(), task->file()) != files.end()) task->cancel();
}

void VLProcessor::processingTaskDidEnd(const std::shared_ptr<VLProcessorTask>& task) {
  const auto it = std::find(tasks_.begin(), tasks_.end(), task);
  if (it == tasks_.end()) return;  // another processor's task
  const auto file = task->file();
  services_.crashMonitor->removePath(task->startPath());
  services_.logger->logObject("Finished", file.get());
  if (file->status() == VLFile::Finished) {
    const auto& info = *file->processingInfo;
    services_.shell->passCheckpoint(
        "BRVCheckpointFileAnalyzed",
        {{"BRVCheckpointFilePathKey", file->name()},
         {"BRVCheckpointNumberOfFixedClippedPeaksKey", info.fixedPeaks},
         {"BRVCheckpointExpansionAppliedKey", info.expansionApplied},
         {"BRVCheckpointCompressionAppliedKey", info.compressionApplied},
         {"BRVCheckpointVolumeAdjustmentInDecibelsKey", double(std::fabs(info.outputVolume - info.inputVolume))},
         {"BRVCheckpointPitchCorrectionInCentsKey", double(std::fabs(info.pitchCorrectionInCents()))}});
    services_.taskServices.notificationCenter->post(kIncrementProcessedFileTotalsNotification, file->processingInfo);
    services_.taskServices.notificationCenter->post(services_.shell->summaryGaugeUpdateNotificationName());
  }
  tasks_.erase(std::find(tasks_.begin(), tasks_.end(), task));
  startNewProcessingTasks();
  if (tasks_.empty()) processingDidEnd();
  updateWaveformController(file);
  changed();
}

void VLProcessor::processingDidEnd() {
  if (!cancelled_ && services_.notifier) {
    const std::size_t count = files_.size();
    services_.notifier->deliverNotification(
        "Processing finished", "Finished processing " + std::to_string(count) + " file" + (count == 1 ? "" : "s"));
  }
  services_.logger->log("Processing finished");
  services_.logger->closeLogFile();
  // The next run may write every name again: re-processing a file replaces its earlier result.
  services_.taskServices.outputNames.reset();
  startButtonCancels_ = false;
  processing_ = false;
  cancelled_ = false;
  changed();
}

void VLProcessor::revealSelectedFile() {
  const auto selected = services_.shell->selectedFiles();
  if (selected.empty() || !services_.revealer) return;
  const auto& first = selected.front();
  std::string path = first->path();
  if (first->hasCheckedVLTag) {
    if (first->backupPath) path = *first->backupPath;
  } else if (const auto tag = first->velmoraTag(); tag && tag->backupFileName) {
    path = *tag->backupFileName;
  }
  if (!path.empty()) services_.revealer->selectFile(path);
}

void VLProcessor::revealHealedFile() {
  const auto selected = services_.shell->selectedFiles();
  if (selected.empty() || !services_.revealer || selected.front()->resultPath.empty()) return;
  services_.revealer->selectFile(selected.front()->resultPath);
}

void VLProcessor::restoreOriginalFile() {
  for (const auto& file : services_.shell->selectedFiles()) {
    restoreOriginalFileInternal(*file);
    // The audio view shows the row as it is now: no result once it is restored away.
    updateWaveformController(file);
  }
}

void VLProcessor::restoreOriginalFileInternal(VLFile& file) {
  const auto status = file.status();
  if (status == VLFile::Analyzing || status == VLFile::Adjusting || status == VLFile::Writing ||
      status == VLFile::DrmProtected)
    return;
  const std::int64_t fallback =
      (endsWithVL(file.path()) || (!file.resultPath.empty() && endsWithVL(file.resultPath))) ? VLFile::RestoreNotNeeded
                                                                                             : VLFile::BackupNotFound;
  auto finish = [&file](std::int64_t error, std::int64_t newStatus) {
    file.error = error;
    file.setStatus(newStatus);
  };
  if (file.hasCheckedVLTag && !file.isProcessed) {
    file.error = 0;
    if (status != VLFile::RestoredOriginal) file.setStatus(VLFile::NotProcessed);
    return;
  }
  std::string backup;
  if (file.hasCheckedVLTag) {
    if (!file.backupPath) return finish(0, fallback);
    backup = *file.backupPath;
  } else {
    const auto tag = file.velmoraTag();
    if (!tag) return finish(0, VLFile::NotProcessed);
    if (!tag->backupFileName) return finish(0, fallback);
    backup = *tag->backupFileName;
  }

  FileOperations& operations = *services_.taskServices.fileOperations;
  mode_t type = 0;
  if (operations.fileType(backup, &type) != 0 || type != S_IFREG) return finish(0, VLFile::BackupNotFound);
  const auto folder = VLProcessorTask::backupFolder(*services_.taskServices.defaults);
  if (!folder || !isInsideFolder(backup, *folder)) {
    vl::log::printf(vl::log::Level::Error, "refusing backup file '%s' outside the backup folder", backup.c_str());
    return finish(0, VLFile::BackupNotFound);
  }
  // A backup that is itself a processed file (the backup folder was once processed as music)
  // is no original: putting it back would pass a processed file off as the original.
  if (const auto services = fileItemServices())
    if (const auto stamp = services->readVelmoraTag(backup); stamp && stamp->isProcessed) {
      const std::string original = stamp->backupFileName.value_or("");
      const std::string where = original.empty() ? std::string() : "; the original is at '" + original + "'";
      vl::log::printf(vl::log::Level::Error, "refusing to restore '%s' from '%s': that backup is a processed file%s",
                      file.path().c_str(), backup.c_str(), where.c_str());
      // Short enough to read whole in the status column; the tooltip tells the rest.
      file.errorReason = "Backup not original";
      file.errorDetail = original.empty() ? "The backup '" + backup + "' is a processed file."
                                          : "The original is at '" + original + "'.";
      return finish(2, VLFile::Failed);
    }

  // The original comes back under its own extension; the result goes only once it is in place.
  const std::string result = file.path();
  const std::string folderOfResult = folderOfPath(result);
  const std::string extension = extensionOf(backup);
  const std::string target =
      folderOfResult + "/" + withoutExtension(lastComponent(result)) + (extension.empty() ? "" : "." + extension);
  std::random_device random;
  const std::string staging =
      target == result ? folderOfResult + "/.velmora-restore-" + std::to_string(random()) : target;
  // Each step is recorded on the disk before it is taken: a kill between the two leaves the
  // original in the backup folder or beside the processed file, and the next start finishes or
  // rolls back the restore; the hidden name is never taken for a leftover meanwhile.
  const std::shared_ptr<PendingWork> pending =
      services_.taskServices.pendingWork ? services_.taskServices.pendingWork : PendingWork::shared();
  std::optional<std::string> entry;
  // The flag goes before the result's stamp is taken: clearing it changes the file's change time,
  // and a stamp from before would not know the processed file at the next start.
  const std::uint32_t flags = BRVRemoveFileImmutableFlagIfExists(result.c_str());
  if (pending) {
    struct stat backupInfo {};
    const std::uint64_t size = ::lstat(backup.c_str(), &backupInfo) == 0 ? std::uint64_t(backupInfo.st_size) : 0;
    PendingWork::Restore restore{backup, staging, result, target, size, PendingWork::identityOf(backup),
                                 PendingWork::identityOf(result)};
    restore.resultStamp = PendingWork::stampOf(result);
    entry = pending->noteRestore(restore);
    if (!entry) {
      vl::log::printf(vl::log::Level::Error, "could not move backup file '%s' to '%s' (%s)", backup.c_str(),
                      target.c_str(), "the restore could not be recorded");
      BRVRestoreFileUserFlagsIfImmutable(result.c_str(), flags);
      return finish(2, VLFile::Failed);
    }
  }
  bool keepEntry = false;
  int error = 0;
  if (target == result) {
    // Same name: bring the original beside the result under a hidden name, then swap it in.
    error = moveNoReplace(operations, backup, staging);
    // A swap that fails puts the original back; if even that fails, the entry stays and the next
    // start finishes the restore.
    if (error == 0 && (error = operations.renameReplacing(staging, result)) != 0)
      keepEntry = moveNoReplace(operations, staging, backup) != 0;
    if (error == 0) operations.syncFolder(folderOfResult);
  } else {
    error = moveNoReplace(operations, backup, target);
    if (error == 0) {
      if (const int removeError = operations.unlink(result); removeError != 0 && removeError != ENOENT)
        vl::log::printf(vl::log::Level::Error, "could not remove original file at '%s' (%s)", result.c_str(),
                        std::strerror(removeError));
      operations.syncFolder(folderOfResult);
    }
  }
  if (pending && entry && !keepEntry) pending->done(*entry);
  if (error != 0) {
    vl::log::printf(vl::log::Level::Error, "could not move backup file '%s' to '%s' (%s)", backup.c_str(),
                    target.c_str(), std::strerror(error));
    BRVRestoreFileUserFlagsIfImmutable(result.c_str(), flags);
    return finish(2, VLFile::Failed);
  }
  BRVRestoreFileUserFlagsIfImmutable(target.c_str(), flags);
  file.setPath(target);
  file.resultPath.clear();
  file.backupPath.reset();
  file.hasCheckedVLTag = false;
  file.isProcessed = false;
  file.setResultSpectrum(nullptr);
  file.processingInfo = VLProcessingInfo::info();
  finish(0, VLFile::RestoredOriginal);
}

bool VLProcessor::validateMenuItem(Action action) const {
  if (services_.shell->isInteractionDisabled()) return false;
  const auto selected = services_.shell->selectedFiles();
  switch (action) {
    case Action::RevealHealedFile: return selected.size() == 1 && !selected.front()->resultPath.empty();
    case Action::RevealSelectedFile: return selected.size() == 1;
    case Action::RestoreOriginalFile:
      // Offered only where there is something to put back: a replaced input whose backup is known
      // (or not yet looked up). Elsewhere it would only overwrite the row's status.
      return std::any_of(selected.begin(), selected.end(), [](const std::shared_ptr<VLFile>& file) {
        const auto status = file->status();
        if (status == VLFile::Analyzing || status == VLFile::Adjusting || status == VLFile::Writing ||
            status == VLFile::DrmProtected)
          return false;
        return file->hasCheckedVLTag ? file->isProcessed && file->backupPath.has_value() : true;
      });
    default: return true;
  }
}

void VLProcessor::updateWaveformController(const std::shared_ptr<VLFile>& file) {
  if (file) {
    if (services_.shell->waveformFile() == file) services_.shell->setWaveformFile(file);
    return;
  }
  const auto selected = services_.shell->selectedFiles();
  services_.shell->setWaveformFile(selected.size() == 1 ? selected.front() : nullptr);
}

void VLProcessor::selectionDidChange() {
  changed();
  if (waveformTimer_) waveformTimer_->cancel();
  waveformTimer_ = vl::dispatch::mainQueue().after(std::chrono::milliseconds(300), [this] { updateWaveformController(nullptr); });
}

void shareHeapArenas() {
  // An arena count set in the environment (MALLOC_ARENA_MAX) is the machine owner's choice.
  if (!std::getenv("MALLOC_ARENA_MAX")) mallopt(M_ARENA_MAX, 2);
}

}  // namespace vl::pipeline
