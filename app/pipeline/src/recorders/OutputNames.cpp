#include <vlpipeline/OutputNames.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// One spelling per folder, so that a folder reached through a link or with "." and ".." parts
// is still the same folder. The folder normally exists by now; when it does not, the plain
// normal form is all there is.
std::string normalFolder(const std::string& folder) {
  std::error_code ec;
  const fs::path canonical = fs::canonical(folder, ec);
  return (ec ? fs::path(folder).lexically_normal() : canonical).string();
}

}  // namespace

std::string VLOutputNames::claim(const std::string& folder, const std::string& name, const std::string& extension,
                                 const std::string& owner, const std::function<bool(const std::string&)>& usable) {
  const fs::path base(normalFolder(folder));
  const std::string suffix = extension.empty() ? std::string() : "." + extension;
  std::lock_guard lock(mutex_);
  // Every step passes one claim of another owner, so the search ends within size()+1 steps.
  // A refused name is passed over too; the numbers end long before a folder could hold them all.
  for (std::size_t number = 1;; ++number) {
    const std::string candidate = number == 1 ? name : name + " " + std::to_string(number);
    const std::string key = (base / (candidate + suffix)).string();
    const auto it = owners_.find(key);
    if (it != owners_.end() && it->second != owner) continue;
    if (usable && number < 10000 && !usable(candidate + suffix)) continue;
    owners_.emplace(key, owner);
    return candidate;
  }
}

VLOutputNames::~VLOutputNames() {
  for (const auto& [folder, fd] : folders_) ::close(fd);
}

int VLOutputNames::folderDescriptor(const std::string& folder) {
  std::lock_guard lock(mutex_);
  auto it = folders_.find(folder);
  if (it == folders_.end()) {
    // The folder the user chose may itself be a link (a music folder on another disk): it is
    // followed once, here, and never again.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    it = folders_.emplace(folder, fd).first;
  }
  return ::fcntl(it->second, F_DUPFD_CLOEXEC, 0);
}
