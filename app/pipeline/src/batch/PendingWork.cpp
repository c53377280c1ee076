#include <vlpipeline/PendingWork.h>

#include "SyncPath.h"

#include <vlpipeline/FileOperations.h>
#include <vlpipeline/Recorder.h>
#include <vlpipeline/TemplateManager.h>
#include <vlpipeline/TempFiles.h>
#include <vlpipeline/UserDefaults.h>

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
#include <dirent.h>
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
constexpr const char* kRestoreKind = "restore";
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

void putStamp(QJsonObject& o, const char* key, const std::optional<PendingWork::FileStamp>& stamp) {
  if (!stamp) return;
  QJsonObject i;
  i.insert(QStringLiteral("size"), QString::number(qulonglong(stamp->size)));
  i.insert(QStringLiteral("changeSeconds"), QString::number(qlonglong(stamp->changeSeconds)));
  i.insert(QStringLiteral("changeNanoseconds"), QString::number(qlonglong(stamp->changeNanoseconds)));
  o.insert(QLatin1String(key), i);
}

std::optional<PendingWork::FileStamp> takeStamp(const QJsonObject& o, const char* key) {
  const QJsonObject i = o.value(QLatin1String(key)).toObject();
  if (i.isEmpty()) return std::nullopt;
  bool a = false, b = false, c = false;
  PendingWork::FileStamp stamp;
  stamp.size = i.value(QStringLiteral("size")).toString().toULongLong(&a);
  stamp.changeSeconds = i.value(QStringLiteral("changeSeconds")).toString().toLongLong(&b);
  stamp.changeNanoseconds = i.value(QStringLiteral("changeNanoseconds")).toString().toLongLong(&c);
  if (!a || !b || !c) return std::nullopt;
  return stamp;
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
  if (r.result.empty()) return true;
  if (fs::path(r.result).parent_path() != original.parent_path()) return false;
  return VLRecorder::isResultName(stemOfPath(r.result)) ||
         VLRecorder::isWritingName(fs::path(r.result).filename().string());
}

void removeResult(FileOperations& operations, const std::string& result,
                  const std::optional<PendingWork::FileIdentity>& identity) {
  if (result.empty() || !isRegularFile(operations, result)) return;
  // Only the file the run made: an entry without the result's identity removes nothing.
  if (!identity || !isRecorded(result, identity)) {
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
    removeResult(operations, r.result, r.resultIdentity);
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
      removeResult(operations, r.result, r.resultIdentity);
      vl::log::printf(Level::Info, "interrupted replacement of '%s' rolled back", r.original.c_str());
    } else {
      vl::log::printf(Level::Error, "interrupted replacement of '%s': files differ from what was recorded; left as they are",
                      r.original.c_str());
    }
    return outcome;
  }
  // A result held under its hidden name keeps its identity when it takes the original's place:
  // another file at the destination (one made there meanwhile) is not the result.
  const bool heldResult = VLRecorder::isWritingName(fs::path(r.result).filename().string());
  if (!resultThere && destinationThere && heldResult && r.resultIdentity &&
      PendingWork::identityOf(r.destination) != r.resultIdentity) {
    outcome.found = r.backup;
    vl::log::printf(Level::Error,
                    "interrupted replacement of '%s': '%s' is not the result; the original is kept as '%s'",
                    r.original.c_str(), r.destination.c_str(), r.backup.c_str());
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
    removeResult(operations, r.result, r.resultIdentity);
    vl::log::printf(Level::Info, "interrupted replacement of '%s' rolled back: the original is back in place",
                    r.original.c_str());
    return outcome;
  }
  vl::log::printf(Level::Error, "interrupted replacement of '%s': files left as they are", r.original.c_str());
  return outcome;
}

// Whether the entry names paths of the shapes a restore has: the original's name beside the
// processed file (its stem, the backup's extension), the backup the original's name (numbered or
// not), and between the two steps either that name or a restore's hidden name in that folder.
bool hasRestoreShape(const PendingWork::Restore& r) {
  const fs::path result(r.result), target(r.target), backup(r.backup), staging(r.staging);
  if (target.parent_path() != result.parent_path() || target.stem() != result.stem()) return false;
  const std::string stem = result.stem().string(), backupStem = backup.stem().string();
  if (backupStem.compare(0, stem.size(), stem) != 0) return false;
  const std::string index = backupStem.substr(stem.size());
  if (!index.empty() &&
      (index.size() < 2 || index[0] != '_' || index.find_first_not_of("0123456789", 1) != std::string::npos))
    return false;
  if (target.extension() != backup.extension()) return false;
  if (r.staging == r.target) return true;
  const std::string name = staging.filename().string();
  return staging.parent_path() == result.parent_path() && name.starts_with(".velmora-restore-") &&
         isOwnTemporaryName(name);
}

