#pragma once

#include <vlplatform/Export.h>

#include <string>

// A file this process made and alone writes, not yet under the name the user will see (a result
// still under its hidden name), reached through a descriptor. While it lives, path() names the
// file itself ("/proc/self/fd/<n>"), whatever its name in its folder has become: nobody can swap
// that path for a link. Every function of the tag library takes path() for a file of
// `extension`'s family, and a save into it writes the file directly — no copy beside it, no
// rename — with the usual checks afterwards (its layout, its sound data byte for byte, the tags
// reading back). A failed save may leave the file damaged: the caller then drops it.
class VL_EXPORT BRVOwnFile {
 public:
  // `descriptorPath` reaches the file through a descriptor ("/proc/self/fd/<n>" of the writer);
  // it is opened afresh here, for reading and writing. Log lines name the file `shownName` (the
  // name it is going to have) when one is given. `readOnly`: an input whose tags are only read
  // (its user may not be allowed to write it); a save into it fails.
  BRVOwnFile(const std::string& descriptorPath, const std::string& extension, const std::string& shownName = {},
             bool readOnly = false);
  ~BRVOwnFile();
  BRVOwnFile(const BRVOwnFile&) = delete;
  BRVOwnFile& operator=(const BRVOwnFile&) = delete;

  bool isOpen() const { return fd_ >= 0; }
  // Empty when the file did not open.
  const std::string& path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};
