/*
 * Chooses the private folders for temporary files and recordings, names the files in them, and
 * clears away what earlier runs left behind. A folder is accepted only if it belongs to this user
 * and is closed to others; the candidates are tried in order, and an empty path means none was
 * usable. Recordings carry their process id in the name, which the clean-up uses to spare those of
 * running processes. Free space is set aside per device in a table shared by the whole process,
 * guarded by one mutex.
 */
#include <vlpipeline/TempFiles.h>

#include <vlpipeline/Recorder.h>
#include <vlpipeline/Template.h>
#include <vlpipeline/UserFolders.h>

#include <vlplatform/Log.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <map>
#include <cctype>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace vl::pipeline {

namespace fs = std::filesystem;

// Makes only the last folder of the path, so its parent must exist. A folder that is already there
// is no error, but it has to pass the same check as a new one.
std::optional<std::string> makePrivateFolder(const std::string& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    vl::log::printf(vl::log::Level::Error, "could not create the temporary folder '%s' (%s)", folder.c_str(),
                    std::strerror(errno));
    return std::nullopt;
  }
  struct stat st {};
  // lstat does not follow a link, so a link under this name is refused even if it leads to a
  // proper folder. The mode test refuses any right for group or others: 0700 passes, 0750 does
  // not.
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & 0077) != 0) {
    vl::log::printf(vl::log::Level::Error, "could not use the temporary folder '%s' (not a private folder of this user)",
                    folder.c_str());
    return std::nullopt;
  }
  return folder;
}

// A relative HOME is ignored, since it would depend on the current folder.
std::string absoluteHomeFolder() {
  if (const char* home = std::getenv("HOME"); home && *home == '/') return home;
  return passwordDatabaseHome();
}

namespace {

// "velmora/tmp" in the user's cache folder: below the home folder, where no other user can
// make the name first.
std::string cacheFallback() {
  fs::path cache;
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg == '/') cache = xdg;
  else if (const std::string home = absoluteHomeFolder(); !home.empty()) cache = fs::path(home) / ".cache";
  if (cache.empty()) return {};
  const fs::path application = cache / "velmora";
  std::error_code ec;
  // The error is not looked at here: if the cache folder is missing, the next step fails and logs
  // it.
  fs::create_directories(cache, ec);
  // Both levels must be private, because whoever can write to the upper one could replace the
  // lower one.
  if (!makePrivateFolder(application.string())) return {};
  return makePrivateFolder((application / "tmp").string()).value_or(std::string());
}

// Tries the runtime folder of the session, then a folder with the user's id under the system's
// temporary folder (such as "/tmp/velmora-1000"), then the cache folder.
std::string computeTempDirectory() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') {
    if (auto folder = makePrivateFolder((fs::path(runtime) / "velmora").string())) return *folder;
  }
  std::error_code ec;
  const fs::path base = fs::temp_directory_path(ec);
  const std::string shared = ((ec ? fs::path("/tmp") : base) / ("velmora-" + std::to_string(::geteuid()))).string();
  if (auto folder = makePrivateFolder(shared)) return *folder;
  // Someone else may have made that name first (it can be guessed): a folder of our own instead.
  const std::string fallback = cacheFallback();
  if (fallback.empty()) {
    vl::log::printf(vl::log::Level::Error, "no private temporary folder: '%s' cannot be used and there is no cache folder",
                    shared.c_str());
    return {};
  }
  vl::log::printf(vl::log::Level::Warning, "temporary files go to '%s': '%s' cannot be used", fallback.c_str(),
                  shared.c_str());
  return fallback;
}

}  // namespace

// The choice is made once and holds until the process ends, even when it is the empty string for
// no usable folder. Every caller must therefore handle an empty result.
std::string tempDirectory() {
  static std::once_flag once;
  static std::string directory;
  std::call_once(once, [] { directory = computeTempDirectory(); });
  return directory;
}

std::string computeTempDirectoryForTesting() { return computeTempDirectory(); }