// One interrupted restore, by what is on the disk now.
PendingWork::Recovered recoverRestore(FileOperations& operations, const PendingWork::Restore& r) {
  PendingWork::Recovered outcome{r.result, r.result, false};
  // The original, wherever it lies: the file that was moved (a move within its file system), or
  // a copy across file systems (a file of this user of the original's size that is not the
  // processed file).
  auto holdsOriginal = [&](const std::string& path) {
    if (!isRegularFile(operations, path)) return false;
    const auto identity = PendingWork::identityOf(path);
    if (!identity) return false;
    if (r.originalIdentity && *identity == *r.originalIdentity) return true;
    if (r.resultIdentity && *identity == *r.resultIdentity) return false;
    const auto size = sizeOf(path);
    return (!r.originalIdentity || identity->device != r.originalIdentity->device) && isRecorded(path, std::nullopt) &&
           size && *size == r.originalSize;
  };
  // The processed file the restore replaces: still the one recorded. Its inode alone does not
  // tell: a file the user copied to its name after deleting it may have been given the same one.
  auto isResult = [&](const std::string& path) {
    return r.resultIdentity && isRecorded(path, r.resultIdentity) &&
           (!r.resultStamp || PendingWork::stampOf(path) == r.resultStamp);
  };
  const bool sameName = r.staging != r.target;
  const bool backupThere = holdsOriginal(r.backup);
  if (backupThere) {
    // Nothing moved yet, or a copy across file systems was complete but its source not yet
    // removed: that copy goes (a file of this user with the backup's bytes, not the backup
    // itself), and the original stays in the backup folder.
    const auto backupIdentity = PendingWork::identityOf(r.backup);
    if (isRegularFile(operations, r.staging) && isRecorded(r.staging, std::nullopt) &&
        PendingWork::identityOf(r.staging) != backupIdentity && !isResult(r.staging) && sameBytes(r.backup, r.staging))
      operations.unlink(r.staging);
    vl::log::printf(Level::Info, "interrupted restore of '%s' rolled back: the original is in the backup folder at '%s'",
                    r.result.c_str(), r.backup.c_str());
    outcome.found = exists(operations, r.result) ? r.result : r.backup;
    return outcome;
  }
  if (holdsOriginal(r.staging)) {
    // The original reached the processed file's folder: the restore is finished, the processed
    // file goes (only the one recorded; anything else at its name is left alone).
    int error = 0;
    if (sameName) {
      if (!exists(operations, r.result) || isResult(r.result))
        error = operations.renameReplacing(r.staging, r.target);
      else
        error = EEXIST;
    } else if (isResult(r.result)) {
      operations.unlink(r.result);
    }
    if (error != 0) {
      // The name holds another file now (the user saved one there): the original goes back into
      // the backup folder, under a free name; where it cannot, it stays where it is and so does
      // the entry, so that no later start takes it for a leftover.
      const fs::path backup(r.backup);
      std::string back;
      int moveError = EEXIST;
      for (int number = 1; moveError == EEXIST && number < 1000; ++number) {
        back = number == 1 ? r.backup
                           : (backup.parent_path() / (backup.stem().string() + "_" + std::to_string(number) +
                                                      backup.extension().string()))
                                 .string();
        if (!exists(operations, back)) moveError = moveNoReplace(operations, r.staging, back);
      }
      if (moveError == 0) {
        vl::log::printf(Level::Error,
                        "interrupted restore of '%s': '%s' now holds another file (%s); the original is back in the "
                        "backup folder at '%s'",
                        r.result.c_str(), r.target.c_str(), std::strerror(error), back.c_str());
        outcome.found = back;
        return outcome;
      }
      vl::log::printf(Level::Error, "interrupted restore of '%s': the original stays at '%s' (%s)", r.result.c_str(),
                      r.staging.c_str(), std::strerror(error));
      outcome.found = r.staging;
      outcome.keptInJournal = true;
      return outcome;
    }
    operations.syncFolder(folderOfPath(r.target));
    vl::log::printf(Level::Info, "interrupted restore of '%s' finished: the original is at '%s'", r.result.c_str(),
                    r.target.c_str());
    outcome.found = r.target;
    outcome.finished = true;
    return outcome;
  }
  if (holdsOriginal(r.target)) {
    if (!sameName && isResult(r.result)) operations.unlink(r.result);
    vl::log::printf(Level::Info, "interrupted restore of '%s' was complete: the original is at '%s'", r.result.c_str(),
                    r.target.c_str());
    outcome.found = r.target;
    outcome.finished = true;
    return outcome;
  }
  vl::log::printf(Level::Error, "interrupted restore of '%s': files left as they are", r.result.c_str());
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

std::optional<PendingWork::FileStamp> PendingWork::stampOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return FileStamp{std::uint64_t(st.st_size), std::int64_t(st.st_ctim.tv_sec), std::int64_t(st.st_ctim.tv_nsec)};
}

