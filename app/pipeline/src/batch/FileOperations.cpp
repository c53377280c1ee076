#include <vlpipeline/FileOperations.h>

#include "SyncPath.h"

#include <vlplatform/Log.h>

#include <atomic>
#include <cstring>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include <linux/fs.h>
#include <sys/syscall.h>

namespace vl::pipeline {
namespace {

int errnoOf(int result) { return result == 0 ? 0 : errno; }

struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::shared_ptr<FileOperations> FileOperations::system() {
  static const auto operations = std::make_shared<FileOperations>();
  return operations;
}

int FileOperations::renameNoReplace(const std::string& from, const std::string& to) {
  return renameNoReplaceAt(AT_FDCWD, {}, from, to);
}

int FileOperations::renameNoReplaceAt(int folder, const std::string&, const std::string& from, const std::string& to) {
  if (::syscall(SYS_renameat2, folder, from.c_str(), folder, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the no-replace rename: a hard link fails on an existing name too.
  if (::linkat(folder, from.c_str(), folder, to.c_str(), 0) == 0) {
    ::unlinkat(folder, from.c_str(), 0);
    return 0;
  }
  return errno;
}

int FileOperations::renameReplacing(const std::string& from, const std::string& to) {
  return errnoOf(::rename(from.c_str(), to.c_str()));
}

namespace {

// Every byte of `from`, read from its start whatever its offset, written to `to`, which then takes
// the times of `st` (a backup keeps the original's times, as a rename would) and reaches the disk.
// 0, or the error.
int copyContents(int from, int to, const struct stat& st) {
  char buffer[1 << 16];
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(from, buffer, sizeof buffer, at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) break;
    at += n;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(to, buffer + done, std::size_t(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      done += w;
    }
  }
  const timespec times[2] = {st.st_atim, st.st_mtim};
  (void)::futimens(to, times);
  return ::fsync(to) != 0 ? errno : 0;
}

}  // namespace

int FileOperations::copyExclusive(const std::string& from, const std::string& to) {
  Descriptor in;
  in.fd = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in.fd < 0) return errno;
  struct stat st {};
  if (::fstat(in.fd, &st) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return EINVAL;
  Descriptor out;
  out.fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 07777);
  if (out.fd < 0) return errno;
  auto fail = [&](int error) {
    ::unlink(to.c_str());
    return error;
  };
  if (const int error = copyContents(in.fd, out.fd, st)) return fail(error);
  return 0;
}

int FileOperations::unlink(const std::string& path) { return errnoOf(::unlink(path.c_str())); }

int FileOperations::renameNoReplaceBetween(int fromFolder, const std::string&, const std::string& fromName,
                                           int toFolder, const std::string&, const std::string& toName) {
  if (::syscall(SYS_renameat2, fromFolder, fromName.c_str(), toFolder, toName.c_str(), RENAME_NOREPLACE) == 0)
    return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  if (::linkat(fromFolder, fromName.c_str(), toFolder, toName.c_str(), 0) == 0) {
    ::unlinkat(fromFolder, fromName.c_str(), 0);
    return 0;
  }
  return errno;
}

int FileOperations::copyExclusiveFrom(int source, const std::string&, int toFolder, const std::string&,
                                      const std::string& toName, mode_t mode) {
  struct stat st {};
  if (::fstat(source, &st) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return EINVAL;
  Descriptor out;
  out.fd = ::openat(toFolder, toName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 07777);
  if (out.fd < 0) return errno;
  auto fail = [&](int error) {
    ::unlinkat(toFolder, toName.c_str(), 0);
    return error;
  };
  // The umask never widens a mode, but it may narrow it: the mode asked for is the mode it gets.
  if (::fchmod(out.fd, mode & 07777) != 0) return fail(errno);
  if (const int error = copyContents(source, out.fd, st)) return fail(error);
  return 0;
}

int FileOperations::unlinkAt(int folder, const std::string&, const std::string& name) {
  return errnoOf(::unlinkat(folder, name.c_str(), 0));
}

int FileOperations::syncFile(const std::string& path) { return syncPath(path, O_RDONLY | O_NOFOLLOW); }

int FileOperations::syncFolder(const std::string& folder) { return syncPath(folder, O_RDONLY | O_DIRECTORY); }

int FileOperations::fileType(const std::string& path, mode_t* type) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno;
  if (type) *type = st.st_mode & S_IFMT;
  return 0;
}

namespace {

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool isAt(int folder, const std::string& name, const struct stat& expected) {
  struct stat now {};
  return ::fstatat(folder, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(now, expected);
}

}  // namespace

int moveNoReplaceBetween(FileOperations& operations, int fromFolder, const std::string& fromPath,
                         const std::string& fromName, int toFolder, const std::string& toPath,
                         const std::string& toName, const struct stat& expected, bool copy, mode_t copyMode) {
  if (!isAt(fromFolder, fromName, expected)) return ESTALE;
  int error = copy ? EXDEV : operations.renameNoReplaceBetween(fromFolder, fromPath, fromName, toFolder, toPath, toName);
  if (error == 0) {
    // Someone who can write the source folder may have put another file at the name between the
    // look and the rename: that file is not the one to move, and goes back.
    if (!isAt(toFolder, toName, expected)) {
      if (operations.renameNoReplaceBetween(toFolder, toPath, toName, fromFolder, fromPath, fromName) != 0)
        vl::log::printf(vl::log::Level::Error, "could not put '%s' back in '%s'", toName.c_str(), fromPath.c_str());
      return ESTALE;
    }
    ::fsync(toFolder);
    ::fsync(fromFolder);
    return 0;
  }
  if (error != EXDEV) return error;

  static std::atomic<bool> ignoringFileSizeSignal{false};
  if (!ignoringFileSizeSignal.exchange(true)) std::signal(SIGXFSZ, SIG_IGN);

  struct stat existing {};
  if (::fstatat(toFolder, toName.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  Descriptor source;
  source.fd = ::openat(fromFolder, fromName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (source.fd < 0) return errno;
  struct stat opened {};
  if (::fstat(source.fd, &opened) != 0) return errno;
  if (!sameFile(opened, expected) || !S_ISREG(opened.st_mode)) return ESTALE;
  std::random_device random;
  const std::string hidden = ".velmora-move-" + std::to_string(random()) + std::to_string(random());
  const mode_t mode = copy ? copyMode : (opened.st_mode & 07777);
  if ((error = operations.copyExclusiveFrom(source.fd, fromPath + "/" + fromName, toFolder, toPath, hidden, mode)) != 0)
    return error;
  if ((error = operations.renameNoReplaceBetween(toFolder, toPath, hidden, toFolder, toPath, toName)) != 0) {
    operations.unlinkAt(toFolder, toPath, hidden);
    return error;
  }
  ::fsync(toFolder);
  // Only the name of the file that was copied goes.
  error = isAt(fromFolder, fromName, expected) ? operations.unlinkAt(fromFolder, fromPath, fromName) : ESTALE;
  if (error != 0) {
    operations.unlinkAt(toFolder, toPath, toName);
    return error;
  }
  ::fsync(fromFolder);
  return 0;
}

namespace {

// A link is followed only when the user made it, or the system did (root): another user's link
// may lead anywhere the user can read, as the kernel's protected_symlinks rule has it in sticky
// folders.
bool linkMayBeFollowed(const struct stat& link) { return link.st_uid == ::geteuid() || link.st_uid == 0; }

}  // namespace

PathWalk walkPath(const std::string& path) {
  PathWalk walk;
  if (path.empty()) {
    walk.error = ENOENT;
    return walk;
  }
  // The components still to walk, the last one first; a link's target takes its place.
  std::vector<std::string> pending;
  const auto push = [&pending](const std::string& text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= text.size()) {
      const std::size_t slash = text.find('/', start);
      const std::size_t end = slash == std::string::npos ? text.size() : slash;
      if (end > start) parts.push_back(text.substr(start, end - start));
      if (slash == std::string::npos) break;
      start = slash + 1;
    }
    pending.insert(pending.end(), parts.rbegin(), parts.rend());
  };
  Descriptor at;
  at.fd = ::open(path.front() == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (at.fd < 0) {
    walk.error = errno;
    return walk;
  }
  push(path);
  std::string walked = path.front() == '/' ? "" : ".";  // the path as walked so far, for the log
  int links = 0;
  while (!pending.empty()) {
    const std::string name = std::move(pending.back());
    pending.pop_back();
    if (name == ".") continue;
    Descriptor next;
    next.fd = ::openat(at.fd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (next.fd < 0) {
      walk.error = errno;
      return walk;
    }
    struct stat st {};
    if (::fstat(next.fd, &st) != 0) {
      walk.error = errno;
      return walk;
    }
    const std::string here = walked + "/" + name;
    if (S_ISLNK(st.st_mode)) {
      if (!linkMayBeFollowed(st)) {
        walk.refusedLink = here;
        walk.error = ELOOP;
        return walk;
      }
      if (++links > 40) {
        walk.error = ELOOP;
        return walk;
      }
      // The target of the very link looked at: read through its own descriptor, not its name.
      char target[4096];
      const ssize_t n = ::readlinkat(next.fd, "", target, sizeof target);
      if (n <= 0 || std::size_t(n) >= sizeof target) {
        walk.error = n < 0 ? errno : ENAMETOOLONG;
        return walk;
      }
      const std::string text(target, std::size_t(n));
      push(text);
      if (text.front() == '/') {
        Descriptor root;
        root.fd = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (root.fd < 0) {
          walk.error = errno;
          return walk;
        }
        std::swap(at.fd, root.fd);
      }
      continue;
    }
    if (!pending.empty() && !S_ISDIR(st.st_mode)) {
      walk.error = ENOTDIR;
      return walk;
    }
    std::swap(at.fd, next.fd);
    walked = here;
  }
  walk.fd = std::exchange(at.fd, -1);
  return walk;
}

std::optional<std::string> linkNotFollowedOn(const std::string& path) {
  PathWalk walk = walkPath(path);
  if (walk.fd >= 0) ::close(walk.fd);
  if (walk.refusedLink.empty()) return std::nullopt;
  return walk.refusedLink;
}

std::string linkNotFollowedLine(const std::string& link) {
  return "the path passes through '" + link + "', a link another user made, which is not followed";
}

std::shared_ptr<const HeldInput> HeldInput::open(const HeldFolder* folder, const std::string& name) {
  std::shared_ptr<HeldInput> input(new HeldInput);
  if (!folder) {
    input->problem_ = "its folder cannot be opened";
    return input;
  }
  if (folder->descriptor() < 0) {
    input->problem_ = folder->changedLine();
    return input;
  }
  // Not waiting: a FIFO opened for reading would wait for a writer that may never come.
  const int fd = ::openat(folder->descriptor(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    struct stat st {};
    const bool there = ::fstatat(folder->descriptor(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (error == ELOOP || (there && S_ISLNK(st.st_mode)))
      input->problem_ = "it is a link, which is not followed";
    else if (there && !S_ISREG(st.st_mode))
      input->problem_ = "it is not a regular file";  // a socket cannot be opened at all (ENXIO)
    else
      input->problem_ = std::strerror(error);
    return input;
  }
  if (::fstat(fd, &input->info_) != 0 || !S_ISREG(input->info_.st_mode)) {
    ::close(fd);
    input->problem_ = "it is not a regular file";
    return input;
  }
  // A regular file reads the same either way; the readers expect blocking reads.
  if (const int flags = ::fcntl(fd, F_GETFL); flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  input->fd_ = fd;
  input->readPath_ = "/proc/self/fd/" + std::to_string(fd);
  return input;
}

std::shared_ptr<const HeldInput> openInputForReading(const std::string& path) {
  const auto slash = path.find_last_of('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const auto folder = HeldFolder::open(folderOfPath(path));
  // The folder's descriptor is needed only to open the file: the file's own holds it after that.
  return HeldInput::open(folder.get(), name);
}

HeldInput::~HeldInput() {
  if (fd_ >= 0) ::close(fd_);
}

std::string folderOfPath(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::optional<HeldFolder::Identity> HeldFolder::identityOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return Identity{st.st_dev, st.st_ino};
}

std::shared_ptr<const HeldFolder> HeldFolder::open(const std::string& path, std::optional<Identity> expected) {
  std::shared_ptr<HeldFolder> folder(new HeldFolder);
  folder->path_ = path;
  // Walked one name at a time: a link on the way that another user made is not followed, and the
  // folder is held as refused (every step on its files says why).
  PathWalk walk = walkPath(path);
  if (!walk.refusedLink.empty()) {
    // A folder swapped for such a link since the file was added is said as replaced; one that
    // was reached through it from the start, as a link not followed.
    const auto now = identityOf(path);
    if (!expected || (now && *now == *expected)) folder->refusedLink_ = walk.refusedLink;
    if (expected) folder->device_ = expected->device, folder->inode_ = expected->inode;
    return folder;
  }
  if (walk.fd < 0) {
    errno = walk.error;
    return nullptr;
  }
  folder->fd_ = ::openat(walk.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int openError = errno;
  ::close(walk.fd);
  errno = openError;
  if (folder->fd_ < 0) return nullptr;
  struct stat st {};
  if (::fstat(folder->fd_, &st) != 0) return nullptr;
  folder->device_ = st.st_dev;
  folder->inode_ = st.st_ino;
  if (expected && (expected->device != st.st_dev || expected->inode != st.st_ino)) {
    // Another folder than the one the file was added from: held as changed, never used.
    ::close(std::exchange(folder->fd_, -1));
    folder->device_ = expected->device;
    folder->inode_ = expected->inode;
  }
  return folder;
}

HeldFolder::~HeldFolder() {
  if (fd_ >= 0) ::close(fd_);
}

bool HeldFolder::isStillThere() const {
  struct stat st {};
  return fd_ >= 0 && ::stat(path_.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_dev == device_ && st.st_ino == inode_;
}

std::string HeldFolder::changedLine() const {
  if (!refusedLink_.empty()) return linkNotFollowedLine(refusedLink_);
  return "the folder '" + path_ + "' is no longer the folder the file was in (it was replaced)";
}

int moveNoReplace(FileOperations& operations, const std::string& from, const std::string& to) {
  int error = operations.renameNoReplace(from, to);
  if (error == 0) {
    operations.syncFolder(folderOfPath(to));
    if (folderOfPath(to) != folderOfPath(from)) operations.syncFolder(folderOfPath(from));
    return 0;
  }
  if (error != EXDEV) return error;

  // A write larger than the file-size limit must fail with EFBIG rather than end the process.
  static std::atomic<bool> ignoringFileSizeSignal{false};
  if (!ignoringFileSizeSignal.exchange(true)) std::signal(SIGXFSZ, SIG_IGN);

  mode_t type = 0;
  if (operations.fileType(to, &type) == 0) return EEXIST;
  std::random_device random;
  const std::string folder = folderOfPath(to);
  const std::string hidden = folder + "/.velmora-move-" + std::to_string(random()) + std::to_string(random());
  if ((error = operations.copyExclusive(from, hidden)) != 0) return error;
  if ((error = operations.renameNoReplace(hidden, to)) != 0) {
    operations.unlink(hidden);
    return error;
  }
  operations.syncFolder(folder);
  if ((error = operations.unlink(from)) != 0) {
    // The source stays where it was: take the copy away again so the file exists once.
    operations.unlink(to);
    return error;
  }
  operations.syncFolder(folderOfPath(from));
  return 0;
}

}  // namespace vl::pipeline
