#pragma once

#include <corvessa/runtime/Events.h>

#include <boost/property_tree/ptree.hpp>
#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <filesystem>
#include <string>

// File watching and the engine's JSON settings files.
namespace corvessa {

// Raises `changed` when the whole-second modification time of one file changes (created,
// rewritten in a later second, deleted). All watchers share one 500 ms poll on the main thread
// (startFileWatching / stopFileWatching); registration works from any thread at any time.
class FileWatcher {
 public:
  FileWatcher() = default;
  ~FileWatcher();
  FileWatcher(const FileWatcher&) = delete;
  FileWatcher& operator=(const FileWatcher&) = delete;

  EventSlot<const std::filesystem::path&> changed;

  void setPath(const std::string& path);
  void unregisterWatcher();
  const std::string& getPath() const { return path_; }

 private:
  std::string path_;
};

void startFileWatching();
void stopFileWatching();

namespace detail {
// One poll of every watched path (what the timer runs every 500 ms).
void pollWatchedFiles();
// Whole seconds of the file's last modification; 0 when it cannot be examined.
std::int64_t modificationSeconds(const std::string& path);
}  // namespace detail

// A JSON settings file "<name>.conf" in the engine's data folder, without a cache: every get
// parses the file, every set reads, changes and rewrites it. Every value is stored as a JSON
// string; keys are paths whose parts are separated by ".". `changed` fires (main thread, from
// the watch poll) whenever the file's modification time changes, whoever wrote it.
//
// Unlike a plain rewrite, a setter never replaces a file it could not parse (the value is not
// stored and a warning is logged), and the file is replaced by renaming a new file over it, so
// a symbolic link in its place is never followed and a crash never leaves half a file. The
// file keeps the user's own permissions.
class SettingsFile : public EventTokenProvider {
 public:
  explicit SettingsFile(const std::wstring& name);
  // A settings file at an explicit path (tests, tools).
  struct AtPath {};
  SettingsFile(AtPath, std::filesystem::path path);
  ~SettingsFile() override = default;

  EventSlot<SettingsFile&> changed;

  void setString(const std::wstring& key, const std::wstring& value);
  std::wstring getString(const std::wstring& key, const std::wstring& fallback) const;
  void setInt(const std::wstring& key, int value);
  int getInt(const std::wstring& key, int fallback) const;
  void setFloat(const std::wstring& key, float value);
  float getFloat(const std::wstring& key, float fallback) const;
  void setChild(const std::wstring& key, const boost::property_tree::ptree& tree);
  boost::property_tree::ptree getChild(const std::wstring& key, const boost::property_tree::ptree& fallback) const;

  const std::filesystem::path& getPath() const { return path_; }

 private:
  void connectWatcher();
  template <typename Put>
  void update(const std::wstring& key, Put&& put);
  bool read(boost::property_tree::ptree& tree) const;

  std::filesystem::path path_;
  FileWatcher watcher_;
};

// A new handle of the global settings file ("global") on every call.
boost::shared_ptr<SettingsFile> getGlobalSettingsFile();

}  // namespace corvessa
