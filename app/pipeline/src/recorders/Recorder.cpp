#include <vlpipeline/Recorder.h>

#include "TextFormat.h"

#include <vlpipeline/FileItem.h>
#include <vlpipeline/FileOperations.h>
#include <vlpipeline/OutputNames.h>
#include <vlpipeline/PendingWork.h>

#include "BlockWorker.h"
#include "recorders/Recorders.h"

#include <vlplatform/Log.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <climits>
#include <filesystem>
#include <mutex>
#include <optional>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Opens `folder` below `base` (a descriptor the caller keeps), creating the missing folders on
// the way; no part of it is followed through a link. Logs and answers -1 on failure.
int openFolderBelow(int base, const fs::path& baseName, const fs::path& sub) {
  int fd = ::fcntl(base, F_DUPFD_CLOEXEC, 0);
  fs::path reached = baseName;
  for (const auto& part : sub) {
    if (fd < 0) break;
    if (part.empty() || part == ".") continue;
    reached /= part;
    if (::mkdirat(fd, part.c_str(), 0777) != 0 && errno != EEXIST) {
      const int error = errno;
      ::close(fd);
      vl::log::printf(vl::log::Level::Error, "recording folder '%s' could not be created (%s)", reached.c_str(),
                      std::strerror(error));
      return -1;
    }
    const int next = ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int error = errno;
    ::close(fd);
    if (next < 0) {
      vl::log::printf(vl::log::Level::Error, "recording folder '%s' could not be created (%s)", reached.c_str(),
                      error == ELOOP || error == ENOTDIR ? "not a folder" : std::strerror(error));
      return -1;
    }
    fd = next;
  }
  return fd;
}

// Creates `folder` with its missing parents and opens it; logs and answers -1 on failure.
int openFolder(const fs::path& folder) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) fs::create_directories(folder, ec);
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    vl::log::printf(vl::log::Level::Error, "recording folder '%s' could not be created (%s)", folder.c_str(),
                    (ec ? ec.message() : std::string(std::strerror(errno))).c_str());
    return -1;
  }
  return fd;
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

constexpr std::string_view kWritingMark = ".part-";
constexpr std::size_t kRandomLength = 6;
// Names longer than this get the short hidden name: the marks must still fit in 255 bytes.
constexpr std::size_t kLongName = 200;

std::string randomLetters() {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::mt19937_64 engine{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
  std::string s;
  for (std::size_t i = 0; i < kRandomLength; ++i) s += kLetters[pick(engine)];
  return s;
}

}  // namespace

void VLRecorder::WorkerEnd::operator()(vl::pipeline::BlockWorker* worker) const { delete worker; }

void VLRecorder::deliver(const AudioBufferList* list, UInt32 frames) {
  // (Frames after the end go where they always went: to the subclass, which refuses them.)
  if (!threadWrite_ || finished_) {
    if (writeError_ == 0) recordDataInternal(list, frames);
    return;
  }
  if (!encodingThread_)
    encodingThread_.reset(new vl::pipeline::BlockWorker([this](const AudioBufferList* data, UInt32 n) {
      if (writeError_ == 0) threadWrite_(data, n);
    }));
  encodingThread_->hand(list, frames);
}

void VLRecorder::stopEncodingThread() {
  // The frames handed so far are written first, while the worker is still known as this
  // recorder's: a write that fails among them is kept and told on this thread, whose first error
  // line tells the file's failure. (Ended at once, the worker wrote them while the recorder no
  // longer knew it, and logged the failure on its own thread: the row said "reason unknown".)
  if (encodingThread_ && !encodingThread_->isWorkerThread()) encodingThread_->settle();
  encodingThread_.reset();
}

int VLRecorder::writeError() const {
  if (encodingThread_ && !encodingThread_->isWorkerThread()) encodingThread_->settle();
  return writeError_;
}

VLRecorder::~VLRecorder() {
  stopEncodingThread();
  removeWritingFile();
  if (folderFd_ >= 0) ::close(folderFd_);
}

