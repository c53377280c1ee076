#pragma once
// A small file system of the test's own (tmpfs) mounted on a folder the test made: its free space
// changes only with what the test itself writes, so a test can count bytes exactly while other
// work fills and empties the machine's disks beside it. Only root may mount one; elsewhere
// mounted() is false and the test skips. The mount is detached when the object goes, and
// scripts/ctest-private-tmp detaches whatever a killed test left mounted below its folder.

#include <sys/mount.h>
#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <system_error>

namespace vl::test {

class SmallDisk {
 public:
  SmallDisk(const std::filesystem::path& folder, std::size_t bytes) : path_(folder) {
    std::error_code ec;
    std::filesystem::create_directories(path_, ec);
    if (ec || ::geteuid() != 0) return;
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  bool mounted_ = false;
};

}  // namespace vl::test
