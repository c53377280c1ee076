#include <corvessa/runtime/DataFolders.h>
#include <corvessa/runtime/Files.h>
#include <corvessa/runtime/Log.h>
#include <corvessa/runtime/MainThread.h>
#include <corvessa/runtime/Text.h>

#include <boost/property_tree/json_parser.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <locale>
#include <map>
#include <mutex>
#include <sstream>
#include <vector>

namespace corvessa {

namespace fs = std::filesystem;
namespace pt = boost::property_tree;

// --- watch state -----------------------------------------------------------------------------

namespace {

struct WatchEntry {
  std::int64_t time = 0;
  std::vector<FileWatcher*> watchers;  // null = unregistered, removed at the next poll
};

struct WatchState {
  std::recursive_mutex mutex;
  std::vector<std::pair<FileWatcher*, std::int64_t>> pending;
  std::map<std::string, WatchEntry> table;
  std::unique_ptr<Timer> timer;
  std::unique_ptr<EventTokenProvider> pollToken;

  static WatchState& shared() {
    static WatchState* state = new WatchState();  // lives until the process ends
    return *state;
  }
};

}  // namespace

namespace detail {

std::int64_t modificationSeconds(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return static_cast<std::int64_t>(st.st_mtim.tv_sec);
}

void pollWatchedFiles() {
  WatchState& w = WatchState::shared();
  std::lock_guard lock(w.mutex);
  for (auto& [watcher, time] : w.pending) {
    auto [it, created] = w.table.try_emplace(watcher->getPath());
    if (created) it->second.time = time;
    it->second.watchers.push_back(watcher);
  }
  w.pending.clear();
  for (auto& [path, entry] : w.table) {
    const std::int64_t now = modificationSeconds(path);
    if (now != entry.time) {
      entry.time = now;
      const fs::path p(path);
      // By index: a listener may unregister (null) other watchers of this entry meanwhile.
      for (std::size_t i = 0; i < entry.watchers.size(); ++i)
        if (FileWatcher* watcher = entry.watchers[i]) watcher->changed.fire(p);
    }
    std::erase(entry.watchers, nullptr);
  }
  std::erase_if(w.table, [](const auto& kv) { return kv.second.watchers.empty(); });
}

}  // namespace detail

FileWatcher::~FileWatcher() { unregisterWatcher(); }

void FileWatcher::setPath(const std::string& path) {
  WatchState& w = WatchState::shared();
  std::lock_guard lock(w.mutex);
  unregisterWatcher();
  path_ = path;
  w.pending.emplace_back(this, detail::modificationSeconds(path));
}

void FileWatcher::unregisterWatcher() {
  WatchState& w = WatchState::shared();
  std::lock_guard lock(w.mutex);
  for (auto& [path, entry] : w.table)
    for (auto& slot : entry.watchers)
      if (slot == this) {
        slot = nullptr;
        return;
      }
  const auto it = std::find_if(w.pending.begin(), w.pending.end(), [this](const auto& p) { return p.first == this; });
  if (it != w.pending.end()) w.pending.erase(it);
}

void startFileWatching() {
  WatchState& w = WatchState::shared();
  std::lock_guard lock(w.mutex);
  if (!w.timer) w.timer = std::make_unique<Timer>();
  w.timer->start(500, true);
  w.pollToken = std::make_unique<EventTokenProvider>();  // listeners of an earlier start die
  w.timer->fired.then(w.pollToken->getEventToken(), [](Timer&) { detail::pollWatchedFiles(); });
}

void stopFileWatching() {
  WatchState& w = WatchState::shared();
  std::lock_guard lock(w.mutex);
  if (w.timer) {
    w.timer->stop();
    if (w.pollToken) w.timer->fired.disconnect(w.pollToken->getEventToken());
  }
  w.pollToken.reset();
}

// --- settings files --------------------------------------------------------------------------

namespace {

pt::ptree::path_type keyPath(const std::wstring& key) { return pt::ptree::path_type(toUtf8(key), '.'); }

// The JSON reader descends recursively, so a file of a few hundred thousand brackets would end
// the process on stack overflow. Settings files are small and flat: anything larger than
// kMaxSettingsBytes or nested deeper than kMaxNesting is treated as unreadable JSON.
constexpr std::size_t kMaxSettingsBytes = 4 * 1024 * 1024;
constexpr int kMaxNesting = 64;

bool parseBoundedJson(std::istream& in, pt::ptree& tree) {
  std::string text;
  char buffer[65536];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    text.append(buffer, static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMaxSettingsBytes) return false;
  }
  int depth = 0;
  bool inString = false, escaped = false;
  for (char c : text) {
    if (inString) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      if (++depth > kMaxNesting) return false;
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  std::istringstream bounded(text);
  try {
    pt::read_json(bounded, tree);
    return true;
  } catch (const pt::json_parser_error&) {
    return false;
  }
}

// The process's file-creation mask, read without changing it (umask() can only set it, and a
// set and reset would race with other threads creating files).
mode_t settingsFileUmask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8)) & 0777;
  return 022;
}

