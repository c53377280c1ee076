#include <vlpipeline/UserDefaults.h>

#include <vlpipeline/ProcessorCount.h>
#include <vlpipeline/UserFolders.h>

#include <vlplatform/Log.h>
#include <vlplatform/Plist.h>

#include <QSettings>
#include <QString>
#include <QStringList>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace vl::pipeline {

namespace {

std::mutex& standardMutex() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<UserDefaults>& standardInstance() {
  static std::shared_ptr<UserDefaults> instance;
  return instance;
}

// A file that can never be created: settings are then neither read nor kept.
constexpr const char* kNoSettingsFile = "/dev/null/Velmora/Velmora.conf";

}  // namespace

std::string UserDefaults::standardPath() {
  std::string folder;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') folder = xdg;
  else if (const char* home = std::getenv("HOME"); home && *home == '/') folder = std::string(home) + "/.config";
  else if (const std::string home = passwordDatabaseHome(); !home.empty()) folder = home + "/.config";
  if (folder.empty()) {
    // Never a shared folder such as the system's temporary one: whoever wrote a file there
    // first would choose this user's settings, update address and key included.
    vl::log::error("no home folder: settings are not read or kept");
    return kNoSettingsFile;
  }
  return folder + "/Velmora/Velmora.conf";
}

namespace {

// Why the settings at `path` are not this user's to read: their folder or file is another user's
// (or a link), so its values (the update address and signing key among them) would be that
// user's choice. Nothing when they are this user's, or not there yet.
std::optional<std::string> othersSettingsFolder(const std::string& path) {
  const std::filesystem::path file(path);
  struct stat st {};
  if (::lstat(file.parent_path().c_str(), &st) == 0 && (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()))
    return "the folder '" + file.parent_path().string() + "' is not a folder of this user";
  return std::nullopt;
}

std::optional<std::string> othersSettings(const std::string& path) {
  if (auto why = othersSettingsFolder(path)) return why;
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()))
    return "the file is not a file of this user";
  return std::nullopt;
}

// A settings file that is a link (as dotfile managers make) to a file of this user, in a folder
// of this user: the file it leads to, as found through a descriptor of it, so that the settings
// are read and written there and not through the link. Nothing when `path` is no link; `path`
// itself when the link leads elsewhere (othersSettings then refuses it).
std::optional<std::string> linkedSettingsFile(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return std::nullopt;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return path;
  std::string target;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) {
    char resolved[4096];
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(self.c_str(), resolved, sizeof resolved - 1);
    if (n > 0 && resolved[0] == '/') target.assign(resolved, std::size_t(n));
    // Still the file the descriptor holds, and not a link itself.
    struct stat named {};
    if (!target.empty() && (::lstat(target.c_str(), &named) != 0 || named.st_dev != st.st_dev ||
                            named.st_ino != st.st_ino))
      target.clear();
  }
  ::close(fd);
  return target.empty() ? path : target;
}

// The settings hold the e-mail address and the monitored folders: the folder is owner-only and
// the file is made owner-only before anything is written to it (later saves keep its mode).
void prepareSettingsFile(const std::string& path) {
  const std::filesystem::path file(path);
  const std::filesystem::path folder = file.parent_path();
  std::error_code ec;
  std::filesystem::create_directories(folder.parent_path(), ec);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return;
  struct stat st {};
  if (::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 0077) != 0)
    ::chmod(folder.c_str(), st.st_mode & 0700);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 0077) != 0)
    ::fchmod(fd, 0600);
  ::close(fd);
}

QString qkey(std::string_view key) { return QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size())); }

}  // namespace

// The values of one settings file, shared by every object that names it in this process (as
// the file's own values are). Readers and writers work on the values in memory; the file is
// written by a thread of its own, soon after each change and at once when `synchronize` asks,
// so that no caller — above all the window's thread — waits for the disk.
class UserDefaultsFile {
 public:
  static std::shared_ptr<UserDefaultsFile> forPath(const std::string& path) {
    static std::mutex registryMutex;
    static std::map<std::string, std::weak_ptr<UserDefaultsFile>> registry;
    std::lock_guard lock(registryMutex);
    auto& slot = registry[path];
    if (auto existing = slot.lock()) return existing;
    std::shared_ptr<UserDefaultsFile> made(new UserDefaultsFile(path));
    slot = made;
    return made;
  }

  ~UserDefaultsFile() {
    {
      std::lock_guard lock(mutex);
      stopping_ = true;
    }
    wake_.notify_all();
    if (writer_.joinable()) writer_.join();
  }