std::optional<std::string> PendingWork::noteReplacement(const Replacement& r) {
  QJsonObject o;
  putIdentity(o, "originalIdentity", r.originalIdentity);
  putIdentity(o, "resultIdentity", r.resultIdentity);
  o.insert(QStringLiteral("original"), QString::fromStdString(r.original));
  o.insert(QStringLiteral("backup"), QString::fromStdString(r.backup));
  o.insert(QStringLiteral("result"), QString::fromStdString(r.result));
  o.insert(QStringLiteral("destination"), QString::fromStdString(r.destination));
  o.insert(QStringLiteral("originalSize"), QString::number(qulonglong(r.originalSize)));
  return write(kReplaceKind, QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString());
}

std::optional<std::string> PendingWork::noteRestore(const Restore& r) {
  QJsonObject o;
  putIdentity(o, "originalIdentity", r.originalIdentity);
  putIdentity(o, "resultIdentity", r.resultIdentity);
  putStamp(o, "resultStamp", r.resultStamp);
  o.insert(QStringLiteral("backup"), QString::fromStdString(r.backup));
  o.insert(QStringLiteral("staging"), QString::fromStdString(r.staging));
  o.insert(QStringLiteral("result"), QString::fromStdString(r.result));
  o.insert(QStringLiteral("target"), QString::fromStdString(r.target));
  o.insert(QStringLiteral("originalSize"), QString::number(qulonglong(r.originalSize)));
  return write(kRestoreKind, QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString());
}

std::optional<std::string> PendingWork::noteWriting(const std::string& writingPath) {
  QJsonObject o;
  putIdentity(o, "writingIdentity", identityOf(writingPath));
  o.insert(QStringLiteral("writing"), QString::fromStdString(writingPath));
  return write(kWriteKind, QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString());
}

void PendingWork::done(const std::string& id) {
  if (id.empty() || id.find('/') != std::string::npos) return;
  if (::unlink((folder_ + "/" + id).c_str()) == 0) syncPath(folder_, O_RDONLY | O_DIRECTORY);
}

namespace {

bool absolutePath(const std::string& path) { return !path.empty() && path.front() == '/'; }

PendingWork::Replacement replacementOf(const QJsonObject& o) {
  PendingWork::Replacement r;
  r.original = text(o, "original");
  r.backup = text(o, "backup");
  r.result = text(o, "result");
  r.destination = text(o, "destination");
  r.originalSize = o.value(QStringLiteral("originalSize")).toString().toULongLong();
  r.originalIdentity = takeIdentity(o, "originalIdentity");
  r.resultIdentity = takeIdentity(o, "resultIdentity");
  return r;
}

bool isAbsolute(const PendingWork::Replacement& r) {
  return absolutePath(r.original) && absolutePath(r.backup) && absolutePath(r.destination) &&
         (r.result.empty() || absolutePath(r.result));
}

PendingWork::Restore restoreOf(const QJsonObject& o) {
  PendingWork::Restore r;
  r.backup = text(o, "backup");
  r.staging = text(o, "staging");
  r.result = text(o, "result");
  r.target = text(o, "target");
  r.originalSize = o.value(QStringLiteral("originalSize")).toString().toULongLong();
  r.originalIdentity = takeIdentity(o, "originalIdentity");
  r.resultIdentity = takeIdentity(o, "resultIdentity");
  r.resultStamp = takeStamp(o, "resultStamp");
  return r;
}

bool isAbsolute(const PendingWork::Restore& r) {
  return absolutePath(r.backup) && absolutePath(r.staging) && absolutePath(r.result) && absolutePath(r.target);
}

struct Entry {
  fs::path path;
  std::string name;
  QJsonObject object;
};

}  // namespace

