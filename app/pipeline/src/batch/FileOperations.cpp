#include <vlpipeline/FileOperations.h>

#include "SyncPath.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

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
  char buffer[1 << 16];
  while (true) {
    const ssize_t n = ::read(in.fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out.fd, buffer + done, std::size_t(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return fail(errno);
      }
      done += w;
    }
  }
  // A backup keeps the original's times, as a rename would.
  const timespec times[2] = {st.st_atim, st.st_mtim};
  (void)::futimens(out.fd, times);
  if (::fsync(out.fd) != 0) return fail(errno);
  return 0;
}

int FileOperations::unlink(const std::string& path) { return errnoOf(::unlink(path.c_str())); }

int FileOperations::syncFile(const std::string& path) { return syncPath(path, O_RDONLY | O_NOFOLLOW); }

int FileOperations::syncFolder(const std::string& folder) { return syncPath(folder, O_RDONLY | O_DIRECTORY); }

int FileOperations::fileType(const std::string& path, mode_t* type) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno;
  if (type) *type = st.st_mode & S_IFMT;
  return 0;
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
  folder->fd_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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
