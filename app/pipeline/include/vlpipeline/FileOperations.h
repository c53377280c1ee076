#pragma once

#include <memory>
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

}  // namespace vl::pipeline