namespace {

// The journal folder, opened once: every entry is read and removed through this descriptor, so
// that a folder swapped by name after it was checked is never read.
struct Journal {
  int fd = -1;
  std::vector<Entry> entries;
  Journal() = default;
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;
  ~Journal() {
    if (fd >= 0) ::close(fd);
  }
  void remove(const Entry& entry) const {
    if (fd >= 0) ::unlinkat(fd, entry.name.c_str(), 0);
  }
};

void refuseFolder(const std::string& folder) {
  vl::log::printf(Level::Error,
                  "refusing the data folder '%s': it is not a private folder of this user (make it yours with mode "
                  "0700, or remove it)",
                  folder.c_str());
}

// The bytes of the entry `name` in the folder `fd`: a plain file of this user, not a link, of
// at most kEntryLimit bytes; empty otherwise.
std::string entryBytes(int fd, const std::string& name) {
  const int file = ::openat(fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (file < 0) return {};
  std::string bytes;
  struct stat st {};
  if (::fstat(file, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
      std::uintmax_t(st.st_size) <= kEntryLimit) {
    char buffer[4096];
    while (bytes.size() <= kEntryLimit) {
      const ssize_t n = ::read(file, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      bytes.append(buffer, std::size_t(n));
    }
    if (bytes.size() > kEntryLimit) bytes.clear();
  }
  ::close(file);
  return bytes;
}

}  // namespace

// The entries left in the folder, in the order of their names (hidden ones that never reached
// their name are removed: the work they described had not begun). None when the folder is not
// a private folder of this user (a link, another's, or one others can write): entries there may
// be planted. The folder is opened once and checked through its descriptor.
static void readEntries(const std::string& folder, Journal& journal) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT) refuseFolder(folder);
    return;
  }
  journal.fd = fd;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    refuseFolder(folder);
    return;
  }
  // Readable by others only: made private again.
  if ((st.st_mode & 0077) != 0) ::fchmod(fd, 0700);
  const int listing = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  DIR* dir = listing >= 0 ? ::fdopendir(listing) : nullptr;
  if (!dir) {
    if (listing >= 0) ::close(listing);
    return;
  }
  std::vector<std::string> names;
  while (const dirent* item = ::readdir(dir)) {
    const std::string name = item->d_name;
    if (name == "." || name == ".." || !name.ends_with(".json")) continue;
    if (name.front() == '.') {
      ::unlinkat(fd, name.c_str(), 0);
      continue;
    }
    names.push_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    const std::string bytes = entryBytes(fd, name);
    journal.entries.push_back(
        {fs::path(folder) / name, name, QJsonDocument::fromJson(QByteArray::fromStdString(bytes)).object()});
  }
}

namespace {

// The backup folder a recovery may take backups from; none when none is set.
std::optional<fs::path> backupFolderOf(const std::optional<std::string>& configured) {
  std::optional<std::string> folder = configured;
  if (!folder)
    if (const auto defaults = UserDefaults::standard()) folder = defaults->stringForKey("backup folder bookmark");
  if (!folder || folder->empty() || folder->front() != '/') return std::nullopt;
  fs::path path = fs::path(*folder).lexically_normal();
  if (!path.has_filename() && path != path.root_path()) path = path.parent_path();
  return path;
}

// Whether `backup` lies directly in the backup folder.
bool insideBackupFolder(const std::string& backup, const std::optional<fs::path>& folder) {
  if (!folder) return false;
  return fs::path(backup).lexically_normal().parent_path() == *folder;
}

}  // namespace

