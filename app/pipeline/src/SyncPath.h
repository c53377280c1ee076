#pragma once

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace vl::pipeline {

// Flushes a file or a folder (open `flags`: O_RDONLY, with O_DIRECTORY for a folder) to the
// disk, so that a rename or a new entry survives a power cut. 0, or the errno of what failed.
inline int syncPath(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return errno;
  const int error = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return error;
}

}  // namespace vl::pipeline
