#include <vlpipeline/PendingWork.h>

#include "SyncPath.h"

#include <vlpipeline/FileOperations.h>
#include <vlpipeline/Recorder.h>
#include <vlpipeline/TemplateManager.h>

#include <brvtoolkit/CrashMonitor.h>
#include <vlplatform/Log.h>

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace vl::pipeline {
namespace fs = std::filesystem;
using vl::log::Level;

namespace {

constexpr const char* kReplaceKind = "replace";
constexpr const char* kWriteKind = "write";
// An entry is a few paths; anything much larger is not one of ours.
constexpr std::uintmax_t kEntryLimit = 64 * 1024;

std::mutex& sharedMutex() {
  static std::mutex mutex;
  return mutex;
}
std::shared_ptr<PendingWork>& sharedPending() {
  static std::shared_ptr<PendingWork> pending;
  return pending;
}

std::string randomName() {
  thread_local std::mt19937_64 engine{std::random_device{}()};
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(engine()));
  return text;
}

// The entry itself (links not followed): present, and its type bits.
bool exists(FileOperations& operations, const std::string& path, mode_t* type = nullptr) {
  mode_t t = 0;
  if (operations.fileType(path, &t) != 0) return false;
  if (type) *type = t;
  return true;
}

bool isRegularFile(FileOperations& operations, const std::string& path) {
  mode_t type = 0;
  return exists(operations, path, &type) && type == S_IFREG;
}

std::optional<std::uintmax_t> sizeOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return std::uintmax_t(st.st_size);
}

bool sameBytes(const std::string& a, const std::string& b) {
  const auto sa = sizeOf(a), sb = sizeOf(b);
  if (!sa || !sb || *sa != *sb) return false;
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  char ba[65536], bb[65536];
  while (fa && fb) {
    fa.read(ba, sizeof ba);
    fb.read(bb, sizeof bb);
    if (fa.gcount() != fb.gcount() || std::memcmp(ba, bb, std::size_t(fa.gcount())) != 0) return false;
  }
  return fa.eof() && fb.eof();
}

void putIdentity(QJsonObject& o, const char* key, const std::optional<PendingWork::FileIdentity>& identity) {
  if (!identity) return;
  QJsonObject i;
  i.insert(QStringLiteral("device"), QString::number(qulonglong(identity->device)));
  i.insert(QStringLiteral("inode"), QString::number(qulonglong(identity->inode)));
  i.insert(QStringLiteral("owner"), QString::number(identity->owner));
  o.insert(QLatin1String(key), i);
}

std::optional<PendingWork::FileIdentity> takeIdentity(const QJsonObject& o, const char* key) {
  const QJsonObject i = o.value(QLatin1String(key)).toObject();
  if (i.isEmpty()) return std::nullopt;
  bool a = false, b = false, c = false;
  PendingWork::FileIdentity identity;
  identity.device = i.value(QStringLiteral("device")).toString().toULongLong(&a);
  identity.inode = i.value(QStringLiteral("inode")).toString().toULongLong(&b);
  identity.owner = i.value(QStringLiteral("owner")).toString().toUInt(&c);
  if (!a || !b || !c) return std::nullopt;
  return identity;
}

// Whether the file at `path` is a plain file the batch may act on: the recorded one when the
// entry recorded it, else at least one of this user's.
bool isRecorded(const std::string& path, const std::optional<PendingWork::FileIdentity>& recorded) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return false;
  return !recorded || (recorded->device == std::uint64_t(st.st_dev) && recorded->inode == std::uint64_t(st.st_ino) &&
                       recorded->owner == st.st_uid);
}

std::string stemOfPath(const std::string& path) { return fs::path(path).stem().string(); }