namespace {

constexpr std::string_view kRecordingPrefix = "recording-";

// "recording-<pid>-<unique>", or ".recording-<pid>-<unique>.part-XXXXXX" while it is being
// written (what a kill or a power cut leaves): the process id that wrote it, or 0 when the name
// has another shape.
long recordingOwner(std::string_view name) {
  if (!name.empty() && name.front() == '.') {
    if (!VLRecorder::isWritingName(name)) return 0;
    name.remove_prefix(1);
  }
  if (name.substr(0, kRecordingPrefix.size()) != kRecordingPrefix) return 0;
  name.remove_prefix(kRecordingPrefix.size());
  const auto dash = name.find('-');
  // An empty number or one of more than ten digits is refused before it is added up.
  // "recording-4711-ab" gives 4711, "recording--ab" gives 0.
  if (dash == 0 || dash == std::string_view::npos || dash > 10) return 0;
  long pid = 0;
  for (const char c : name.substr(0, dash)) {
    if (c < '0' || c > '9') return 0;
    pid = pid * 10 + (c - '0');
  }
  return pid;
}

// Removes the recordings in `folder` of processes that are gone (or of this one, at its end).
void removeRecordings(const std::string& folder, bool ownToo) {
  const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return;
  DIR* dir = ::fdopendir(dirFd);
  if (!dir) {
    ::close(dirFd);
    return;
  }
  // Names are collected first and removed afterwards, so the folder does not change while it is
  // being listed.
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    const long pid = recordingOwner(entry->d_name);
    if (pid <= 0) continue;
    const bool own = pid == long(::getpid());
    // Signal 0 sends nothing and only asks whether the process exists. A refusal for lack of
    // rights (EPERM) means that it does, so only ESRCH counts as gone.
    const bool gone = !own && ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
    if (gone || (own && ownToo)) names.emplace_back(entry->d_name);
  }
  for (const auto& name : names) {
    struct stat st {};
    // Links, folders and files of other users are left alone even when their name fits.
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid())
      ::unlinkat(dirFd, name.c_str(), 0);
  }
  ::closedir(dir);
}

// Set once recordingDirectory has run, so that removeTempDirectory does not create a recording
// folder merely to clean it.
std::atomic<bool> recordingDirectoryKnown{false};

}  // namespace

