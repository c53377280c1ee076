#include <vlpipeline/ProcessorTask.h>

#include "batch/PathParts.h"

#include <vlpipeline/PendingWork.h>
#include <vlpipeline/Recorder.h>
#include <vlpipeline/FailureReason.h>
#include <vlpipeline/TemplateManager.h>

#include <brvtoolkit/FileFlags.h>
#include <vlplatform/Dispatch.h>
#include <vlplatform/Log.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <thread>

namespace vl::pipeline {
namespace fs = std::filesystem;

namespace {

constexpr const char* kOutputOptionKey = "output option";
constexpr const char* kBackupFolderKey = "backup folder bookmark";
constexpr int kReplaceOriginal = 2;
// Far more backups of one name than anyone keeps; bounds the search for a free name.
constexpr int kBackupIndexLimit = 1 << 20;

std::mutex& defaultFactoryMutex() {
  static std::mutex mutex;
  return mutex;
}
EnhancerFactory& defaultFactory() {
  static EnhancerFactory factory;
  return factory;
}

// Stands in when no enhancer can be made: the file fails like any other failed run.
class UnavailableEnhancer final : public FileEnhancing {
 public:
  bool enhanceFile(const std::shared_ptr<VLFile>&) override { return false; }
  void setCancelled() override { cancelled_ = true; }
  bool isCancelled() const override { return cancelled_; }