template <typename T>
bool parseWhole(const std::string& text, T& out) {
  std::istringstream in(text);
  in.imbue(std::locale::classic());
  T v{};
  in >> v;
  if (in.fail()) return false;
  in >> std::ws;
  if (!in.eof()) return false;
  out = v;
  return true;
}

}  // namespace

SettingsFile::SettingsFile(const std::wstring& name)
    : path_(getDataFolder().dataFolder / (pathFromWide(name) + ".conf")) {
  connectWatcher();
}

SettingsFile::SettingsFile(AtPath, fs::path path) : path_(std::move(path)) { connectWatcher(); }

void SettingsFile::connectWatcher() {
  watcher_.changed.thenPlain(getEventToken(), [this] { changed.fire(*this); });
  watcher_.setPath(path_.string());
}

bool SettingsFile::read(pt::ptree& tree) const {
  std::ifstream in(path_, std::ios::binary);
  if (!in) return false;
  return parseBoundedJson(in, tree);
}

template <typename Put>
void SettingsFile::update(const std::wstring& key, Put&& put) {
  pt::ptree tree;
  std::error_code ec;
  const auto status = fs::symlink_status(path_, ec);
  if (ec && ec != std::errc::no_such_file_or_directory)
    throw fs::filesystem_error("boost::filesystem::status", path_, ec);
  if (fs::exists(status)) {
    std::ifstream in(path_, std::ios::binary);
    if (!in) return;  // unreadable: leave it alone
    // A file that could not be opened for writing is not replaced either (the rename below
    // would not ask).
    if (::access(path_.c_str(), W_OK) != 0) return;
    if (!parseBoundedJson(in, tree)) {
      // Never replace a file we could not read with one that holds only the new key.
      logWarning(L"Settings file could not be parsed, value not stored: " + fromUtf8(path_.string()));
      return;
    }
  }
  put(tree, keyPath(key));

  std::ostringstream text;
  pt::write_json(text, tree, true);
  const std::string bytes = text.str();

  // No installer makes the data folder in the user's own data home on this platform: the first
  // setting stored makes it. A folder that cannot be made leaves the write failing below.
  fs::create_directories(path_.parent_path(), ec);
  // Written whole under a hidden name in the same folder, then renamed into place, so that a
  // reader (another instance, another process) sees the old file or the new one, never a part.
  std::string temp = (path_.parent_path() / ("." + path_.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return;  // unwritable: nothing is stored
  // The file is not opened up to every user of the machine (read, write and execute for all
  // would let anyone rewrite another user's bindings and presets): it keeps the permissions it
  // had, and a new file gets those of any file its owner creates.
  struct stat existing {};
  const mode_t mode = ::stat(path_.c_str(), &existing) == 0 ? existing.st_mode & 07777 : 0666 & ~settingsFileUmask();
  bool ok = ::fchmod(fd, mode) == 0;
  for (std::size_t done = 0; ok && done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  // On the disk before it takes the name: a power cut then leaves the old file or the new one.
  ok = ok && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(temp.c_str(), path_.c_str()) != 0) ::unlink(temp.c_str());
}

void SettingsFile::setString(const std::wstring& key, const std::wstring& value) {
  update(key, [&](pt::ptree& t, const pt::ptree::path_type& p) { t.put(p, toUtf8(value)); });
}

void SettingsFile::setInt(const std::wstring& key, int value) {
  update(key, [&](pt::ptree& t, const pt::ptree::path_type& p) { t.put(p, value); });
}

void SettingsFile::setFloat(const std::wstring& key, float value) {
  update(key, [&](pt::ptree& t, const pt::ptree::path_type& p) { t.put(p, value); });
}

void SettingsFile::setChild(const std::wstring& key, const pt::ptree& child) {
  update(key, [&](pt::ptree& t, const pt::ptree::path_type& p) { t.put_child(p, child); });
}

std::wstring SettingsFile::getString(const std::wstring& key, const std::wstring& fallback) const {
  pt::ptree tree;
  if (!read(tree)) return fallback;
  const auto v = tree.get_optional<std::string>(keyPath(key));
  return v ? fromUtf8(*v) : fallback;
}

int SettingsFile::getInt(const std::wstring& key, int fallback) const {
  pt::ptree tree;
  if (!read(tree)) return fallback;
  const auto v = tree.get_optional<std::string>(keyPath(key));
  int out = fallback;
  if (v && parseWhole(*v, out)) return out;
  return fallback;
}

float SettingsFile::getFloat(const std::wstring& key, float fallback) const {
  pt::ptree tree;
  if (!read(tree)) return fallback;
  const auto v = tree.get_optional<std::string>(keyPath(key));
  float out = fallback;
  if (v && parseWhole(*v, out)) return out;
  return fallback;
}

pt::ptree SettingsFile::getChild(const std::wstring& key, const pt::ptree& fallback) const {
  pt::ptree tree;
  if (!read(tree)) return fallback;
  const auto child = tree.get_child_optional(keyPath(key));
  return child ? *child : fallback;
}

boost::shared_ptr<SettingsFile> getGlobalSettingsFile() { return boost::shared_ptr<SettingsFile>(new SettingsFile(L"global")); }

}  // namespace corvessa