std::string recordingDirectory() {
  static std::mutex mutex;
  static std::string directory;
  std::lock_guard lock(mutex);
  // Made again when it went (a cache cleaner, or the user, removed it while the application ran).
  struct stat st {};
  if (directory.empty() || ::lstat(directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    // Recordings prefer the cache folder and use the temporary one only when there is no cache
    // folder.
    directory = cacheFallback();
    if (directory.empty()) directory = tempDirectory();
    // Runs whenever the folder is chosen anew, possibly in the middle of a session, so this
    // process's own recordings must stay.
    if (!directory.empty()) removeRecordings(directory, false);
    recordingDirectoryKnown = true;
  }
  return directory;
}

// Only builds the name and creates no file. The process id in it is what recordingOwner reads back
// later.
std::string recordingFilePath() {
  const std::string directory = recordingDirectory();
  if (directory.empty()) return {};
  return directory + "/" + std::string(kRecordingPrefix) + std::to_string(::getpid()) + "-" + newUniqueID();
}

namespace {
// The mutex and the table are created on first use, so they are ready however early a reservation
// is made. Hold the mutex for each access to the table.
std::mutex& reservationsMutex() {
  static std::mutex m;
  return m;
}
std::map<std::uint64_t, std::uint64_t>& reservations() {  // device -> bytes set aside
  static std::map<std::uint64_t, std::uint64_t> r;
  return r;
}
}  // namespace

SpaceReservation& SpaceReservation::operator=(SpaceReservation&& other) noexcept {
  if (this != &other) {
    // The space held so far is given back before the other's is taken over. The source is then set
    // to 0 bytes, so the same amount is not released twice.
    release();
    device_ = other.device_;
    bytes_ = other.bytes_;
    other.bytes_ = 0;
  }
  return *this;
}

void SpaceReservation::release() {
  if (bytes_ == 0) return;
  std::lock_guard lock(reservationsMutex());
  auto& held = reservations()[device_];
  // Never subtracts more than is held, because the unsigned number would otherwise wrap round to a
  // huge one.
  held -= std::min(held, bytes_);
  bytes_ = 0;
}

// Sets space aside in the table only; nothing is written to the disk. Folders on the same device
// draw on the same room: with 10 GB free and 4 GB held, a request for 7 GB is refused and
// `available` reports 6 GB. The room is reported on success too, as it was before this
// reservation.
std::optional<SpaceReservation> reserveSpace(const std::string& folder, std::uint64_t bytes, std::uint64_t* available) {
  struct stat st {};
  struct statvfs fs {};
  if (::stat(folder.c_str(), &st) != 0 || ::statvfs(folder.c_str(), &fs) != 0) {
    if (available) *available = 0;
    return std::nullopt;
  }
  const std::uint64_t device = std::uint64_t(st.st_dev);
  std::lock_guard lock(reservationsMutex());
  const std::uint64_t free = std::uint64_t(fs.f_bavail) * std::uint64_t(fs.f_frsize);
  const std::uint64_t held = reservations()[device];
  // More may be held than is free now, for instance after others filled the disk; the room is then
  // 0.
  const std::uint64_t room = free > held ? free - held : 0;
  if (available) *available = room;
  if (bytes > room) return std::nullopt;
  SpaceReservation reservation;
  reservation.device_ = device;
  reservation.bytes_ = bytes;
  reservations()[device] += bytes;
  return reservation;
}

// Counts in powers of 1000, not 1024: 1,500,000,000 gives "1.50 GB", 2,400,000 gives "2 MB", and
// anything below a million is shown in KB, so 999 gives "1 KB".
std::string describeBytes(std::uint64_t bytes) {
  char text[32];
  if (bytes >= 1000ull * 1000 * 1000)
    std::snprintf(text, sizeof text, "%.2f GB", double(bytes) / 1e9);
  else if (bytes >= 1000ull * 1000)
    std::snprintf(text, sizeof text, "%.0f MB", double(bytes) / 1e6);
  else
    std::snprintf(text, sizeof text, "%.0f KB", double(bytes) / 1e3);
  return text;
}

std::string tempFilePath() {
  const std::string directory = tempDirectory();
  if (directory.empty()) return {};
  return directory + "/" + newUniqueID();
}

void removeTempDirectory() {
  // Has to come before the temporary folder is removed: recordingDirectory makes a missing folder
  // again, and recordings may lie in the temporary folder itself.
  if (recordingDirectoryKnown) removeRecordings(recordingDirectory(), true);
  const std::string directory = tempDirectory();
  if (directory.empty()) return;
  std::error_code ec;
  fs::remove_all(directory, ec);
}

namespace {

bool allOf(std::string_view text, int (*test)(int)) {
  // The character tests are undefined for negative values, hence the cast for bytes above 127. An
  // empty text fails, so a numbered name needs at least one digit.
  return !text.empty() && std::all_of(text.begin(), text.end(), [test](char c) { return test(static_cast<unsigned char>(c)) != 0; });
}

// "<prefix><digits>", nothing else.
bool numbered(std::string_view name, std::string_view prefix) {
  return name.substr(0, prefix.size()) == prefix && allOf(name.substr(prefix.size()), ::isdigit);
}

constexpr std::size_t kUniqueLength = 6;  // the X's of a mkstemp pattern

}  // namespace

// Decides by the name alone whether a file may be one of the application's leftovers. The patterns
// are strict because removeOwnLeftovers deletes by them in folders that may hold the user's files.
bool isOwnTemporaryName(std::string_view name) {
  if (name.size() < 2 || name.front() != '.') return false;
  if (VLRecorder::isWritingName(name)) return true;
  if (numbered(name, ".velmora-move-") || numbered(name, ".velmora-restore-") || numbered(name, ".velmora-write-test-"))
    return true;
  // ".<name>.vlmr-XXXXXX"
  constexpr std::string_view kMetadataMark = ".vlmr-";
  // The leading dot, the mark and the six characters make 13, so at least one character of <name>
  // is required: ".a.vlmr-Ab12Cd" has 14 and fits.
  if (name.size() > 1 + kMetadataMark.size() + kUniqueLength) {
    const std::string_view tail = name.substr(name.size() - kUniqueLength - kMetadataMark.size());
    if (tail.substr(0, kMetadataMark.size()) == kMetadataMark && allOf(tail.substr(kMetadataMark.size()), ::isalnum))
      return true;
  }
  // ".<name>.vltag-XXXXXX.<ext>"
  constexpr std::string_view kTagMark = ".vltag-";
  // Searches from the end, because the file's own name may contain the mark as well.
  if (const auto at = name.rfind(kTagMark); at != std::string_view::npos && at > 0) {
    const std::string_view rest = name.substr(at + kTagMark.size());
    // At least one character must follow the second dot: "Ab12Cd.flac" fits, "Ab12Cd." does not.
    if (rest.size() > kUniqueLength + 1 && allOf(rest.substr(0, kUniqueLength), ::isalnum) && rest[kUniqueLength] == '.' &&
        rest.find('/') == std::string_view::npos)
      return true;
  }
  return false;
}

namespace {

// Whether a process other than this one holds the file (device, inode) open: a run that is still
// writing it. Only the user's own processes can be looked into, and only they write the user's
// files here; a run with another HOME or other XDG folders holds no lock this start could see.
bool openInAnotherProcess(dev_t device, ino_t inode) {
  DIR* processes = ::opendir("/proc");
  if (!processes) return false;
  const std::string self = std::to_string(::getpid());
  bool open = false;
  while (const dirent* process = ::readdir(processes)) {
    const std::string_view pid = process->d_name;
    if (pid.empty() || !allOf(pid, ::isdigit) || pid == self) continue;
    const int fds = ::open(("/proc/" + std::string(pid) + "/fd").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fds < 0) continue;  // another user's, or gone
    if (DIR* list = ::fdopendir(fds)) {
      while (const dirent* fd = ::readdir(list)) {
        struct stat st {};
        // The entries are links to the open files. Flag 0 follows them, so device and inode are
        // those of the file itself, whatever name it was opened by.
        if (fd->d_name[0] != '.' && ::fstatat(fds, fd->d_name, &st, 0) == 0 && st.st_dev == device && st.st_ino == inode) {
          open = true;
          break;
        }
      }
      ::closedir(list);
    } else {
      ::close(fds);
    }
    if (open) break;
  }
  ::closedir(processes);
  return open;
}

}  // namespace

// Looks only at entries directly in `folder`, and removes those that carry an own temporary name,
// are not in `kept` and are not open elsewhere. Returns the removed paths, spelled with `folder`
// as the caller gave it. A folder that cannot be opened gives an empty list.
std::vector<std::string> removeOwnLeftovers(const std::string& folder, const std::vector<std::string>& kept) {
  std::vector<std::string> removed;
  std::string base = folder;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  // Any spelling of a kept path (through a link to its folder) is the same path.
  auto spelled = [](const std::string& path) {
    // Only the parent is resolved, not the last component: a kept path that is itself a link must
    // keep its own name to match the entry in the folder.
    std::error_code ec;
    const fs::path p(path);
    const fs::path parent = fs::weakly_canonical(p.parent_path(), ec);
    return ec ? p.lexically_normal().string() : (parent / p.filename()).string();
  };
  std::vector<std::string> keptPaths;
  for (const auto& path : kept) keptPaths.push_back(spelled(path));
  // The added "x" lets the folder be resolved as a parent, just like those of the kept paths.
  // Dropping that one character leaves the slash: "/music/x" becomes "/music/", ready for a name
  // to be appended.
  const std::string spelledBase = spelled(base + "/x");
  const std::string baseFolder = spelledBase.substr(0, spelledBase.size() - 1);
  const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return removed;
  DIR* dir = ::fdopendir(dirFd);
  if (!dir) {
    ::close(dirFd);
    return removed;
  }
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir))
    if (isOwnTemporaryName(entry->d_name)) names.emplace_back(entry->d_name);
  for (const auto& name : names) {
    if (std::find(keptPaths.begin(), keptPaths.end(), baseFolder + name) != keptPaths.end()) {
      vl::log::printf(vl::log::Level::Info, "kept '%s/%s': interrupted work names it", base.c_str(), name.c_str());
      continue;
    }
    // Judged and removed relative to the folder opened above: a name swapped for a link or
    // another user's file in between is left alone.
    struct stat st {};
    // A file with a second hard link is kept too, since it is also in use under another name.
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        st.st_uid != ::geteuid() || st.st_nlink != 1)
      continue;
    // A run that is still writing it (a second start with another HOME finds no lock of it).
    if (openInAnotherProcess(st.st_dev, st.st_ino)) {
      vl::log::printf(vl::log::Level::Info, "kept '%s/%s': a running process has it open", base.c_str(), name.c_str());
      continue;
    }
    // Only a removal that succeeded is reported; a file that could not be removed is passed over
    // and the rest still get their turn.
    if (::unlinkat(dirFd, name.c_str(), 0) == 0) {
      removed.push_back(folder + "/" + name);
      vl::log::printf(vl::log::Level::Info, "removed '%s/%s', left by an interrupted run", folder.c_str(), name.c_str());
    }
  }
  ::closedir(dir);
  return removed;
}

}  // namespace vl::pipeline