// Whether the entry names paths of the shapes a replacement has: the result a "_VL" name, the
// destination the original's name in its folder, the backup the original's name (numbered or
// not). An entry that names anything else was not written by the batch.
bool hasReplacementShape(const PendingWork::Replacement& r) {
  const fs::path original(r.original), destination(r.destination), backup(r.backup);
  if (destination.parent_path() != original.parent_path() || destination.stem() != original.stem()) return false;
  const std::string originalStem = original.stem().string(), backupStem = backup.stem().string();
  if (backupStem.compare(0, originalStem.size(), originalStem) != 0) return false;
  const std::string index = backupStem.substr(originalStem.size());
  if (!index.empty() && (index.size() < 2 || index[0] != '_' ||
                         index.find_first_not_of("0123456789", 1) != std::string::npos))
    return false;
  // The result under its "_VL" name, or (held until it takes the original's place) under the
  // hidden name of a recording.
  return r.result.empty() || VLRecorder::isResultName(stemOfPath(r.result)) ||
         (VLRecorder::isWritingName(fs::path(r.result).filename().string()) &&
          fs::path(r.result).parent_path() == original.parent_path());
}

void removeResult(FileOperations& operations, const std::string& result) {
  if (result.empty() || !isRegularFile(operations, result)) return;
  if (!isRecorded(result, std::nullopt)) {
    vl::log::printf(Level::Error, "'%s' is not a result this user wrote; left as it is", result.c_str());
    return;
  }
  if (const int error = operations.unlink(result); error != 0 && error != ENOENT)
    vl::log::printf(Level::Error, "could not remove unfinished result '%s' (%s)", result.c_str(), std::strerror(error));
}

std::string text(const QJsonObject& o, const char* key) { return o.value(QLatin1String(key)).toString().toStdString(); }


// One interrupted replacement, by what is on the disk now.
PendingWork::Recovered recoverReplacement(FileOperations& operations, const PendingWork::Replacement& r) {
  PendingWork::Recovered outcome{r.original, r.original, false};
  const bool backupThere = isRegularFile(operations, r.backup);
  const bool originalThere = exists(operations, r.original);
  const bool resultThere = isRegularFile(operations, r.result);
  const bool destinationThere = exists(operations, r.destination);

  if (!backupThere) {
    // The original never left (or a copy across file systems had not reached the backup name):
    // only the result of the interrupted run goes.
    removeResult(operations, r.result);
    vl::log::printf(Level::Info, "interrupted replacement of '%s' rolled back: the original was never moved",
                    r.original.c_str());
    return outcome;
  }
  if (originalThere && resultThere) {
    // A copy into the backup folder that was complete but whose source was not yet removed:
    // only when the file at the original's name is the original itself (a copy someone put
    // there must not cost the real original its backup).
    if (isRecorded(r.original, r.originalIdentity) && isRecorded(r.backup, std::nullopt) && sameBytes(r.original, r.backup)) {
      operations.unlink(r.backup);
      removeResult(operations, r.result);
      vl::log::printf(Level::Info, "interrupted replacement of '%s' rolled back", r.original.c_str());
    } else {
      vl::log::printf(Level::Error, "interrupted replacement of '%s': files differ from what was recorded; left as they are",
                      r.original.c_str());
    }
    return outcome;
  }
  if (!resultThere && destinationThere) {
    // The result had taken the original's place: the replacement is complete.
    outcome.found = r.destination;
    outcome.finished = true;
    vl::log::printf(Level::Info, "interrupted replacement of '%s' was complete: the result is at '%s'",
                    r.original.c_str(), r.destination.c_str());
    return outcome;
  }
  if (!originalThere) {
    // The original is in the backup folder and the result never took its place: put it back,
    // never over another file, and only when it is the file that was moved.
    const auto size = sizeOf(r.backup);
    // Moved within its file system the backup is the original itself; copied to another, it is
    // a file of this user of the original's size.
    const auto backupIdentity = PendingWork::identityOf(r.backup);
    const bool sameFile = r.originalIdentity && backupIdentity && *backupIdentity == *r.originalIdentity;
    const bool copied = (!r.originalIdentity || !backupIdentity || backupIdentity->device != r.originalIdentity->device) &&
                        isRecorded(r.backup, std::nullopt);
    if (!size || *size != r.originalSize || !(sameFile || copied)) {
      vl::log::printf(Level::Error, "interrupted replacement of '%s': the backup '%s' is not the original; left as it is",
                      r.original.c_str(), r.backup.c_str());
      outcome.found = r.backup;
      return outcome;
    }
    if (const int error = moveNoReplace(operations, r.backup, r.original); error != 0) {
      vl::log::printf(Level::Error, "could not move original back from '%s' to '%s' (%s)", r.backup.c_str(),
                      r.original.c_str(), std::strerror(error));
      outcome.found = r.backup;
      return outcome;
    }
    operations.syncFolder(folderOfPath(r.original));
    removeResult(operations, r.result);
    vl::log::printf(Level::Info, "interrupted replacement of '%s' rolled back: the original is back in place",
                    r.original.c_str());
    return outcome;
  }
  vl::log::printf(Level::Error, "interrupted replacement of '%s': files left as they are", r.original.c_str());
  return outcome;
}

}  // namespace