  // Under `mutex`: the value of a key (set, or read from the file), or none.
  const QVariant* find(const QString& key) const {
    const auto it = values_.find(key);
    return it == values_.end() ? nullptr : &it->second;
  }
  void set(const QString& key, QVariant value) {
    values_[key] = value;
    pending_[key] = std::move(value);
    wake_.notify_all();
  }
  void remove(const QString& key) {
    values_.erase(key);
    pending_[key] = std::nullopt;
    wake_.notify_all();
  }

  // Waits until every change made before the call is in the file.
  void flush() {
    std::unique_lock lock(mutex);
    if (::getpid() != owner_) {
      // A forked child has no writer thread: it writes its changes itself.
      auto changes = std::move(pending_);
      pending_.clear();
      store(changes);
      return;
    }
    const std::uint64_t target = ++requested_;
    wake_.notify_all();
    written_.wait(lock, [&] { return done_ >= target; });
  }

  mutable std::mutex mutex;

 private:
  explicit UserDefaultsFile(const std::string& path) : path_(QString::fromStdString(path)) {
    const QSettings file(path_, QSettings::IniFormat);
    for (const QString& key : file.allKeys()) values_[key] = file.value(key);
    writer_ = std::thread([this] { write(); });
  }

  void write() {
    std::unique_lock lock(mutex);
    for (;;) {
      wake_.wait(lock, [&] { return stopping_ || !pending_.empty() || requested_ > done_; });
      if (stopping_ && pending_.empty() && requested_ <= done_) return;
      auto changes = std::move(pending_);
      pending_.clear();
      const std::uint64_t target = requested_;
      lock.unlock();
      store(changes);
      lock.lock();
      done_ = std::max(done_, target);
      written_.notify_all();
    }
  }

  void store(const std::map<QString, std::optional<QVariant>>& changes) {
    if (changes.empty() || path_ == QLatin1String(kNoSettingsFile)) return;
    QSettings file(path_, QSettings::IniFormat);
    for (const auto& [key, value] : changes) {
      if (value) file.setValue(key, *value);
      else file.remove(key);
    }
    file.sync();
    // Said once: a folder that cannot be written stays so for every later change.
    if (file.status() != QSettings::NoError && !failed_.exchange(true))
      vl::log::printf(vl::log::Level::Error, "could not write the settings file '%s'", qPrintable(path_));
  }

  const QString path_;
  const pid_t owner_ = ::getpid();
  std::atomic<bool> failed_{false};
  std::map<QString, QVariant> values_;
  std::map<QString, std::optional<QVariant>> pending_;  // none: removed
  std::condition_variable wake_, written_;
  std::uint64_t requested_ = 0, done_ = 0;
  bool stopping_ = false;
  std::thread writer_;
};

struct UserDefaults::Impl {
  explicit Impl(const std::string& path) : stored(UserDefaultsFile::forPath(path)) {}
  std::shared_ptr<UserDefaultsFile> stored;
  // The same lock as the stored values': one lock for every read and write.
  std::mutex& mutex = stored->mutex;
  std::map<std::string, Value, std::less<>> registered;
};

std::shared_ptr<UserDefaults> UserDefaults::standard() {
  std::lock_guard lock(standardMutex());
  auto& instance = standardInstance();
  if (!instance) {
    std::string path = standardPath();
    if (path != kNoSettingsFile) {
      // A link in the user's own settings folder to a file of the user's: that file is used,
      // as the user keeps it (its folder and mode are the user's choice).
      bool linked = false;
      if (!othersSettingsFolder(path))
        if (const auto target = linkedSettingsFile(path); target && *target != path) {
          vl::log::printf(vl::log::Level::Info, "the settings '%s' are the linked file '%s'", path.c_str(),
                          target->c_str());
          path = *target;
          linked = true;
        }
      if (const auto why = othersSettings(path)) {
        vl::log::printf(vl::log::Level::Error,
                        "ignoring the settings '%s': %s (remove it, or make it yours): settings are not read or kept",
                        path.c_str(), why->c_str());
        path = kNoSettingsFile;
      } else if (!linked) {
        prepareSettingsFile(path);
      }
    }
    instance = std::make_shared<UserDefaults>(path);
  }
  return instance;
}

void UserDefaults::setStandard(std::shared_ptr<UserDefaults> defaults) {
  std::lock_guard lock(standardMutex());
  standardInstance() = std::move(defaults);
}

