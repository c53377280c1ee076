#pragma once

#include <memory>
#include <optional>
#include <string>

#include <sys/stat.h>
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
  // The steps above between folders held open by their descriptors (their paths name them in
  // log lines and for tests): a name in a held folder is never looked up through its path again.
  virtual int renameNoReplaceBetween(int fromFolder, const std::string& fromPath, const std::string& fromName,
                                     int toFolder, const std::string& toPath, const std::string& toName);
  // Creates `toName` (exclusively, with `mode`, the source's times) in the folder open as
  // `toFolder` with the bytes of the open file `source`, and syncs it; removed again on failure.
  virtual int copyExclusiveFrom(int source, const std::string& sourcePath, int toFolder, const std::string& toPath,
                                const std::string& toName, mode_t mode);
  virtual int unlinkAt(int folder, const std::string& folderPath, const std::string& name);
  virtual int syncFile(const std::string& path);
  virtual int syncFolder(const std::string& folder);
  // The type bits (S_IFMT) of the entry itself (links are not followed); ENOENT when missing.
  virtual int fileType(const std::string& path, mode_t* type);
};

// Moves a file without ever replacing one (EEXIST when `to` exists). On one file system it is a
// rename. Across file systems the bytes are copied to a hidden name beside `to`, synced, renamed
// into place, and only then is `from` removed: at every moment at least one whole copy exists.
int moveNoReplace(FileOperations& operations, const std::string& from, const std::string& to);

// As moveNoReplace, from a name in one held folder to a name in another, never through a path.
// Only the file `expected` (device and inode) moves: another one at the name is ESTALE, and one
// that took the name in the middle is put back. With `copy` (a file others could still change:
// through another link, or by its mode) the bytes go into a new file of mode `copyMode` and the
// name is removed, as across file systems.
int moveNoReplaceBetween(FileOperations& operations, int fromFolder, const std::string& fromPath,
                         const std::string& fromName, int toFolder, const std::string& toPath,
                         const std::string& toName, const struct stat& expected, bool copy, mode_t copyMode);

std::string folderOfPath(const std::string& path);

// A path walked one name at a time, never through a link another user made (a link of the user's
// own or of the system's, root's, is followed): a descriptor (O_PATH) of what it leads to, or the
// errno of the failure, with `refusedLink` naming the first link of another user on the way.
struct PathWalk {
  int fd = -1;  // the caller closes it
  int error = 0;
  std::string refusedLink;
};
PathWalk walkPath(const std::string& path);
// The first link on the way to `path` that another user made (none when there is none).
std::optional<std::string> linkNotFollowedOn(const std::string& path);
// The line a step logs for a file reached through such a link.
std::string linkNotFollowedLine(const std::string& link);

// A file's folder, opened once and held by its descriptor and its identity (device, inode): the
// steps on the file happen through the descriptor, or check first that the folder at the path is
// still this one. A folder that another user swapped for another (a link to a folder of the
// user's) is no longer this folder.
class HeldFolder;

// A file task's input, opened once in its held folder before anything reads it: never through a
// link at its name, never waiting (a FIFO or a device is refused, not opened for reading), and
// only a regular file. Every read of the input (decoding, analysis, tags and pictures) goes
// through readPath(), which reaches this very file whatever its name has become.
class HeldInput {
 public:
  // Always an answer: one that did not open says why in problem().
  static std::shared_ptr<const HeldInput> open(const HeldFolder* folder, const std::string& name);
  ~HeldInput();
  HeldInput(const HeldInput&) = delete;
  HeldInput& operator=(const HeldInput&) = delete;

  bool isOpen() const { return fd_ >= 0; }
  int descriptor() const { return fd_; }
  // "/proc/self/fd/<n>"; empty when it did not open.
  const std::string& readPath() const { return readPath_; }
  // What the task logs when it did not open ("... is a link, which is not followed",
  // "... is not a regular file", the folder's changed line, or the system's words).
  const std::string& problem() const { return problem_; }
  // The input's type and mode bits, owner and group as it was opened.
  const struct stat& info() const { return info_; }

 private:
  HeldInput() = default;
  int fd_ = -1;
  std::string readPath_;
  std::string problem_;
  struct stat info_ {};
};

// A file of the list opened for a read outside its task (the window's waveform and duration), by
// the task's own rules: its folder walked past no other user's link, the file itself no link,
// no FIFO, device or socket, never waiting. Read through readPath() while the answer is held.
// Always an answer: one that did not open says why in problem().
std::shared_ptr<const HeldInput> openInputForReading(const std::string& path);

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
  // The line a step logs when the folder changed (it names the folder and says what happened), or
  // when its path passes through another user's link (it was never opened).
  std::string changedLine() const;
  // That link; empty when there is none.
  const std::string& refusedLink() const { return refusedLink_; }

 private:
  HeldFolder() = default;
  int fd_ = -1;
  std::string path_;
  std::string refusedLink_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

}  // namespace vl::pipeline
