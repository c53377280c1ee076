#pragma once

#include <memory>
#include <optional>
#include <string>

#include <sys/types.h>

namespace vl::pipeline {

// The file-system steps of replacing and restoring originals. Each returns 0 or the errno of
// the failure. Tests put a faulty form in its place to reach every failure.
class FileOperations {
 public:
  static std::shared_ptr<FileOperations> system();

  virtual ~FileOperations() = default;
  // Renames, failing with EEXIST when `to` exists: never replaces a file.
  virtual int renameNoReplace(const std::string& from, const std::string& to);
  // As renameNoReplace, for two names in the folder open as `folder` (its path `folderPath`).
  virtual int renameNoReplaceAt(int folder, const std::string& folderPath, const std::string& from,
                                const std::string& to);
  // Renames over an existing `to` in one atomic step.
  virtual int renameReplacing(const std::string& from, const std::string& to);
  // Creates `to` (exclusively, the source's permission bits and times) with the bytes of `from` and syncs
  // it to the disk; a partly written `to` is removed on failure.
  virtual int copyExclusive(const std::string& from, const std::string& to);
  virtual int unlink(const std::string& path);
  virtual int syncFile(const std::string& path);
  virtual int syncFolder(const std::string& folder);
  // The type bits (S_IFMT) of the entry itself (links are not followed); ENOENT when missing.
  virtual int fileType(const std::string& path, mode_t* type);
};

// Moves a file without ever replacing one (EEXIST when `to` exists). On one file system it is a
// rename. Across file systems the bytes are copied to a hidden name beside `to`, synced, renamed
// into place, and only then is `from` removed: at every moment at least one whole copy exists.
int moveNoReplace(FileOperations& operations, const std::string& from, const std::string& to);

std::string folderOfPath(const std::string& path);

// A file's folder, opened once and held by its descriptor and its identity (device, inode): the
// steps on the file happen through the descriptor, or check first that the folder at the path is
// still this one. A folder that another user swapped for another (a link to a folder of the
// user's) is no longer this folder.
class HeldFolder {
 public:
  struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const Identity&) const = default;
  };
  // The identity of the folder `path` leads to now; none when it is no folder.
  static std::optional<Identity> identityOf(const std::string& path);
  // None (logged by the caller) when `path` cannot be opened as a folder; errno tells why. With
  // `expected` (the folder's identity when the file was added), a folder that is another one now
  // is held as changed: it is not opened, and isStillThere() is false.
  static std::shared_ptr<const HeldFolder> open(const std::string& path,
                                                std::optional<Identity> expected = std::nullopt);
  ~HeldFolder();
  HeldFolder(const HeldFolder&) = delete;
  HeldFolder& operator=(const HeldFolder&) = delete;

  int descriptor() const { return fd_; }
  const std::string& path() const { return path_; }
  // True while the name `path` still leads to the folder that was opened.
  bool isStillThere() const;
  // The line a step logs when the folder changed (it names the folder and says what happened).
  std::string changedLine() const;

 private:
  HeldFolder() = default;
  int fd_ = -1;
  std::string path_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

}  // namespace vl::pipeline