std::vector<PendingWork::Recovered> PendingWork::recover(FileOperations& operations) {
  std::vector<Recovered> recovered;
  Journal journal;
  readEntries(folder_, journal);
  const auto& entries = journal.entries;
  const auto backups = backupFolderOf(backupFolder_);
  acceptedFolders_.clear();
  auto accepted = [&](std::initializer_list<std::string> paths) {
    for (const std::string& path : paths)
      if (absolutePath(path)) acceptedFolders_.push_back(folderOfPath(path));
  };
  for (const auto& entry : entries) {
    const QJsonObject& o = entry.object;
    const std::string& name = entry.name;
    if (name.starts_with(std::string(kReplaceKind) + "-")) {
      const Replacement r = replacementOf(o);
      if (!isAbsolute(r)) {
        vl::log::printf(Level::Error, "unreadable pending work '%s' dropped", entry.path.c_str());
      } else if (!hasReplacementShape(r)) {
        vl::log::printf(Level::Error,
                        "pending work '%s' names files the batch does not write ('%s', '%s'); nothing moved, it is "
                        "dropped",
                        entry.path.c_str(), r.original.c_str(), r.backup.c_str());
      } else if (!r.originalIdentity) {
        vl::log::printf(Level::Error,
                        "pending work '%s' carries no identity of the original '%s'; nothing moved (a backup may be at "
                        "'%s'), it is dropped",
                        entry.path.c_str(), r.original.c_str(), r.backup.c_str());
      } else if (!insideBackupFolder(r.backup, backups)) {
        vl::log::printf(Level::Error,
                        "pending work '%s' names a backup outside the backup folder ('%s'); nothing moved, it is "
                        "dropped",
                        entry.path.c_str(), r.backup.c_str());
      } else {
        accepted({r.original, r.backup, r.destination});
        recovered.push_back(recoverReplacement(operations, r));
      }
    } else if (name.starts_with(std::string(kRestoreKind) + "-")) {
      const Restore r = restoreOf(o);
      if (!isAbsolute(r)) {
        vl::log::printf(Level::Error, "unreadable pending work '%s' dropped", entry.path.c_str());
      } else if (!hasRestoreShape(r)) {
        vl::log::printf(Level::Error,
                        "pending work '%s' names files a restore does not move ('%s', '%s'); nothing moved, it is "
                        "dropped",
                        entry.path.c_str(), r.backup.c_str(), r.result.c_str());
      } else if (!r.originalIdentity || !r.resultIdentity) {
        vl::log::printf(Level::Error,
                        "pending work '%s' carries no identities of the files it names ('%s', '%s'); nothing moved, "
                        "it is dropped",
                        entry.path.c_str(), r.backup.c_str(), r.result.c_str());
      } else if (!insideBackupFolder(r.backup, backups)) {
        vl::log::printf(Level::Error,
                        "pending work '%s' names a backup outside the backup folder ('%s'); nothing moved, it is "
                        "dropped",
                        entry.path.c_str(), r.backup.c_str());
      } else {
        accepted({r.result, r.backup});
        recovered.push_back(recoverRestore(operations, r));
        if (recovered.back().keptInJournal) continue;
      }
    } else if (name.starts_with(std::string(kWriteKind) + "-")) {
      // A recording cut short: its hidden partial file goes; never anything of another name.
      // Only the recording the entry was made for: one without its identity removes nothing.
      const std::string writing = text(o, "writing");
      const auto identity = takeIdentity(o, "writingIdentity");
      if (!writing.empty() && writing.front() == '/' &&
          VLRecorder::isWritingName(fs::path(writing).filename().string()) && isRegularFile(operations, writing)) {
        struct stat st {};
        if (identity && isRecorded(writing, identity)) {
          accepted({writing});
          operations.unlink(writing);
        } else if (!identity && isRecorded(writing, std::nullopt) && ::lstat(writing.c_str(), &st) == 0 &&
                   st.st_size == 0 && st.st_nlink == 1) {
          // Recorded by name just before it was made: the kill came before a byte was written.
          accepted({writing});
          operations.unlink(writing);
        } else
          vl::log::printf(Level::Error, "pending work '%s' names '%s', which is not the recording it was made for; "
                          "left as it is", entry.path.c_str(), writing.c_str());
      }
    }
    journal.remove(entry);
  }
  if (!entries.empty() && journal.fd >= 0) ::fsync(journal.fd);
  return recovered;
}

std::vector<PendingWork::Recovered> PendingWork::recoverAtStart(FileOperations& operations,
                                                                brv::BRVCrashMonitor& monitor,
                                                                const std::vector<std::string>& ownFolders) {
  // What the entries name, read before they are acted on and removed.
  std::vector<std::string> kept;
  std::vector<std::string> folders;
  for (const auto& folder : ownFolders)
    if (absolutePath(folder)) folders.push_back(folder);
  Journal journal;
  readEntries(folder_, journal);
  for (const auto& entry : journal.entries) {
    if (entry.name.starts_with(std::string(kReplaceKind) + "-")) {
      const Replacement r = replacementOf(entry.object);
      kept.insert(kept.end(), {r.original, r.backup});
    } else if (entry.name.starts_with(std::string(kRestoreKind) + "-")) {
      const Restore r = restoreOf(entry.object);
      kept.insert(kept.end(), {r.backup, r.staging, r.target});
    } else if (entry.name.starts_with(std::string(kWriteKind) + "-")) {
      // A file recovery leaves as it is (not the recording the entry was made for) stays.
      kept.push_back(text(entry.object, "writing"));
    }
  }
  auto recovered = recover(operations, monitor);
  // Only the folders of the entries recovery took as its own: a refused entry names a folder
  // this application may never have written in.
  folders.insert(folders.end(), acceptedFolders_.begin(), acceptedFolders_.end());
  std::sort(folders.begin(), folders.end());
  folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
  for (const auto& folder : folders) removeOwnLeftovers(folder, kept);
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