void VLRecorder::removeWritingFile() {
  if (writingPath_.empty()) return;
  // Only while the name still is the file this recorder made: a name swapped for another file
  // (another user's, through the folder) is left alone.
  struct stat own {}, named {};
  if (fd_ >= 0 && ::fstat(fd_, &own) == 0 &&
      ::fstatat(folderFd_, writingName_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(own, named))
    ::unlinkat(folderFd_, writingName_.c_str(), 0);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  writingPath_.clear();
  pendingDone();
}

std::string VLRecorder::descriptorPath() const {
  return fd_ >= 0 ? "/proc/self/fd/" + std::to_string(fd_) : std::string();
}

bool VLRecorder::failWrite(int error, const char* kind) {
  return failWrite(error, kind, std::strerror(error != 0 ? error : EIO));
}

// A write that fails loses the file: the recording fails instead of going on with a hole, and one
// line says so for every kind ("could not record caf data (%ld)" and its kind, the status or the
// system's reason in the parentheses; the mp3 recorder's short write, "error writing mp3 data",
// is one of them).
bool VLRecorder::failWrite(int error, const char* kind, const std::string& reason) {
  if (writeError_ == 0) {
    writeError_ = error != 0 ? error : EIO;
    const std::string line = std::string("could not record ") + kind + " data (" + reason + ")";
    if (encodingThread_ && encodingThread_->isWorkerThread())
      encodingThread_->keepErrorLine(line);
    else
      vl::log::printf(vl::log::Level::Error, "%s", line.c_str());
  }
  return false;
}

bool VLRecorder::writeAll(const void* data, std::size_t size, const char* kind) {
  if (writeError_ != 0) return false;
  const auto* p = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd_, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return failWrite(n < 0 ? errno : EIO, kind);
    p += n;
    size -= std::size_t(n);
  }
  return true;
}

void VLRecorder::notePending() {
  if (writingPath_.empty() || !pendingEntry_.empty()) return;
  if (const auto pending = vl::pipeline::PendingWork::shared())
    pendingEntry_ = pending->noteWriting(writingPath_).value_or(std::string());
}

void VLRecorder::pendingDone() {
  if (pendingEntry_.empty()) return;
  if (const auto pending = vl::pipeline::PendingWork::shared()) pending->done(pendingEntry_);
  pendingEntry_.clear();
}

bool VLRecorder::isWritingName(std::string_view name) {
  if (name.size() < 1 + kWritingMark.size() + kRandomLength || name.front() != '.') return false;
  const std::string_view tail = name.substr(name.size() - kRandomLength - kWritingMark.size(), kWritingMark.size());
  return tail == kWritingMark;
}