namespace {
// Owner only: the entries name the user's files.
bool makeFolder(const std::string& folder) {
  std::error_code ec;
  fs::create_directories(fs::path(folder).parent_path(), ec);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    vl::log::printf(Level::Error, "could not create folder '%s' (%s)", folder.c_str(), std::strerror(errno));
    return false;
  }
  return true;
}
}  // namespace

PendingWork::PendingWork(std::string folder) : folder_(std::move(folder)) { makeFolder(folder_); }

std::shared_ptr<PendingWork> PendingWork::standard() {
  const auto support = BRVAppSupportFolder("Velmora");
  if (!support) return nullptr;
  return std::make_shared<PendingWork>(*support + "/Pending");
}

std::shared_ptr<PendingWork> PendingWork::shared() {
  std::lock_guard lock(sharedMutex());
  return sharedPending();
}

void PendingWork::setShared(std::shared_ptr<PendingWork> pending) {
  std::lock_guard lock(sharedMutex());
  sharedPending() = std::move(pending);
}

std::optional<std::string> PendingWork::write(const std::string& kind, const std::string& json) {
  const std::string id = kind + "-" + randomName() + ".json";
  const std::string hidden = folder_ + "/." + id;
  const std::string path = folder_ + "/" + id;
  int fd = ::open(hidden.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0 && errno == ENOENT && makeFolder(folder_))
    fd = ::open(hidden.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  int error = fd < 0 ? errno : 0;
  if (fd >= 0) {
    std::size_t done = 0;
    while (error == 0 && done < json.size()) {
      const ssize_t n = ::write(fd, json.data() + done, json.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) error = n < 0 ? errno : EIO;
      else done += std::size_t(n);
    }
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    ::close(fd);
    if (error == 0 && ::rename(hidden.c_str(), path.c_str()) != 0) error = errno;
    if (error != 0) ::unlink(hidden.c_str());
  }
  if (error == 0) error = syncPath(folder_, O_RDONLY | O_DIRECTORY);
  if (error != 0) {
    vl::log::printf(Level::Error, "could not record pending work in '%s' (%s)", folder_.c_str(), std::strerror(error));
    ::unlink(path.c_str());
    return std::nullopt;
  }
  return id;
}

std::optional<PendingWork::FileIdentity> PendingWork::identityOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{std::uint64_t(st.st_dev), std::uint64_t(st.st_ino), std::uint32_t(st.st_uid)};
}

std::optional<std::string> PendingWork::noteReplacement(const Replacement& r) {
  QJsonObject o;
  putIdentity(o, "originalIdentity", r.originalIdentity);
  o.insert(QStringLiteral("original"), QString::fromStdString(r.original));
  o.insert(QStringLiteral("backup"), QString::fromStdString(r.backup));
  o.insert(QStringLiteral("result"), QString::fromStdString(r.result));
  o.insert(QStringLiteral("destination"), QString::fromStdString(r.destination));
  o.insert(QStringLiteral("originalSize"), QString::number(qulonglong(r.originalSize)));
  return write(kReplaceKind, QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString());
}

