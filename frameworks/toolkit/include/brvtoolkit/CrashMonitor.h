#pragma once

#include <brvtoolkit/Desktop.h>

#include <vlplatform/Export.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brv {

// Where a service keeps its values: the host application's defaults file.
class DefaultsStore {
 public:
  virtual ~DefaultsStore() = default;
  virtual std::optional<std::vector<std::string>> stringArray(std::string_view key) = 0;
  // Stores the value and writes it through to the file before returning.
  virtual void setStringArray(std::string_view key, const std::vector<std::string>& value) = 0;
  // Removes the key and writes that through to the file before returning.
  virtual void removeKey(std::string_view key) = 0;
};

// A store over an INI defaults file, written through at each change.
VL_EXPORT std::shared_ptr<DefaultsStore> makeSettingsFileStore(const std::string& iniPath);

// Remembers, across launches, which audio files the application is processing: a list still
// present at the next launch names the files in work when the application ended unexpectedly.
// Used on the main thread; the list is written through to the defaults file at each change,
// so it survives the process being killed.
class VL_EXPORT BRVCrashMonitor {
 public:
  static constexpr const char* kMonitoredFilePathsKey = "monitored file paths";

  static BRVCrashMonitor& sharedMonitor();

  // Until the host sets its defaults store, the list lives in memory only.
  explicit BRVCrashMonitor(std::shared_ptr<DefaultsStore> store = nullptr);
  void setStore(std::shared_ptr<DefaultsStore> store);
  bool hasStore() const;

  std::optional<std::vector<std::string>> paths() const;
  // An empty or absent list removes the key.
  void setPaths(const std::optional<std::vector<std::string>>& paths);
  // Empty paths are ignored; a path already listed is not added again.
  void addPath(std::string_view path);
  void removePath(std::string_view path);
  void removeAllPaths();

  // The warning for a non-empty list, built as the alert shows it.
  static Alert crashWarning(const std::vector<std::string>& paths, const std::string& applicationName);
  // Shows the warning when the list is not empty ("Show File" reveals the first listed file),
  // then clears the list.
  void reportPathsIfNeeded(AlertPresenter& presenter, FileRevealer& revealer, const std::string& applicationName);

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<DefaultsStore> store_;
  std::optional<std::vector<std::string>> memory_;
};

}  // namespace brv
