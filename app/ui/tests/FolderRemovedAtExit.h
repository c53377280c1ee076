#pragma once

#include <QString>
#include <QTemporaryDir>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace vl::ui::test {

namespace folderremovedatexit {

struct Folders {
  std::mutex mutex;
  std::vector<std::string> paths;
};

// Never destroyed, so that it is still there when the removal below runs.
inline Folders& folders() {
  static Folders* const kept = new Folders;
  return *kept;
}

inline void removeFolders() {
  Folders& f = folders();
  std::lock_guard lock(f.mutex);
  for (const std::string& path : f.paths) {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  f.paths.clear();
}

// Registered while the program starts, before any process-wide object of the application is
// made: functions registered with atexit run in the reverse order, so the removal runs after
// the last of those objects is gone.
inline const bool kRegistered = [] {
  folders();
  return std::atexit(removeFolders) == 0;
}();

}  // namespace folderremovedatexit

// Removes a test's temporary folder when the program ends instead of when the test does.
// Process-wide objects of the application (the standard defaults, the shared crash monitor's
// store, the shared template manager, which take the first standard defaults they meet) keep
// the test's defaults until the program ends, and defaults write what is pending when they go
// (making missing folders on the way). Removed with the test, the folder would be made again by
// that last write: one folder a test and run left in the temporary folder. Letting go of the
// standard defaults at the end of the test is not enough either: a later use makes the user's
// settings file, inside that same folder. CTest starts the program once a test, so nothing waits
// long.
inline void removeAtExit(QTemporaryDir& folder) {
  (void)folderremovedatexit::kRegistered;
  if (!folder.isValid()) return;
  folder.setAutoRemove(false);
  auto& f = folderremovedatexit::folders();
  std::lock_guard lock(f.mutex);
  f.paths.push_back(folder.path().toStdString());
}

}  // namespace vl::ui::test