std::optional<std::string> PendingWork::noteWriting(const std::string& writingPath) {
  QJsonObject o;
  o.insert(QStringLiteral("writing"), QString::fromStdString(writingPath));
  return write(kWriteKind, QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString());
}

void PendingWork::done(const std::string& id) {
  if (id.empty() || id.find('/') != std::string::npos) return;
  if (::unlink((folder_ + "/" + id).c_str()) == 0) syncPath(folder_, O_RDONLY | O_DIRECTORY);
}

std::vector<PendingWork::Recovered> PendingWork::recover(FileOperations& operations) {
  std::vector<Recovered> recovered;
  // Entries in a folder someone else owns or can write into may be planted: none is acted on.
  if (std::error_code missing; !fs::exists(folder_, missing) || !privateFolder(folder_)) return recovered;
  std::vector<fs::path> entries;
  std::error_code ec;
  for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code typeError;
    if (name.front() == '.') {
      // An entry that never reached its name: the work it described had not begun.
      if (name.ends_with(".json")) fs::remove(it->path(), typeError);
      continue;
    }
    if (name.ends_with(".json") && fs::is_regular_file(it->symlink_status(typeError))) entries.push_back(it->path());
  }
  std::sort(entries.begin(), entries.end());
  for (const auto& entry : entries) {
    std::error_code sizeError;
    const auto size = fs::file_size(entry, sizeError);
    QJsonObject o;
    if (!sizeError && size <= kEntryLimit) {
      std::ifstream in(entry, std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(in)), {});
      o = QJsonDocument::fromJson(QByteArray::fromStdString(bytes)).object();
    }
    const std::string name = entry.filename().string();
    if (name.starts_with(std::string(kReplaceKind) + "-")) {
      Replacement r;
      r.original = text(o, "original");
      r.backup = text(o, "backup");
      r.result = text(o, "result");
      r.destination = text(o, "destination");
      r.originalSize = o.value(QStringLiteral("originalSize")).toString().toULongLong();
      r.originalIdentity = takeIdentity(o, "originalIdentity");
      const bool absolute = !r.original.empty() && r.original.front() == '/' && !r.backup.empty() &&
                            r.backup.front() == '/' && !r.destination.empty() && r.destination.front() == '/' &&
                            (r.result.empty() || r.result.front() == '/');
      if (!absolute) {
        vl::log::printf(Level::Error, "unreadable pending work '%s' dropped", entry.c_str());
      } else if (!hasReplacementShape(r)) {
        vl::log::printf(Level::Error,
                        "pending work '%s' names files the batch does not write ('%s', '%s'); nothing moved, it is "
                        "dropped",
                        entry.c_str(), r.original.c_str(), r.backup.c_str());
      } else {
        recovered.push_back(recoverReplacement(operations, r));
      }
    } else if (name.starts_with(std::string(kWriteKind) + "-")) {
      // A recording cut short: its hidden partial file goes; never anything of another name.
      const std::string writing = text(o, "writing");
      if (!writing.empty() && writing.front() == '/' &&
          VLRecorder::isWritingName(fs::path(writing).filename().string()) && isRegularFile(operations, writing) &&
          isRecorded(writing, std::nullopt))
        operations.unlink(writing);
    }
    fs::remove(entry, ec);
  }
  if (!entries.empty()) syncPath(folder_, O_RDONLY | O_DIRECTORY);
  return recovered;
}

std::vector<PendingWork::Recovered> PendingWork::recover(FileOperations& operations, brv::BRVCrashMonitor& monitor) {
  auto recovered = recover(operations);
  for (const auto& r : recovered) {
    if (r.found == r.original) continue;
    const auto listed = monitor.paths();
    if (!listed || std::find(listed->begin(), listed->end(), r.original) == listed->end()) continue;
    // The warning names the file as the user finds it, not a name that is gone.
    auto paths = *listed;
    std::replace(paths.begin(), paths.end(), r.original, r.found);
    monitor.setPaths(paths);
  }
  return recovered;
}

}  // namespace vl::pipeline
