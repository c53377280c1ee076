/*
 * Opens a file anew through its /proc/self/fd entry and records, while the object lives, which
 * extension and display name belong to the new path. Such a path has no extension of its own, so
 * lookups go to a shared table guarded by one mutex.
 */
#include <brvtag/OwnFile.h>

#include "OwnFileRegistry.h"

#include <algorithm>
#include <cctype>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <unistd.h>

namespace brvtag {
namespace {

std::mutex& registryMutex() {
  static std::mutex m;
  return m;
}

struct Entry {
  std::string extension;
  std::string shownName;
};

std::map<std::string, Entry>& registry() {
  static std::map<std::string, Entry> r;
  return r;
}

}  // namespace

// The prefix test lets ordinary paths skip the lock. An own file opened without an extension gives
// an empty string, not nullopt.
std::optional<std::string> ownFileExtension(const std::string& path) {
  if (!path.starts_with("/proc/self/fd/")) return std::nullopt;
  std::lock_guard lock(registryMutex());
  const auto it = registry().find(path);
  if (it == registry().end()) return std::nullopt;
  return it->second.extension;
}

bool isOwnFile(const std::string& path) { return ownFileExtension(path).has_value(); }

std::string shownPath(const std::string& path) {
  if (!path.starts_with("/proc/self/fd/")) return path;
  std::lock_guard lock(registryMutex());
  const auto it = registry().find(path);
  if (it == registry().end() || it->second.shownName.empty()) return path;
  return it->second.shownName;
}

}  // namespace brvtag

BRVOwnFile::BRVOwnFile(const std::string& descriptorPath, const std::string& extension, const std::string& shownName,
                       bool readOnly) {
  if (!descriptorPath.starts_with("/proc/self/fd/")) return;
  // Through the descriptor's own entry: the same file, never one found again by its name.
  fd_ = ::open(descriptorPath.c_str(), (readOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC);
  if (fd_ < 0) return;
  // The path names the new descriptor, not the one passed in: /proc/self/fd/12 may become
  // /proc/self/fd/15.
  path_ = "/proc/self/fd/" + std::to_string(fd_);
  std::string ext = extension;
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  std::lock_guard lock(brvtag::registryMutex());
  brvtag::registry()[path_] = brvtag::Entry{ext, shownName};
}

BRVOwnFile::~BRVOwnFile() {
  if (fd_ < 0) return;
  {
    // The entry goes before the descriptor is closed. Once closed, its number can be reused by
    // another object, whose entry would then be erased.
    std::lock_guard lock(brvtag::registryMutex());
    brvtag::registry().erase(path_);
  }
  ::close(fd_);
}
