#include <vlpipeline/UserDefaults.h>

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
std::optional<std::string> othersSettings(const std::string& path) {
  const std::filesystem::path file(path);
  struct stat st {};
  if (::lstat(file.parent_path().c_str(), &st) == 0 && (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()))
    return "the folder '" + file.parent_path().string() + "' is not a folder of this user";
  if (::lstat(path.c_str(), &st) == 0 && (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()))
    return "the file is not a file of this user";
  return std::nullopt;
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

struct UserDefaults::Impl {
  explicit Impl(const std::string& path) : settings(QString::fromStdString(path), QSettings::IniFormat) {}
  mutable std::mutex mutex;
  QSettings settings;
  std::map<std::string, Value, std::less<>> registered;
};

std::shared_ptr<UserDefaults> UserDefaults::standard() {
  std::lock_guard lock(standardMutex());
  auto& instance = standardInstance();
  if (!instance) {
    std::string path = standardPath();
    if (path != kNoSettingsFile) {
      if (const auto why = othersSettings(path)) {
        vl::log::printf(vl::log::Level::Error,
                        "ignoring the settings '%s': %s (remove it, or make it yours): settings are not read or kept",
                        path.c_str(), why->c_str());
        path = kNoSettingsFile;
      } else {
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
  defaults["maximum parallel tasks"] = static_cast<std::int64_t>(std::max(1u, std::thread::hardware_concurrency()));
  registerDefaults(defaults);
}

bool UserDefaults::hasValue(std::string_view key) const {
  std::lock_guard lock(impl_->mutex);
  return impl_->settings.contains(qkey(key)) || impl_->registered.find(key) != impl_->registered.end();
}

std::int64_t UserDefaults::integerForKey(std::string_view key) const {
  std::lock_guard lock(impl_->mutex);
  if (impl_->settings.contains(qkey(key))) {
    bool ok = false;
    const QVariant v = impl_->settings.value(qkey(key));
    const qlonglong i = v.toLongLong(&ok);
    if (ok) return i;
    const double d = v.toDouble(&ok);
    return ok ? static_cast<std::int64_t>(d) : 0;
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
  if (impl_->settings.contains(qkey(key))) return impl_->settings.value(qkey(key)).toString().toStdString();
  const auto it = impl_->registered.find(key);
  if (it == impl_->registered.end()) return std::nullopt;
  if (const auto* s = std::get_if<std::string>(&it->second)) return *s;
  return std::nullopt;
}

std::optional<std::vector<std::string>> UserDefaults::stringArrayForKey(std::string_view key) const {
  std::lock_guard lock(impl_->mutex);
  if (!impl_->settings.contains(qkey(key))) return std::nullopt;
  std::vector<std::string> values;
  for (const QString& v : impl_->settings.value(qkey(key)).toStringList()) values.push_back(v.toStdString());
  return values;
}

void UserDefaults::setStringArray(std::string_view key, const std::vector<std::string>& value) {
  std::lock_guard lock(impl_->mutex);
  QStringList list;
  for (const auto& v : value) list << QString::fromStdString(v);
  impl_->settings.setValue(qkey(key), list);
}

void UserDefaults::setInteger(std::string_view key, std::int64_t value) {
  std::lock_guard lock(impl_->mutex);
  impl_->settings.setValue(qkey(key), static_cast<qlonglong>(value));
}

void UserDefaults::setString(std::string_view key, std::string_view value) {
  std::lock_guard lock(impl_->mutex);
  impl_->settings.setValue(qkey(key), qkey(value));
}

void UserDefaults::removeObject(std::string_view key) {
  std::lock_guard lock(impl_->mutex);
  impl_->settings.remove(qkey(key));
}

void UserDefaults::synchronize() {
  std::lock_guard lock(impl_->mutex);
  impl_->settings.sync();
}

}  // namespace vl::pipeline