UserDefaults::UserDefaults(const std::string& iniPath) : impl_(std::make_unique<Impl>(iniPath)) {}

UserDefaults::~UserDefaults() = default;

void UserDefaults::registerDefaults(const std::map<std::string, Value, std::less<>>& defaults) {
  std::lock_guard lock(impl_->mutex);
  for (const auto& [key, value] : defaults) impl_->registered[key] = value;
}

void UserDefaults::registerApplicationDefaults(const std::string& plistPath) {
  std::map<std::string, Value, std::less<>> defaults;
  std::string error;
  if (const auto plist = vl::plist::readFile(plistPath, &error); plist && plist->dictionary()) {
    for (const auto& [key, value] : *plist->dictionary()) {
      const auto& v = value.storage();
      if (const auto* i = std::get_if<std::int64_t>(&v)) defaults[key] = *i;
      else if (const auto* d = std::get_if<double>(&v)) defaults[key] = *d;
      else if (const auto* b = std::get_if<bool>(&v)) defaults[key] = *b;
      else if (const auto* t = std::get_if<std::string>(&v)) defaults[key] = *t;
    }
  } else {
    vl::log::printf(vl::log::Level::Error, "could not read the defaults '%s' (%s)", plistPath.c_str(),
                    plist ? "no dictionary" : error.c_str());
  }
  defaults["maximum parallel tasks"] = static_cast<std::int64_t>(usableProcessorCount());
  registerDefaults(defaults);
}

bool UserDefaults::hasValue(std::string_view key) const {
  std::lock_guard lock(impl_->mutex);
  return impl_->stored->find(qkey(key)) || impl_->registered.find(key) != impl_->registered.end();
}

std::int64_t UserDefaults::integerForKey(std::string_view key) const {
  std::lock_guard lock(impl_->mutex);
  if (const QVariant* stored = impl_->stored->find(qkey(key))) {
    bool ok = false;
    const QVariant& v = *stored;
    const qlonglong i = v.toLongLong(&ok);
    if (ok) return i;
    const double d = v.toDouble(&ok);
    if (ok) return static_cast<std::int64_t>(d);
    // A switch written by hand as a word ("mirror input folders=true") reads as on, the way the
    // settings window shows it, not as 0.
    const QString word = v.toString().trimmed().toLower();
    return word == QLatin1String("true") || word == QLatin1String("yes") ? 1 : 0;
  }
  const auto it = impl_->registered.find(key);
  if (it == impl_->registered.end()) return 0;
  return std::visit(
      [](const auto& v) -> std::int64_t {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) return std::strtoll(v.c_str(), nullptr, 10);
        else return static_cast<std::int64_t>(v);
      },
      it->second);
}

std::optional<std::string> UserDefaults::stringForKey(std::string_view key) const {
  std::lock_guard lock(impl_->mutex);
  if (const QVariant* stored = impl_->stored->find(qkey(key))) return stored->toString().toStdString();
  const auto it = impl_->registered.find(key);
  if (it == impl_->registered.end()) return std::nullopt;
  if (const auto* s = std::get_if<std::string>(&it->second)) return *s;
  return std::nullopt;
}

std::optional<std::vector<std::string>> UserDefaults::stringArrayForKey(std::string_view key) const {
  std::lock_guard lock(impl_->mutex);
  const QVariant* stored = impl_->stored->find(qkey(key));
  if (!stored) return std::nullopt;
  std::vector<std::string> values;
  for (const QString& v : stored->toStringList()) values.push_back(v.toStdString());
  return values;
}

void UserDefaults::setStringArray(std::string_view key, const std::vector<std::string>& value) {
  std::lock_guard lock(impl_->mutex);
  QStringList list;
  for (const auto& v : value) list << QString::fromStdString(v);
  impl_->stored->set(qkey(key), list);
}

void UserDefaults::setInteger(std::string_view key, std::int64_t value) {
  std::lock_guard lock(impl_->mutex);
  impl_->stored->set(qkey(key), static_cast<qlonglong>(value));
}

void UserDefaults::setString(std::string_view key, std::string_view value) {
  std::lock_guard lock(impl_->mutex);
  impl_->stored->set(qkey(key), qkey(value));
}

void UserDefaults::removeObject(std::string_view key) {
  std::lock_guard lock(impl_->mutex);
  impl_->stored->remove(qkey(key));
}

void UserDefaults::synchronize() { impl_->stored->flush(); }

}  // namespace vl::pipeline