 private:
  std::atomic<bool> cancelled_{false};
};

// `path` with its extension replaced; empty when either has nothing to work with.
std::string replacingExtension(const std::string& path, const std::string& extension) {
  const std::string name = lastComponent(path);
  if (path.empty() || extension.empty() || withoutExtension(name).empty()) return {};
  const std::string folder = path.substr(0, path.size() - name.size());
  return folder + withoutExtension(name) + "." + extension;
}

std::string errorText(int error) { return std::strerror(error); }

// A replacing result gets its original's mode bits, and its group where the user may give it
// that group; where it may not, the group loses what the original's group had.
void takeOriginalsAccess(const std::string& descriptorPath, const struct stat& original) {
  if (descriptorPath.empty()) return;
  mode_t mode = original.st_mode & 0777;
  if (::chown(descriptorPath.c_str(), uid_t(-1), original.st_gid) != 0) {
    struct stat now {};
    if (::stat(descriptorPath.c_str(), &now) != 0 || now.st_gid != original.st_gid) mode &= ~mode_t(0070);
  }
  if (::chmod(descriptorPath.c_str(), mode) != 0)
    vl::log::printf(vl::log::Level::Warning, "could not give the result the original's mode (%s)", std::strerror(errno));
}

}  // namespace

void setDefaultEnhancerFactory(EnhancerFactory factory) {
  std::lock_guard lock(defaultFactoryMutex());
  defaultFactory() = std::move(factory);
}

EnhancerFactory defaultEnhancerFactory() {
  std::lock_guard lock(defaultFactoryMutex());
  return defaultFactory() ? defaultFactory() : fileEnhancerFactory();
}

VLProcessorTask::Services VLProcessorTask::Services::standard() {
  Services s;
  s.makeEnhancer = defaultEnhancerFactory();
  s.fileOperations = FileOperations::system();
  s.defaults = UserDefaults::standard();
  s.selectedTemplate = [] { return VLTemplateManager::sharedManager().selectedTemplate(); };
  s.notificationCenter = &NotificationCenter::defaultCenter();
  return s;
}

std::shared_ptr<VLProcessorTask> VLProcessorTask::taskWithFile(std::shared_ptr<VLFile> file, Services services) {
  return std::shared_ptr<VLProcessorTask>(new VLProcessorTask(std::move(file), std::move(services)));
}

VLProcessorTask::VLProcessorTask(std::shared_ptr<VLFile> file, Services services)
    : file_(std::move(file)), startPath_(file_ ? file_->path() : std::string()), services_(std::move(services)) {
  if (!services_.fileOperations) services_.fileOperations = FileOperations::system();
  if (!services_.defaults) services_.defaults = UserDefaults::standard();
  if (!services_.notificationCenter) services_.notificationCenter = &NotificationCenter::defaultCenter();
}

std::optional<std::string> VLProcessorTask::backupFolder(const UserDefaults& defaults) {
  // Bookmarks are plain absolute paths on this system.
  const auto path = defaults.stringForKey(kBackupFolderKey);
  if (!path || path->empty() || path->front() != '/') return std::nullopt;
  return *path;
}

std::string VLProcessorTask::createBackupFileName(const std::string& folder, const std::string& fileName, int index) {
  if (index == 0) return folder + "/" + fileName;
  const std::string extension = extensionOf(fileName);
  return folder + "/" + withoutExtension(fileName) + "_" + std::to_string(index) + "." + extension;
}

void VLProcessorTask::start() {
  replaceOriginal_ = services_.defaults->integerForKey(kOutputOptionKey) == kReplaceOriginal;
  if (!file_ || enhancer_) return;
  EnhancerOptions options;
  options.vlTemplate = services_.selectedTemplate ? services_.selectedTemplate() : nullptr;
  options.replaceOriginal = replaceOriginal_;
  options.outputNames = services_.outputNames;
  std::unique_ptr<FileEnhancing> enhancer = services_.makeEnhancer ? services_.makeEnhancer(options) : nullptr;
  if (!enhancer) {
    vl::log::printf(vl::log::Level::Error, "could not create file enhancer for '%s'", file_->path().c_str());
    enhancer = std::make_unique<UnavailableEnhancer>();
  }
  enhancer_ = std::move(enhancer);
  // Cleared here rather than on the task thread: the main thread owns the item's fields.
  file_->error = 0;
  file_->resultTagged = false;
  file_->heldResult.reset();
  file_->errorReason.clear();
  file_->errorDetail.clear();
  // The input's folder, opened before anything reads the input and held to be the folder the file
  // was added from: the result beside it is made in this folder and the reads and the replacement
  // check it at every step, so that a folder swapped by name (for a link to another of the user's
  // folders) costs nothing outside it.
  std::optional<HeldFolder::Identity> added;
  if (const auto& identity = file_->folderIdentity())
    added = HeldFolder::Identity{dev_t(identity->device), ino_t(identity->inode)};
  file_->inputFolder = HeldFolder::open(folderOfPath(file_->path()), added);
  // The input itself, opened in that folder before anything reads it: every read goes through it.
  file_->input = HeldInput::open(file_->inputFolder.get(), lastComponent(file_->path()));
  file_->setStatus(VLFile::Analyzing);
  std::thread([self = shared_from_this()]() mutable { doProcessing(std::move(self)); }).detach();
}

void VLProcessorTask::doProcessing(std::shared_ptr<VLProcessorTask> task) {
  // Files are processed behind the window: this thread, and the threads it starts, give way to
  // the window's thread whenever both want a processor. With as many tasks as processors the
  // window otherwise waited its turn behind them, hundreds of milliseconds for a key or a click.
  errno = 0;
  const pid_t thread = ::gettid();
  const int nice = ::getpriority(PRIO_PROCESS, id_t(thread));
  if (errno == 0) ::setpriority(PRIO_PROCESS, id_t(thread), std::min(19, nice + kBackgroundNiceness));
  // The crash list in the settings names this file on disk before any work on it begins: the
  // main thread recorded it without waiting for the disk, this thread waits instead.
  if (task->services_.defaults) task->services_.defaults->synchronize();
  {
    // The first error this thread logs is what the row tells when the file fails.
    const FirstErrorLine firstError;
    task->succeeded_ = task->enhancer_->enhanceFile(task->file_);
    task->firstErrorLine_ = firstError.line();
  }
  // The thread's reference goes on the main thread too: whatever the task is the last owner of
  // (the enhancer, the settings) is released where the rest of the application lives.
  vl::dispatch::mainQueue().sync([&task] {
    task->postProcess();
    task.reset();
  });
}

void VLProcessorTask::cancel() {
  std::lock_guard lock(cancelMutex_);
  if (enhancer_ && !enhancer_->isCancelled()) enhancer_->setCancelled();
}

bool VLProcessorTask::isCancelled() const { return enhancer_ && enhancer_->isCancelled(); }

void VLProcessorTask::removeUnwantedOutput() {
  const std::string result = file_->resultPath;
  if (const auto held = std::move(file_->heldResult)) {
    held->discard();
  } else if (!result.empty() && result != file_->path()) {
    mode_t type = 0;
    if (services_.fileOperations->fileType(result, &type) == 0 && type == S_IFREG)
      services_.fileOperations->unlink(result);
  }
  file_->resultPath.clear();
}

void VLProcessorTask::failWithReason(const std::string& errorLine) {
  file_->error = 2;
  file_->errorDetail = errorLine;
  file_->errorReason = failureReasonFor(file_->path(), errorLine);
  vl::log::printf(vl::log::Level::Error, "could not process '%s': %s (error 2)", file_->path().c_str(),
                  file_->errorReason.empty() ? "reason unknown" : file_->errorReason.c_str());
}

void VLProcessorTask::postProcess() {
  // Failures of the replacement below are written on this (the main) thread.
  const FirstErrorLine replacementError;
  if (!succeeded_) {
    if (file_->error == 0 || file_->error == 2) failWithReason(firstErrorLine_);
    removeUnwantedOutput();
    file_->setStatus(VLFile::Failed);
  } else if (isCancelled()) {
    removeUnwantedOutput();
    // Back to waiting: what the abandoned run measured is no result of this file.
    file_->processingInfo = VLProcessingInfo::info();
    file_->setStatus(VLFile::ReadyToProcess);
  } else {
    bool finished = true;
    if (replaceOriginal_) {
      finished = replaceInputFileIfNeeded();
      if (finished) copyCreationDateIfNeeded();
    } else if (!file_->resultTagged) {
      // Tagged in place only when it could not be tagged before it took its name; a result
      // that would not be recognised as processed is no finished result.
      finished = file_->copyID3TagIfNeeded();
    }
    if (finished) {
      // As written, from its last byte on: a later run replaces it only while it stays so.
      VLRecorder::noteResultAsWritten(file_->resultPath);
      file_->setStatus(VLFile::Finished);
      file_->isProcessed = true;
      file_->hasCheckedVLTag = true;
    } else {
      // A result that could not take the original's place is a failure, not a finished file,
      // and is not left beside the original that stayed.
      failWithReason(replacementError.line());
      // The original could not be put back in its place: the row says where it is.
      if (replaceOriginal_ && file_->backupPath)
        file_->errorReason += " (the original is kept as '" + *file_->backupPath + "')";
      struct stat original {};
      if (!replaceOriginal_ || ::lstat(file_->path().c_str(), &original) == 0) removeUnwantedOutput();
      file_->setStatus(VLFile::Failed);
    }
  }
  file_->inputFolder.reset();
  file_->input.reset();
  services_.notificationCenter->post(kProcessorTaskDidEndNotification, shared_from_this());
}

bool VLProcessorTask::moveBackupBack(const std::string& backup, const std::string& original, std::uint32_t flags) {
  if (const int error = moveNoReplace(*services_.fileOperations, backup, original); error == 0) {
    BRVRestoreFileUserFlagsIfImmutable(original.c_str(), flags);
    return true;
  } else {
    vl::log::printf(vl::log::Level::Error, "could not move restore backup file '%s' after failed file move (%s)",
                    backup.c_str(), errorText(error).c_str());
    return false;
  }
}

bool VLProcessorTask::replaceInputFileIfNeeded() {
  if (!replaceOriginal_) return true;
  FileOperations& operations = *services_.fileOperations;
  const std::string in = file_->path();
  // A held result lies under its hidden name; its extension is the one of the name it was made for.
  const std::shared_ptr<VLHeldRecording> held = file_->heldResult;
  const std::string out = held ? held->writingPath() : file_->resultPath;
  const std::string dest = out.empty() ? std::string() : replacingExtension(in, extensionOf(held ? held->path() : out));
  if (dest.empty()) {
    vl::log::printf(vl::log::Level::Error, "could not create output file destination from in:'%s' out:'%s'",
                    in.c_str(), out.c_str());
    file_->error = 2;
    return false;
  }
  const auto folder = backupFolder(*services_.defaults);
  if (!folder) {
    file_->error = 2;
    return false;
  }
  std::error_code ec;
  if (!fs::is_directory(*folder, ec)) {
    vl::log::printf(vl::log::Level::Error, "could not backup original file to '%s' (%s)", folder->c_str(),
                    "not a folder");
    file_->error = 2;
    return false;
  }

  // The original's folder is the one the task opened before the first read: every step on the
  // original and its result goes through that folder's descriptor, never through its path, and
  // once its name leads elsewhere nothing more is done.
  // (A task that never started, with nothing read, opens it now.)
  const std::shared_ptr<const HeldFolder> inputFolder =
      file_->inputFolder ? file_->inputFolder : HeldFolder::open(folderOfPath(in));
  const auto folderChanged = [&](const char* step, const std::string& where) {
    if (!inputFolder || inputFolder->isStillThere()) return false;
    vl::log::printf(vl::log::Level::Error, "%s '%s' (%s)", step, where.c_str(), inputFolder->changedLine().c_str());
    return true;
  };
  if (folderChanged("could not backup original file to", *folder)) {
    file_->error = 2;
    return false;
  }
  if (!inputFolder || inputFolder->descriptor() < 0) {
    vl::log::printf(vl::log::Level::Error, "could not backup original file to '%s' (%s)", folder->c_str(),
                    "the original's folder cannot be opened");
    file_->error = 2;
    return false;
  }
  const int inFolder = inputFolder->descriptor();
  const std::string inFolderPath = inputFolder->path();
  const std::string name = lastComponent(in), destName = lastComponent(dest);
  struct Descriptor {
    int fd = -1;
    ~Descriptor() {
      if (fd >= 0) ::close(fd);
    }
  } backupFolderFd;
  backupFolderFd.fd = ::open(folder->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (backupFolderFd.fd < 0) {
    const int openError = errno;
    vl::log::printf(vl::log::Level::Error, "could not backup original file to '%s' (%s)", folder->c_str(),
                    errorText(openError).c_str());
    file_->error = 2;
    return false;
  }
  const int backupFd = backupFolderFd.fd;

  struct stat originalInfo {};
  const bool found = ::fstatat(inFolder, name.c_str(), &originalInfo, AT_SYMLINK_NOFOLLOW) == 0;
  if (!found || !S_ISREG(originalInfo.st_mode)) {
    // Gone, or something other than a file (a link) put at its name since it was read.
    const int lstatError = found ? ESTALE : errno;
    vl::log::printf(vl::log::Level::Error, "could not backup original file to '%s' (%s)", folder->c_str(),
                    errorText(lstatError).c_str());
    file_->error = 2;
    return false;
  }
  // Only the very file that was processed is replaced: the one the task read.
  if (const auto& input = file_->input; input && input->isOpen() &&
                                        (input->info().st_dev != originalInfo.st_dev || input->info().st_ino != originalInfo.st_ino)) {
    vl::log::printf(vl::log::Level::Error, "could not backup original file to '%s' (%s)", folder->c_str(),
                    errorText(ESTALE).c_str());
    file_->error = 2;
    return false;
  }
  // The result never takes the place of another file: found before anything moves (the
  // original itself under another letter case is no other file).
  if (struct stat destInfo {}; destName != name && ::fstatat(inFolder, destName.c_str(), &destInfo, AT_SYMLINK_NOFOLLOW) == 0 &&
                               (destInfo.st_dev != originalInfo.st_dev || destInfo.st_ino != originalInfo.st_ino)) {
    vl::log::printf(vl::log::Level::Error, "could not move processed file to '%s' (%s)", dest.c_str(),
                    errorText(EEXIST).c_str());
    file_->error = 2;
    return false;
  }
  // An original that another user can still change (through a link of his to the same file, or
  // by its mode) is copied into the backup folder as a new file of the user's alone: what
  // Restore puts back is then what was backed up.
  const bool othersCanChange = [&] {
    if (originalInfo.st_nlink > 1 || (originalInfo.st_mode & S_IWOTH)) return true;
    if (!(originalInfo.st_mode & S_IWGRP)) return false;
    if (originalInfo.st_gid != ::getegid()) return true;
    const struct group* group = ::getgrgid(originalInfo.st_gid);
    return !group || (group->gr_mem && group->gr_mem[0]);
  }();

  // Each step from here on is recorded on the disk before it is taken: a crash or a kill in
  // the middle is finished or rolled back at the next start, and the original is never left
  // only in the backup folder with an unfinished result where the user looks for it.
  const std::shared_ptr<PendingWork> pending = services_.pendingWork ? services_.pendingWork : PendingWork::shared();
  std::optional<std::string> entry;
  bool keepEntry = false;
  struct EntryDone {
    const std::shared_ptr<PendingWork>& pending;
    std::optional<std::string>& entry;
    bool& keep;
    ~EntryDone() {
      if (pending && entry && !keep) pending->done(*entry);
    }
  } entryDone{pending, entry, keepEntry};

  // 1. The original into the backup folder, under a name no other file has.
  const std::uint32_t flags = BRVRemoveFileImmutableFlagIfExists(in.c_str());
  std::string backup, backupName;
  int error = EEXIST;
  for (int index = 0; index < kBackupIndexLimit && error == EEXIST; index += 2) {
    backup = createBackupFileName(*folder, name, index);
    backupName = lastComponent(backup);
    struct stat taken {};
    if (::fstatat(backupFd, backupName.c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0) continue;  // error stays EEXIST
    if (pending) {
      entry = pending->noteReplacement({in, backup, out, dest, std::uint64_t(originalInfo.st_size),
                                        PendingWork::FileIdentity{std::uint64_t(originalInfo.st_dev),
                                                                  std::uint64_t(originalInfo.st_ino),
                                                                  std::uint32_t(originalInfo.st_uid)},
                                        PendingWork::identityOf(out)});
      if (!entry) {
        error = EIO;
        break;
      }
    }
    if (folderChanged("could not backup original file to", backup)) {
      error = ESTALE;
    } else {
      // Another file that took the original's name since it was looked at is not the user's to
      // move (ESTALE).
      error = moveNoReplaceBetween(operations, inFolder, inFolderPath, name, backupFd, *folder, backupName,
                                   originalInfo, othersCanChange, 0600);
    }
    if (error != 0 && entry) {
      pending->done(*entry);
      entry.reset();
    }
  }
  if (error != 0) {
    vl::log::printf(vl::log::Level::Error, "could not backup original file to '%s' (%s)", backup.c_str(),
                    errorText(error).c_str());
    BRVRestoreFileUserFlagsIfImmutable(in.c_str(), flags);
    file_->error = 2;
    return false;
  }
  // The original back in its place, into the folder it came from (never by its path).
  const auto putBack = [&] {
    struct stat backupInfo {};
    int backError = ::fstatat(backupFd, backupName.c_str(), &backupInfo, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
    if (backError == 0)
      backError = moveNoReplaceBetween(operations, backupFd, *folder, backupName, inFolder, inFolderPath, name,
                                       backupInfo, false, 0);
    if (backError != 0) {
      vl::log::printf(vl::log::Level::Error, "could not move restore backup file '%s' after failed file move (%s)",
                      backup.c_str(), errorText(backError).c_str());
      return false;
    }
    BRVRestoreFileUserFlagsIfImmutable(in.c_str(), flags);
    return true;
  };

  // 2. The tags and the own tag onto the result while it still has its own name: a result
  // that cannot be marked as processed never takes the original's place.
  file_->backupPath = backup;
  if (!file_->copyID3TagIfNeeded()) {
    vl::log::printf(vl::log::Level::Error, "could not mark processed file '%s'; original restored", out.c_str());
    // Not put back now: the next start tries again.
    keepEntry = !putBack();
    file_->backupPath.reset();
    file_->error = 2;
    return false;
  }

  // 3. The result, on the disk, into the original's place; never over another file, and never a
  // file other than the result (a held result checks that what it moves is itself). It is
  // readable by whom the original was: its mode bits, and its group where the user may give it.
  if (folderChanged("could not move processed file to", dest)) {
    // The original stays in the backup folder: put back by name it would go to the other folder.
    vl::log::printf(vl::log::Level::Error, "the original of '%s' is kept as '%s'", in.c_str(), backup.c_str());
    file_->error = 2;
    return false;
  }
  if (held) {
    takeOriginalsAccess(held->descriptorPath(), originalInfo);
    error = held->placeAt(dest, operations);
  } else {
    error = operations.syncFile(out);
    if (error == 0 && folderOfPath(out) == inFolderPath) {
      struct stat outInfo {};
      const std::string outName = lastComponent(out);
      error = ::fstatat(inFolder, outName.c_str(), &outInfo, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
      if (error == 0) error = moveNoReplaceBetween(operations, inFolder, inFolderPath, outName, inFolder, inFolderPath,
                                                   destName, outInfo, false, 0);
    } else if (error == 0) {
      error = moveNoReplace(operations, out, dest);
    }
  }
  if (error != 0) {
    vl::log::printf(vl::log::Level::Error, "could not move processed file to '%s' (%s)", dest.c_str(),
                    errorText(error).c_str());
    // Not put back now: the next start tries again. Meanwhile (a file made at the original's
    // name, say) the row and the log tell where the original is.
    keepEntry = !putBack();
    if (keepEntry) {
      vl::log::printf(vl::log::Level::Error, "the original of '%s' is kept as '%s'", in.c_str(), backup.c_str());
    } else {
      file_->backupPath.reset();
    }
    file_->error = 2;
    return false;
  }
  BRVRestoreFileUserFlagsIfImmutable(dest.c_str(), flags);
  file_->heldResult.reset();
  file_->setPath(dest);
  file_->resultPath = dest;
  file_->backupPath = backup;
  return true;
}

void VLProcessorTask::copyCreationDateIfNeeded() {
  if (!replaceOriginal_) return;
  const std::string source = file_->backupPath ? *file_->backupPath : file_->path();
  struct statx info {};
  const int result = ::statx(AT_FDCWD, source.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &info);
  if (result != 0 || !(info.stx_mask & STATX_BTIME)) {
    vl::log::printf(vl::log::Level::Info, "could not read creation date from '%s' (%s)", source.c_str(),
                    result != 0 ? std::strerror(errno) : "not recorded by the file system");
    return;
  }
  // Linux offers no call that sets a file's creation time: the result keeps its own, and there is
  // no copy whose failure "could not copy creation date to '%@' (%@)" would report.
}

}  // namespace vl::pipeline
