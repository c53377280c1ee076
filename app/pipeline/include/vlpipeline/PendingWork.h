#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace brv {
class BRVCrashMonitor;
}

namespace vl::pipeline {

class FileOperations;

// Work on the user's files that a crash or a kill must not leave half done. Before such work
// starts, a small entry describing it goes to the disk in the application's private data folder;
// it is removed when the work is done. At the next start every entry left behind is finished or
// rolled back (recover), so that an original is never left only in the backup folder with an
// unfinished result in its place, and no hidden partial recording stays in an output folder.
class PendingWork {
 public:
  // Replacing an original with its result: the original moves to `backup`, then the result
  // moves from `result` to `destination` (the original's name with the result's extension).
  // What tells a file from another at the same path: recorded when the entry is made, so that
  // recovery acts only on the files the batch itself moved and wrote.
  struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint32_t owner = 0;
    bool operator==(const FileIdentity&) const = default;
  };
  // The identity of the file at `path` (the entry itself, links not followed), if any.
  static std::optional<FileIdentity> identityOf(const std::string& path);
  // What tells one file from another that reuses its inode (deleted, another copied to its
  // name): its size and the time its inode last changed.
  struct FileStamp {
    std::uint64_t size = 0;
    std::int64_t changeSeconds = 0;
    std::int64_t changeNanoseconds = 0;
    bool operator==(const FileStamp&) const = default;
  };
  static std::optional<FileStamp> stampOf(const std::string& path);

  struct Replacement {
    std::string original;
    std::string backup;
    std::string result;
    std::string destination;
    std::uint64_t originalSize = 0;
    // None in entries of earlier versions: then only files of this user are acted on. (The
    // result is known by its name's shape and its owner: its tag save may give it a new inode.)
    std::optional<FileIdentity> originalIdentity{};
    // The result's when the entry was made. An unfinished result is removed only while it is
    // still that file (one that its tag save gave a new inode is left, and logged).
    std::optional<FileIdentity> resultIdentity{};
  };

  // Putting an original back from its backup in place of the processed file: the backup moves to
  // `staging` (a hidden name beside the processed file when the original takes the processed
  // file's own name; else the original's own name, which then is `target`), then takes the
  // processed file's place (or the processed file goes).
  struct Restore {
    std::string backup;
    std::string staging;
    std::string result;
    std::string target;
    std::uint64_t originalSize = 0;
    std::optional<FileIdentity> originalIdentity{};  // the backup's, before it moved
    std::optional<FileIdentity> resultIdentity{};    // the processed file's
    std::optional<FileStamp> resultStamp{};          // the processed file's, when recorded
  };

  // What recover found for one interrupted replacement (or restore): the path that was being worked on and
  // the path where the user now finds the file (the original put back, or the finished result).
  struct Recovered {
    std::string original;
    std::string found;
    bool finished = false;
    // The work could not be finished nor rolled back: its entry stays for the next start, and
    // the files it names are no leftovers.
    bool keptInJournal = false;
  };

  // Entries live in `folder`, made (owner only) when missing.
  explicit PendingWork(std::string folder);

  // The application's own: "Pending" in its private data folder; nothing when there is none.
  static std::shared_ptr<PendingWork> standard();
  // The one the running application uses (installed at start); nothing until installed.
  static std::shared_ptr<PendingWork> shared();
  static void setShared(std::shared_ptr<PendingWork> pending);

  const std::string& folder() const { return folder_; }
  // The backup folder whose backups recovery may move; without one, the "backup folder
  // bookmark" of the standard settings. A backup an entry names outside it is not acted on.
  void setBackupFolder(std::string folder) { backupFolder_ = std::move(folder); }

  // Each answers the entry's id once the entry is on the disk, or nothing (logged).
  std::optional<std::string> noteReplacement(const Replacement& replacement);
  // The recording's identity goes with it: only that file is removed at the next start.
  std::optional<std::string> noteWriting(const std::string& writingPath);
  std::optional<std::string> noteRestore(const Restore& restore);
  // The work of the entry is done (or was undone in full): the entry goes.
  void done(const std::string& id);

  // Finishes or rolls back every entry left behind. An interrupted replacement whose result had
  // not yet taken the original's place is rolled back: the original returns to its own name
  // (never over another file) and the unfinished result goes. One whose result was in place is
  // finished. A hidden partial recording is removed.
  std::vector<Recovered> recover(FileOperations& operations);
  // An interrupted restore whose original had reached the processed file's folder is finished;
  // one whose original was still in the backup folder is rolled back (nothing to undo).
  // As recover, then the crash monitor's list names each recovered file where the user finds it.
  std::vector<Recovered> recover(FileOperations& operations, brv::BRVCrashMonitor& monitor);
  // At the start of the application: recover, then the hidden leftovers of interrupted runs go
  // (removeOwnLeftovers) from `ownFolders` and from every folder an entry that recovery accepted
  // named (the music folders the batch wrote beside); an entry it refused sweeps no folder. A
  // file an entry names as an original, a backup, a restore's staging or a recording is never
  // removed as a leftover, whatever became of the entry.
  std::vector<Recovered> recoverAtStart(FileOperations& operations, brv::BRVCrashMonitor& monitor,
                                        const std::vector<std::string>& ownFolders);

 private:
  std::optional<std::string> write(const std::string& kind, const std::string& json);

  std::string folder_;
  std::optional<std::string> backupFolder_;
  // The folders named by the entries the last recover accepted.
  std::vector<std::string> acceptedFolders_;
};

}  // namespace vl::pipeline
