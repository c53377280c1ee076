/*
 * Keeps a list of file paths that outlasts the process when a store is set, so that a later run
 * can tell the user which files were in hand when an earlier one ended. A path added and not
 * removed again is still listed at the next report, which shows one alert and then empties the
 * list. Without a store the list lives in memory and ends with the process. The monitor and the
 * settings store each guard their own state with a mutex.
 */
#include <brvtoolkit/CrashMonitor.h>

#include <vlplatform/Log.h>

#include <QSettings>
#include <QString>
#include <QStringList>

#include <algorithm>

namespace brv {
namespace {

QString qtext(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

// One QSettings object serves all callers, so each operation holds the mutex from start to end.
class SettingsFileStore final : public DefaultsStore {
 public:
  explicit SettingsFileStore(const std::string& path) : settings_(QString::fromStdString(path), QSettings::IniFormat) {}

  std::optional<std::vector<std::string>> stringArray(std::string_view key) override {
    std::lock_guard lock(mutex_);
    settings_.sync();  // another process (the previous run) may have written it
    // A missing key gives no value at all, which differs from a stored empty list.
    if (!settings_.contains(qtext(key))) return std::nullopt;
    std::vector<std::string> values;
    for (const QString& v : settings_.value(qtext(key)).toStringList()) values.push_back(v.toStdString());
    return values;
  }

  void setStringArray(std::string_view key, const std::vector<std::string>& value) override {
    std::lock_guard lock(mutex_);
    QStringList list;
    for (const auto& v : value) list << QString::fromStdString(v);
    settings_.setValue(qtext(key), list);
    // Written out at once: a path still held in memory would be lost in the very crash it is there
    // to record.
    settings_.sync();
  }

  void removeKey(std::string_view key) override {
    std::lock_guard lock(mutex_);
    settings_.remove(qtext(key));
    settings_.sync();
  }

 private:
  std::mutex mutex_;
  QSettings settings_;
};

std::string lastPathComponent(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::shared_ptr<DefaultsStore> makeSettingsFileStore(const std::string& iniPath) {
  return std::make_shared<SettingsFileStore>(iniPath);
}

BRVCrashMonitor& BRVCrashMonitor::sharedMonitor() {
  static BRVCrashMonitor monitor;  // thread-safe first use
  return monitor;
}

BRVCrashMonitor::BRVCrashMonitor(std::shared_ptr<DefaultsStore> store) : store_(std::move(store)) {}

void BRVCrashMonitor::setStore(std::shared_ptr<DefaultsStore> store) {
  std::lock_guard lock(mutex_);
  store_ = std::move(store);
}

bool BRVCrashMonitor::hasStore() const {
  std::lock_guard lock(mutex_);
  return store_ != nullptr;
}

std::optional<std::vector<std::string>> BRVCrashMonitor::paths() const {
  std::lock_guard lock(mutex_);
  if (!store_) return memory_;
  return store_->stringArray(kMonitoredFilePathsKey);
}

void BRVCrashMonitor::setPaths(const std::optional<std::vector<std::string>>& paths) {
  std::lock_guard lock(mutex_);
  // No list and an empty list are treated alike. Both remove the key, so paths() then returns no
  // value and no empty entry stays in the file.
  const bool empty = !paths || paths->empty();
  if (!store_) {
    memory_ = empty ? std::nullopt : paths;
    return;
  }
  if (empty) store_->removeKey(kMonitoredFilePathsKey);
  else store_->setStringArray(kMonitoredFilePathsKey, *paths);
}

void BRVCrashMonitor::addPath(std::string_view path) {
  if (path.empty()) return;
  auto list = paths().value_or(std::vector<std::string>{});
  // A path is listed once however often it is added, so these calls do not count: add twice,
  // remove once, and it is gone.
  if (std::find(list.begin(), list.end(), path) != list.end()) return;
  list.emplace_back(path);
  setPaths(list);
}

void BRVCrashMonitor::removePath(std::string_view path) {
  if (path.empty()) return;
  auto list = paths().value_or(std::vector<std::string>{});
  std::erase(list, std::string(path));
  setPaths(list);
}

void BRVCrashMonitor::removeAllPaths() { setPaths(std::nullopt); }

Alert BRVCrashMonitor::crashWarning(const std::vector<std::string>& paths, const std::string& applicationName) {
  std::string list;
  for (const auto& path : paths) list += "- '" + lastPathComponent(path) + "'\n";
  // One path gives "file", two give "files".
  const std::string noun = paths.size() < 2 ? "file" : "files";
  const std::string text = applicationName + " may have quit while processing the following " + noun + ":\n\n" +
                           list +
                           "\nWe apologize for the inconvenience.\n\nIf you experience more problems while "
                           "processing, please contact Brevadin and we will further investigate this issue.\n";
  Alert alert;
  alert.style = Alert::Style::Critical;
  alert.messageText = "Crash Warning";
  // Counted in characters, as the alert shows them.
  if (QString::fromStdString(text).size() >= 1500) alert.accessoryText = text;
  else alert.informativeText = text;
  // The order matters: reportPathsIfNeeded() takes answer 0 as "Show File", and the cancel button
  // below is index 1.
  alert.buttons = {"Show File", "Continue"};
  alert.cancelButton = 1;  // Escape goes on without showing anything
  return alert;
}

void BRVCrashMonitor::reportPathsIfNeeded(AlertPresenter& presenter, FileRevealer& revealer,
                                          const std::string& applicationName) {
  const auto list = paths();
  if (!list || list->empty()) return;
  // Only the first path is revealed, even when the alert lists several.
  if (presenter.runModal(crashWarning(*list, applicationName)) == 0) revealer.selectFile(list->front());
  // Cleared whichever button was chosen, so the same files are not reported twice. As this comes
  // after the alert, a process that ends while it is open leaves a stored list for the next run.
  removeAllPaths();
}

}  // namespace brv
