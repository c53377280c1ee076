#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace vl {

// Reads and writes of a whole range at an offset of a descriptor: a call the kernel cuts short, or
// a signal interrupts, goes on where it stopped. False on an error, with errno set (EIO where the
// file ends before the range or the disk takes no byte).
inline bool readAllAt(int fd, void* data, std::size_t n, std::int64_t at) {
  auto* p = static_cast<unsigned char*>(data);
  while (n > 0) {
    const ssize_t r = ::pread(fd, p, n, off_t(at));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      if (r == 0) errno = EIO;
      return false;
    }
    p += r;
    n -= std::size_t(r);
    at += r;
  }
  return true;
}

inline bool writeAllAt(int fd, const void* data, std::size_t n, std::int64_t at) {
  const auto* p = static_cast<const unsigned char*>(data);
  while (n > 0) {
    const ssize_t w = ::pwrite(fd, p, n, off_t(at));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      if (w == 0) errno = EIO;
      return false;
    }
    p += w;
    n -= std::size_t(w);
    at += w;
  }
  return true;
}

}  // namespace vl
