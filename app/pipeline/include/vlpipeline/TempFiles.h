#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vl::pipeline {

// The application's temporary-files folder, computed once per process: "velmora" in the user's
// runtime folder ($XDG_RUNTIME_DIR), or "velmora-<uid>" in the system's temporary folder. It is
// made owner-only on first use; a folder of that name that is a link or belongs to someone else
// is refused, so another user can never steer where the pipeline writes. When refused (another
// user made the name first), "velmora/tmp" in the user's cache folder is used instead (logged);
// empty when that fails too.
std::string tempDirectory();
// The same choice made again, not remembered (tests change the environment in between).
std::string computeTempDirectoryForTesting();
// A fresh path in that folder: the folder plus a new unique identifier. Safe from any thread.
std::string tempFilePath();
// Removes the folder with everything in it (at termination), and this process's recordings in
// the recording folder; errors are ignored.
void removeTempDirectory();

// Pass two records the whole track as 32-bit float (2.5 GB for a two-hour stereo mix). The
// runtime folder is often a RAM disk of a tenth of memory, so the recording goes to a folder on
// disk: "velmora/tmp" in the user's cache folder (made owner-only), or the temporary folder when
// there is none. Computed once per process; recordings that ended processes left there are
// removed then.
std::string recordingDirectory();
// A fresh path in that folder, marked with this process's id. Safe from any thread.
std::string recordingFilePath();

// Space on a file system set aside for a file about to be written, so that tasks running side
// by side do not each count the same free space. Released when destroyed.
class SpaceReservation {
 public:
  SpaceReservation() = default;
  SpaceReservation(SpaceReservation&& other) noexcept { *this = std::move(other); }
  SpaceReservation& operator=(SpaceReservation&& other) noexcept;
  SpaceReservation(const SpaceReservation&) = delete;
  SpaceReservation& operator=(const SpaceReservation&) = delete;
  ~SpaceReservation() { release(); }
  void release();

 private:
  friend std::optional<SpaceReservation> reserveSpace(const std::string&, std::uint64_t, std::uint64_t*);
  std::uint64_t device_ = 0;
  std::uint64_t bytes_ = 0;
};
// Sets `bytes` aside on the file system of `folder` when its free space (less what other
// reservations hold) has room for them; none otherwise. `available` receives the room there was.
std::optional<SpaceReservation> reserveSpace(const std::string& folder, std::uint64_t bytes,
                                             std::uint64_t* available = nullptr);
// A size for people: "2.54 GB", "180 MB", "12 KB".
std::string describeBytes(std::uint64_t bytes);

// The user's home folder by the settings' rule: an absolute HOME, else the password database's;
// empty when neither is absolute. A relative HOME (a literal "~" in a script) would put the
// user's files under the current folder.
std::string absoluteHomeFolder();

// The checks behind tempDirectory: makes `folder` (mode 0700) or accepts it when it is a real
// folder owned by this user with no access for others. None when refused.
std::optional<std::string> makePrivateFolder(const std::string& folder);

// Whether `fileName` has the shape of one of the hidden files the application makes beside the
// music while it works: a result being written (".<name>.part-XXXXXX"), a tag save's copies
// (".<name>.vltag-XXXXXX.<ext>", ".<name>.vlmr-XXXXXX"), a move between file systems
// (".velmora-move-<digits>"), a restore's swap (".velmora-restore-<digits>") or a write test
// (".velmora-write-test-<digits>"). A folder scan never takes such a file as an input.
bool isOwnTemporaryName(std::string_view fileName);

// Removes what an interrupted run left in `folder` itself (not below it): files of the shapes
// above that are plain files of this user with no other name, except the paths in `kept` (files an
// interrupted replacement or restore names: one may be the only copy of an original) and a file
// another running process of the user holds open (a run still writing it). The paths removed,
// each logged.
std::vector<std::string> removeOwnLeftovers(const std::string& folder, const std::vector<std::string>& kept = {});

}  // namespace vl::pipeline
