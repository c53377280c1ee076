#pragma once

#include <vlplatform/Export.h>
#include <vlplatform/Plist.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// The toolkit's queue files: XML property lists whose root is an array, oldest entry first, in
// the per-user folder of the host application. Every read and write of one goes through here,
// under one process-wide lock, so a live append and a re-send's merge never interleave.
namespace brv {

// A queue file larger than this is read as empty (and logged): it is no queue we wrote.
inline constexpr std::uintmax_t kMaximumQueueFileBytes = 4u << 20;

// The folder named by the main bundle's identifier in the user's data folder
// ($XDG_DATA_HOME, else ~/.local/share), made (owner only) when missing; nothing on failure.
VL_EXPORT std::optional<std::string> toolkitSupportFolder();

// Whether `folder` is a folder of this user that no one else can write (a link is not); one of
// this user that others can read or write is made owner-only first. Logs, naming `what`, when
// it is not.
VL_EXPORT bool usableOwnFolder(const std::string& folder, const char* what);

// The array in the file; empty when the file is missing, too large, unreadable or not an array
// (`unreadable` then tells which of these it was).
VL_EXPORT vl::plist::Array readQueueFile(const std::string& path, bool* unreadable = nullptr);
// Writes the array through a temporary file renamed into place.
VL_EXPORT bool writeQueueFile(const std::string& path, const vl::plist::Array& items);
// Reads, changes and writes back the array under the queue lock. A file that cannot be read is
// first set aside ("<name>.unreadable"), never overwritten.
VL_EXPORT bool updateQueueFile(const std::string& path, const std::function<void(vl::plist::Array&)>& change);
// Reads the array and removes the file, under the queue lock; false when removing failed.
VL_EXPORT vl::plist::Array takeQueueFile(const std::string& path, bool* removeFailed = nullptr);
// Takes the items `take` accepts and leaves the others in the file, which is removed when none
// remain. An unreadable file is left as it is.
VL_EXPORT vl::plist::Array takeQueueFileItems(const std::string& path,
                                              const std::function<bool(const vl::plist::Value&)>& take);

}  // namespace brv
