#pragma once

#include <optional>
#include <string>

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
// Removes the folder with everything in it (at termination); errors are ignored.
void removeTempDirectory();

// The checks behind tempDirectory: makes `folder` (mode 0700) or accepts it when it is a real
// folder owned by this user with no access for others. None when refused.
std::optional<std::string> makePrivateFolder(const std::string& folder);

}  // namespace vl::pipeline
