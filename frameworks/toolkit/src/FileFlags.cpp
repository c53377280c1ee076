#include <brvtoolkit/FileFlags.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// A descriptor for the flag ioctls: read-only, never following a link (the flag of the link's
// target is not ours to change), never blocking on a fifo.
int openForFlags(const char* path) { return ::open(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC); }

}  // namespace

const std::uint32_t BRVFileImmutableFlag = FS_IMMUTABLE_FL;

std::uint32_t BRVRemoveFileImmutableFlagIfExists(const char* path) {
  if (!path || !*path) return 0;
  const int fd = openForFlags(path);
  if (fd < 0) return 0;
  int flags = 0;
  if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
    ::close(fd);
    return 0;
  }
  if (std::uint32_t(flags) & FS_IMMUTABLE_FL) {
    int cleared = int(std::uint32_t(flags) & ~std::uint32_t(FS_IMMUTABLE_FL));
    (void)::ioctl(fd, FS_IOC_SETFLAGS, &cleared);
  }
  ::close(fd);
  return std::uint32_t(flags);
}

void BRVRestoreFileUserFlagsIfImmutable(const char* path, std::uint32_t flags) {
  if (!path || !*path || !(flags & FS_IMMUTABLE_FL)) return;
  const int fd = openForFlags(path);
  if (fd < 0) return;
  int value = int(flags);
  (void)::ioctl(fd, FS_IOC_SETFLAGS, &value);
  ::close(fd);
}