std::string VLRecorder::beginFile(const std::string& folder, const std::string& name) {
  fileName_ = name + "." + fileExtension();
  setPath(folder + "/" + fileName_);
  if (folderFd_ < 0 && (folderFd_ = openFolder(folder)) < 0) return {};
  const std::string stem = fileName_.size() > kLongName ? std::string("velmora") : fileName_;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string candidate = "." + stem + std::string(kWritingMark) + randomLetters();
    // A kill between the file's creation and its record would leave an empty hidden file that no
    // start knows of: the name is recorded first (the next start removes an empty file there),
    // then the file with its identity.
    std::string named;
    if (struct stat st {}; ::fstatat(folderFd_, candidate.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) continue;
    if (journalled_)
      if (const auto pending = vl::pipeline::PendingWork::shared())
        named = pending->noteWriting(folder + "/" + candidate).value_or(std::string());
    // Exclusive and not through a link: the file is ours alone from the first byte, and every
    // later write goes through this descriptor, never through the name.
    const int fd = ::openat(folderFd_, candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    const int error = errno;
    if (fd >= 0) {
      fd_ = fd;
      writingName_ = candidate;
      writingPath_ = folder + "/" + candidate;
      if (journalled_) notePending();
      if (!named.empty())
        if (const auto pending = vl::pipeline::PendingWork::shared()) pending->done(named);
      return writingPath_;
    }
    if (!named.empty())
      if (const auto pending = vl::pipeline::PendingWork::shared()) pending->done(named);
    errno = error;
    if (errno != EEXIST) {
      vl::log::printf(vl::log::Level::Error, "could not create '%s' (%s)", (folder + "/" + candidate).c_str(),
                      std::strerror(errno));
      return {};
    }
  }
  vl::log::printf(vl::log::Level::Error, "could not create a hidden file beside '%s'", path().c_str());
  return {};
}

bool VLRecorder::finishRecording() {
  if (finished_) return finishResult_;
  stopEncodingThread();
  finished_ = true;
  bool ok = completeFile() && writeError_ == 0;
  if (!writingPath_.empty()) {
    if (ok && beforeCommit_) ok = beforeCommit_(descriptorPath());
    if (ok) ok = commit();
    if (!ok) removeWritingFile();
  }
  finishResult_ = ok;
  return ok;
}

int VLRecorder::syncedUnderItsHiddenName() const {
  if (::fsync(fd_) != 0) return errno;
  struct stat own {}, named {};
  if (::fstat(fd_, &own) != 0 || ::fstatat(folderFd_, writingName_.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
      !sameFile(own, named))
    return ESTALE;
  return 0;
}

std::shared_ptr<VLHeldRecording> VLRecorder::finishAndHold() {
  if (finished_) return nullptr;
  stopEncodingThread();
  finished_ = true;
  bool ok = completeFile() && writeError_ == 0 && !writingPath_.empty();
  if (ok && beforeCommit_) ok = beforeCommit_(descriptorPath());
  std::shared_ptr<VLHeldRecording> held;
  if (ok) {
    // On the disk, and still the file under the hidden name, as before a rename into place.
    int error = syncedUnderItsHiddenName();
    const int folder = error == 0 ? ::fcntl(folderFd_, F_DUPFD_CLOEXEC, 0) : -1;
    if (error == 0 && folder < 0) error = errno;
    if (error != 0) {
      if (error == ENOSPC || error == EDQUOT || error == EIO) failWrite(error, fileExtension().c_str());
      vl::log::printf(vl::log::Level::Error, "could not finish recorded file '%s' (%s)", writingPath_.c_str(),
                      std::strerror(error));
      ok = false;
    } else {
      held.reset(new VLHeldRecording());
      held->fd_ = fd_;
      held->folderFd_ = folder;
      held->folderPath_ = writingPath_.substr(0, writingPath_.size() - writingName_.size() - 1);
      held->writingName_ = writingName_;
      held->writingPath_ = writingPath_;
      held->path_ = path_;
      held->pendingEntry_ = pendingEntry_;
      fd_ = -1;
      writingPath_.clear();
      writingName_.clear();
      pendingEntry_.clear();
    }
  }
  if (!ok) removeWritingFile();
  finishResult_ = ok;
  return held;
}

VLHeldRecording::~VLHeldRecording() { discard(); }

std::string VLHeldRecording::descriptorPath() const {
  return fd_ >= 0 ? "/proc/self/fd/" + std::to_string(fd_) : std::string();
}

bool VLHeldRecording::isStillAt(const std::string& name) const {
  struct stat own {}, named {};
  return fd_ >= 0 && ::fstat(fd_, &own) == 0 &&
         ::fstatat(folderFd_, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(own, named);
}

int VLHeldRecording::placeAt(const std::string& destination, vl::pipeline::FileOperations& operations) {
  if (placed_ || fd_ < 0) return EINVAL;
  const auto slash = destination.find_last_of('/');
  if (slash == std::string::npos || destination.substr(0, slash) != folderPath_) return EXDEV;
  const std::string name = destination.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return EINVAL;
  // Moved by its name in the folder the recording opened, so the hidden name must still be this
  // file before, and the new name this file after: someone who can write the folder could have
  // swapped either, and another file must never take the original's place.
  if (!isStillAt(writingName_)) return ESTALE;
  // The tags written into the held file since it was finished reach the disk before its name does.
  if (::fsync(fd_) != 0) return errno;
  if (const int error = operations.renameNoReplaceAt(folderFd_, folderPath_, writingName_, name); error != 0)
    return error;
  if (!isStillAt(name)) {
    if (const int error = operations.renameNoReplaceAt(folderFd_, folderPath_, name, writingName_); error != 0)
      vl::log::printf(vl::log::Level::Error, "could not take a file that is not the result away from '%s' (%s)",
                      destination.c_str(), std::strerror(error));
    return ESTALE;
  }
  if (::fsync(folderFd_) != 0)
    vl::log::printf(vl::log::Level::Warning, "could not sync folder of '%s' (%s)", destination.c_str(),
                    std::strerror(errno));
  placed_ = true;
  release();
  return 0;
}

void VLHeldRecording::discard() {
  if (placed_ || fd_ < 0) return;
  if (isStillAt(writingName_)) ::unlinkat(folderFd_, writingName_.c_str(), 0);
  release();
}

void VLHeldRecording::release() {
  if (!pendingEntry_.empty())
    if (const auto pending = vl::pipeline::PendingWork::shared()) pending->done(pendingEntry_);
  pendingEntry_.clear();
  if (fd_ >= 0) ::close(fd_);
  if (folderFd_ >= 0) ::close(folderFd_);
  fd_ = folderFd_ = -1;
}

void VLRecorder::abandon() {
  stopEncodingThread();
  if (!finished_) {
    finished_ = true;
    completeFile();  // closes the file; its contents no longer matter
  }
  finishResult_ = false;
  removeWritingFile();
}

bool VLRecorder::commit() {
  // On the disk before it takes the name: after a crash the name holds the whole file or the
  // one it held before, never a part. The hidden name must still be this file: a file swapped
  // in under it is never put in place.
  int error = syncedUnderItsHiddenName();
  if (error == 0) error = journalled_ ? placeUnderFreeName() : (::renameat(folderFd_, writingName_.c_str(), folderFd_,
                                                                           fileName_.c_str()) == 0 ? 0 : errno);
  if (error != 0) {
    if (error == ENOSPC || error == EDQUOT || error == EIO) failWrite(error, fileExtension().c_str());
    vl::log::printf(vl::log::Level::Error, "could not put recorded file in place at '%s' (%s)", path_.c_str(),
                    std::strerror(error));
    return false;
  }
  ::close(fd_);
  fd_ = -1;
  writingPath_.clear();
  pendingDone();
  if (::fsync(folderFd_) != 0)
    vl::log::printf(vl::log::Level::Warning, "could not sync folder of '%s' (%s)", path_.c_str(), std::strerror(errno));
  return true;
}

int VLRecorder::placeUnderFreeName() {
  // A result replaces only a result. A numbered name was free when the recording began and is
  // taken only while still free; a file of the user's saved at the name while this one was
  // written stays where it is, and the result takes the next free number, said in its row.
  const std::string folder = path_.substr(0, path_.size() - fileName_.size());
  const std::string extension = fileName_.substr(fileName_.find_last_of('.'));
  const std::string held = fileName_;
  auto renameNoReplace = [&](const std::string& to) {
    return vl::pipeline::FileOperations::system()->renameNoReplaceAt(folderFd_, folder, writingName_, to);
  };
  // A result of the application still as it wrote it is replaced, as always; a free name is
  // taken only while still free.
  struct stat there {};
  if (::fstatat(folderFd_, fileName_.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0) {
    if (isReplaceableResult(folderFd_, fileName_))
      return ::renameat(folderFd_, writingName_.c_str(), folderFd_, fileName_.c_str()) == 0 ? 0 : errno;
  } else if (const int error = renameNoReplace(fileName_); error != EEXIST) {
    return error;
  }
  const std::string stem = plainStem_.empty() ? fileName_.substr(0, fileName_.size() - extension.size()) : plainStem_;
  for (int number = 2; number < 10000; ++number) {
    const std::string candidate = stem + " " + std::to_string(number) + extension;
    if (nameTooLong(folderFd_, candidate)) {
      vl::log::printf(vl::log::Level::Error, "could not create '%s' (%s)", (folder + candidate).c_str(),
                      std::strerror(ENAMETOOLONG));
      return ENAMETOOLONG;
    }
    const int error = renameNoReplace(candidate);
    if (error == EEXIST) continue;
    if (error != 0) return error;
    vl::log::printf(vl::log::Level::Warning, "'%s' was saved by someone else while its result was written: the result is '%s'",
                    path_.c_str(), (folder + candidate).c_str());
    if (passedOverName_.empty()) passedOverName_ = held;
    fileName_ = candidate;
    path_ = folder + candidate;
    return 0;
  }
  return EEXIST;
}

std::unique_ptr<VLRecorder> VLRecorder::make(std::int32_t outputFormat, const Destination& destination,
                                             const AudioStreamBasicDescription& stream) {
  switch (outputFormat) {

    case kWAV: return std::make_unique<VLWAVRecorder>(stream);

    case kMP3: return std::make_unique<VLMP3Recorder>(stream, destination.mp3Encoding);

    case kALAC: return std::make_unique<VLALACRecorder>(stream);
    case kAIFF:
      if (vl::pipeline::text::lowercase(destination.outputFileExtension) == "aif") return std::make_unique<VLAIFRecorder>(stream);
      return std::make_unique<VLAIFFRecorder>(stream);
    case kAAC: return std::make_unique<VLAACRecorder>(stream);

    case kFLAC: return std::make_unique<VLFLACRecorder>(stream, destination.flacPadding);
    default: return nullptr;
  }
}

std::unique_ptr<VLRecorder> VLRecorder::recorderForFile(const Destination& destination,
                                                        const AudioStreamBasicDescription& stream,
                                                        const AudioStreamBasicDescription& /*originalStream*/,
                                                        std::int32_t outputFormat, bool writeLameInfoHeader,
                                                        std::uint32_t bitDepth) {
  fs::path folder;
  int folderFd = -1;
  if (destination.outputOption != 0) {
    folder = fs::path(destination.inputPath).parent_path();
    if (const auto& held = destination.inputFolder) {
      // The folder the task opened before it read the input; a name that now leads to another
      // folder (swapped for a link by someone who can write its parent) gets no result.
      if (!held->isStillThere()) {
        vl::log::printf(vl::log::Level::Error, "could not create new file in '%s' (%s)", folder.c_str(),
                        held->changedLine().c_str());
        return nullptr;
      }
      folderFd = ::fcntl(held->descriptor(), F_DUPFD_CLOEXEC, 0);
    } else {
      // The input's own folder: never made here.
      folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    if (folderFd < 0) {
      vl::log::printf(vl::log::Level::Error, "could not create new file in '%s' (%s)", folder.c_str(),
                      std::strerror(errno));
      return nullptr;
    }
  } else {
    std::error_code ec;
    if (destination.outputFolder.empty() || !fs::is_directory(destination.outputFolder, ec)) {
      vl::log::printf(vl::log::Level::Error, "output folder '%s' does not exist!", destination.outputFolder.c_str());
      return nullptr;
    }
    folder = destination.outputFolder;
    fs::path sub;
    if (destination.mirrorInputFolders) {
      // The relative path comes from the folder the user dropped: it never climbs out of it,
      // but refuse one that would rather than write outside the output folder.
      sub = fs::path(destination.relativePath).parent_path();
      for (const auto& part : sub)
        if (part == ".." || part.is_absolute() || part == "/") {
          vl::log::printf(vl::log::Level::Error, "recording folder '%s' could not be created (%s)",
                          (folder / sub).c_str(), "path leaves the output folder");
          return nullptr;
        }
    }
    // The output folder is opened once for the run and every file is made relative to it.
    const int base = destination.outputNames ? destination.outputNames->folderDescriptor(folder.string())
                                             : ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (base < 0) {
      vl::log::printf(vl::log::Level::Error, "output folder '%s' could not be opened (%s)", folder.c_str(),
                      std::strerror(errno));
      return nullptr;
    }
    folderFd = openFolderBelow(base, folder, sub);
    ::close(base);
    if (folderFd < 0) return nullptr;
    if (!sub.empty()) folder /= sub;
  }
  struct FolderGuard {
    int& fd;
    ~FolderGuard() {
      if (fd >= 0) ::close(fd);
    }
  } folderGuard{folderFd};

  std::string name = fs::path(destination.inputPath).stem().string() + "_VL";

  auto recorder = make(outputFormat, destination, stream);
  if (!recorder) {
    vl::log::printf(vl::log::Level::Error, "invalid file fromat in %s",
                    "+[VLRecorder recorderForFile:withStream:originalStream:outputFormat:writeLameInfoHeader:bitDepth:]");
    return nullptr;
  }
  // Claimed before the file is created: another task of the run may be about to create it. A
  // file of the user's at the name (another song, a result he edited into his own) is never
  // replaced: the result takes the next free name.
  const std::string plain = name, suffix = "." + recorder->fileExtension();
  // A name the folder cannot hold is said as such: it is no name another file holds, and no
  // number after it makes it shorter.
  const auto tooLong = [fd = folderFd](const std::string& candidate) { return nameTooLong(fd, candidate); };
  const auto sayTooLong = [&](const std::string& candidate) {
    vl::log::printf(vl::log::Level::Error, "could not create '%s' (%s)", (folder / candidate).c_str(),
                    std::strerror(ENAMETOOLONG));
  };
  // A replacing result takes its original's name with its own extension; the numbered name it
  // is written under stays hidden and never needs to fit.
  const bool replacing = destination.outputOption == 2;
  const std::string shown = replacing ? fs::path(destination.inputPath).stem().string() + suffix : plain + suffix;
  if (tooLong(shown)) {
    sayTooLong(shown);
    return nullptr;
  }
  const auto usable = [fd = folderFd, tooLong](const std::string& candidate) {
    return tooLong(candidate) || isReplaceableResult(fd, candidate);
  };
  if (destination.outputNames) {
    name = destination.outputNames->claim(folder.string(), name, recorder->fileExtension(), destination.inputPath, usable);
  } else {
    for (int number = 2; !usable(name + suffix) && number < 10000; ++number) name = plain + " " + std::to_string(number);
  }
  if (!replacing && tooLong(name + suffix)) {
    sayTooLong(name + suffix);
    return nullptr;
  }
  if (name != plain && !usable(plain + suffix)) {
    recorder->passedOverName_ = plain + suffix;
    // A result of the application that was changed since (its tags edited) is said as such.
    const auto services = vl::pipeline::fileItemServices();
    const auto own = services ? services->readVelmoraTag("/proc/self/fd/" + std::to_string(folderFd) + "/" + plain + suffix)
                              : std::nullopt;
    if (own && own->isProcessed)
      vl::log::printf(vl::log::Level::Warning, "'%s' in '%s' was changed since Velmora wrote it: the result is '%s'",
                      (plain + suffix).c_str(), folder.c_str(), (name + suffix).c_str());
    else
      vl::log::printf(vl::log::Level::Warning, "'%s' in '%s' is not a result of Velmora: the result is '%s'",
                      (plain + suffix).c_str(), folder.c_str(), (name + suffix).c_str());
  }
  recorder->folderFd_ = std::exchange(folderFd, -1);
  recorder->journalled_ = true;
  recorder->plainStem_ = plain;
  // initWithFileName is pure: a recorder class that lacks it does not compile, so the base's
  // run-time "%s is abstract!" has no caller.
  if (!recorder->initWithFileName(name, folder.string(), writeLameInfoHeader, bitDepth)) return nullptr;
  // A kill before the file is in place leaves a hidden partial file in the user's folder: the
  // next start removes it.
  recorder->notePending();
  return recorder;
}

bool VLRecorder::nameTooLong(int folderFd, const std::string& name) {
  long limit = ::fpathconf(folderFd, _PC_NAME_MAX);
  if (limit <= 0) limit = NAME_MAX;
  if (name.size() > std::size_t(limit)) return true;
  struct stat st {};
  return ::fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENAMETOOLONG;
}

namespace {

// Where the finished results are recorded as they were written: beside the pending work, in
// the application's private data folder; empty when there is none.
std::string asWrittenRecords() {
  const auto pending = vl::pipeline::PendingWork::shared();
  if (!pending || pending->folder().empty()) return {};
  return (fs::path(pending->folder()).parent_path() / "results-as-written").string();
}

std::mutex& asWrittenMutex() {
  static std::mutex mutex;
  return mutex;
}

// A file as it stands: which file it is, its size and when its contents last changed.
std::string asWrittenLine(const struct stat& st) {
  return std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) + " " + std::to_string(st.st_size) + " " +
         std::to_string(st.st_mtim.tv_sec) + " " + std::to_string(st.st_mtim.tv_nsec);
}

std::string readAllOf(int fd) {
  std::string text;
  char buffer[1 << 14];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    text.append(buffer, std::size_t(n));
  }
  return text;
}

// The records are kept to the latest this many.
constexpr std::size_t kAsWrittenKept = 20000;

}  // namespace

void VLRecorder::noteResultAsWritten(const std::string& path) {
  const std::string records = asWrittenRecords();
  struct stat st {};
  if (records.empty() || ::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  std::lock_guard lock(asWrittenMutex());
  const int fd = ::open(records.c_str(), O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    vl::log::printf(vl::log::Level::Warning, "could not record the result '%s' as written (%s)", path.c_str(),
                    std::strerror(errno));
    return;
  }
  const std::string line = asWrittenLine(st) + "\n";
  if (::write(fd, line.data(), line.size()) != ssize_t(line.size()))
    vl::log::printf(vl::log::Level::Warning, "could not record the result '%s' as written (%s)", path.c_str(),
                    std::strerror(errno));
  // Grown past twice what is kept: the oldest go, through a complete new list put in place.
  struct stat own {};
  if (::fstat(fd, &own) == 0 && std::size_t(own.st_size) > kAsWrittenKept * 2 * 48) {
    std::string text = (::lseek(fd, 0, SEEK_SET), readAllOf(fd));
    std::size_t cut = text.size(), lines = 0;
    while (cut > 0 && lines <= kAsWrittenKept) {
      cut = text.rfind('\n', cut - 1);
      if (cut == std::string::npos) {
        cut = 0;
        break;
      }
      ++lines;
    }
    const std::string kept = text.substr(cut == 0 ? 0 : cut + 1);
    const std::string part = records + ".part";
    const int out = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out >= 0) {
      const bool written = ::write(out, kept.data(), kept.size()) == ssize_t(kept.size()) && ::fsync(out) == 0;
      ::close(out);
      if (!written || ::rename(part.c_str(), records.c_str()) != 0) ::unlink(part.c_str());
    }
  }
  ::close(fd);
}

std::optional<bool> VLRecorder::isStillAsWritten(const struct stat& st) {
  const std::string records = asWrittenRecords();
  if (records.empty()) return std::nullopt;
  std::lock_guard lock(asWrittenMutex());
  const int fd = ::open(records.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? std::optional<bool>(false) : std::nullopt;
  const std::string text = readAllOf(fd);
  ::close(fd);
  const std::string wanted = asWrittenLine(st);
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    if (text.compare(at, end - at, wanted) == 0) return true;
    at = end + 1;
  }
  return false;
}

bool VLRecorder::isReplaceableResult(int folderFd, const std::string& name) {
  struct stat st {};
  if (::fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  // A link there is replaced itself, as it always was: what it leads to is never touched.
  if (S_ISLNK(st.st_mode)) return true;
  if (!S_ISREG(st.st_mode)) return false;
  const auto services = vl::pipeline::fileItemServices();
  if (!services) return true;
  // Read through the folder's descriptor: the folder's name may lead elsewhere by now.
  const auto own = services->readVelmoraTag("/proc/self/fd/" + std::to_string(folderFd) + "/" + name);
  if (!own || !own->isProcessed) return false;
  // The stamp says the application made the file, not that it is still as made: a result the
  // user re-tagged or edited since is his file now. (Without a record of the results, as in a
  // tool of the batch's own, the stamp alone decides.)
  return isStillAsWritten(st).value_or(true);
}

bool VLRecorder::isResultName(std::string_view name) {
  constexpr std::string_view kMark = "_VL";
  // "<stem>_VL <number>": a result that took a numbered name because another held the plain one.
  if (const auto space = name.find_last_of(' '); space != std::string_view::npos && space + 1 < name.size() &&
      name.find_first_not_of("0123456789", space + 1) == std::string_view::npos)
    name = name.substr(0, space);
  return name.size() >= kMark.size() && name.substr(name.size() - kMark.size()) == kMark;
}

std::unique_ptr<VLRecorder> VLRecorder::recorderForTempFile(const std::string& path,
                                                            const AudioStreamBasicDescription& stream) {
  const fs::path p(path);
  std::unique_ptr<VLRecorder> recorder = std::make_unique<VLCAFRecorder>(stream);
  if ((recorder->folderFd_ = openFolder(p.parent_path())) < 0) return nullptr;

  if (!recorder->initWithFileName(p.filename().string(), p.parent_path().string(), false, 32)) return nullptr;
  return recorder;
}

void VLRecorder::hand(const AudioBufferList* data, UInt32 skip, UInt32 frames) {
  if (frames == 0) return;
  // Describe the frames to write by moving data pointers and byte sizes in a small list of our
  // own: no samples are copied and the caller's list stays as it is.
  // Up to eight buffers fit on the stack; the pipeline hands one interleaved buffer.
  alignas(AudioBufferList) std::uint8_t local[AudioBufferListSize(8)];
  std::vector<std::uint8_t> heap;
  std::uint8_t* storage = local;
  if (data->mNumberBuffers > 8) {
    heap.resize(AudioBufferListSize(data->mNumberBuffers));
    storage = heap.data();
  }
  auto* list = reinterpret_cast<AudioBufferList*>(storage);
  list->mNumberBuffers = data->mNumberBuffers;
  for (UInt32 i = 0; i < data->mNumberBuffers; ++i) {
    const AudioBuffer& in = data->mBuffers[i];
    AudioBuffer& out = list->mBuffers[i];
    out.mNumberChannels = in.mNumberChannels;
    out.mData = in.mData ? static_cast<std::uint8_t*>(in.mData) + std::size_t(skip) * in.mNumberChannels * 4 : nullptr;
    out.mDataByteSize = frames * in.mNumberChannels * 4;
  }
  // After a failed write the file is lost: encoding the rest would only repeat the failure. The
  // frames still count, so that whoever waits for the recording's end sees it come.
  deliver(list, frames);
  currentSampleCount_ += frames;
}

void VLRecorder::writeSilence(std::int64_t frames) {
  const UInt32 channels = std::max<UInt32>(1, stream_.mChannelsPerFrame);
  constexpr UInt32 kBlock = 512;
  std::vector<float> zeros(std::size_t(kBlock) * channels, 0.0f);
  AudioBufferList list;
  list.mNumberBuffers = 1;
  list.mBuffers[0].mNumberChannels = channels;
  list.mBuffers[0].mData = zeros.data();
  while (frames > 0) {
    UInt32 n = UInt32(std::min<std::int64_t>(frames, kBlock));
    if (targetSampleCount_ > 0) n = UInt32(std::min<std::int64_t>(n, targetSampleCount_ - currentSampleCount_));
    if (n == 0) break;
    list.mBuffers[0].mDataByteSize = n * channels * 4;
    deliver(&list, n);
    currentSampleCount_ += n;
    frames -= n;
  }
}

void VLRecorder::recordData(const AudioBufferList* data, UInt32 frames) {
  if (!data || data->mNumberBuffers == 0) return;
  if (!started_) {
    started_ = true;
    shiftPending_ = shiftSampleCount_;
    // A positive shift means the rendered audio starts late relative to the input: lead with
    // silence so the output stays aligned.
    if (shiftPending_ > 0) {
      writeSilence(shiftPending_);
      shiftPending_ = 0;
    }
  }
  std::int64_t skip = 0;
  std::int64_t n = frames;
  if (shiftPending_ < 0) {
    if (n <= -shiftPending_) {
      shiftPending_ += n;
      return;
    }
    skip = -shiftPending_;
    n -= skip;
    shiftPending_ = 0;
  }
  if (targetSampleCount_ > 0 && currentSampleCount_ + n > targetSampleCount_)
    n = std::max<std::int64_t>(0, targetSampleCount_ - currentSampleCount_);
  hand(data, UInt32(skip), UInt32(n));
}
