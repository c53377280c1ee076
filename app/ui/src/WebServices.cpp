/*
 * Bridges the application's defaults store to the toolkit's preferences interface and prepares the
 * shared update manager. The program's main function wraps its one defaults object here,
 * configures updates before it builds the delegate, and discards an uninstalled update once the
 * event loop has ended.
 */
#include <vlui/WebServices.h>
#include <vlui/AppDelegate.h>

#include <brvtoolkit/Desktop.h>
#include <brvupdate/UpdateManager.h>
#include <vlpipeline/UserDefaults.h>
#include <vlplatform/Bundle.h>

#include <QApplication>
#include <QMessageBox>
#include <QProcess>
#include <QString>

namespace vl::ui {
namespace {

class UserDefaultsPreferences final : public brv::Preferences {
 public:
  explicit UserDefaultsPreferences(std::shared_ptr<vl::pipeline::UserDefaults> defaults) : defaults_(std::move(defaults)) {}

  std::optional<std::string> string(std::string_view key) const override {
    // Text wins; another stored value is passed on as decimal digits, so an integer 42 reads as
    // "42". An empty optional means the key has no value.
    if (auto text = defaults_->stringForKey(key)) return text;
    // Registered numbers and booleans.
    if (defaults_->hasValue(key)) return std::to_string(defaults_->integerForKey(key));
    return std::nullopt;
  }
  void setString(std::string_view key, std::string_view value) override { defaults_->setString(key, value); }
  void remove(std::string_view key) override { defaults_->removeObject(key); }
  void synchronize() override { defaults_->synchronize(); }

 private:
  std::shared_ptr<vl::pipeline::UserDefaults> defaults_;
};

}  // namespace

std::shared_ptr<brv::Preferences> userDefaultsPreferences(std::shared_ptr<vl::pipeline::UserDefaults> defaults) {
  return std::make_shared<UserDefaultsPreferences>(std::move(defaults));
}

// Call this after the attempt to take the instance lock, because the cleanup below depends on
// holding it. Its conditions short-circuit, so a process without that lock does not try for the
// update lock.
void configureUpdates() {
  brv::BRVUpdateManager::Environment environment;
  // Without a bundle the folder stays empty, which also skips the cleanup.
  if (const auto bundle = vl::bundle::Bundle::main()) {
    environment.applicationFolder = bundle->path().string();
    environment.runningVersion = bundle->infoDictionary().stringAt("CFBundleVersion");
  }
  environment.beep = [] { QApplication::beep(); };
  environment.presentError = [](const brv::UpdateError& error) {
    QMessageBox alert(QMessageBox::Warning, QObject::tr("Error Updating the Application"),
                      QString::fromStdString(error.description), QMessageBox::Ok, QApplication::activeWindow());
    alert.setInformativeText(QString::fromStdString(error.recoverySuggestion));
    brv::fitMessageBoxToText(alert);
    alert.exec();
  };
  // The new process is detached so that it outlives this one; quitting only ends the event loop,
  // so the shutdown steps after it still run.
  environment.relaunch = [](const std::string& folder) {
    QProcess::startDetached(QString::fromStdString(folder + "/Contents/x86_64-linux/velmora"), {});
    QApplication::quit();
  };
  // A run that ended before installing (or crashed while staging) left its copy beside us.
  // Only by the one instance of this user that holds the bundle's update lock: another one's
  // staged update (another user's, or one started with other settings) is no leftover.
  if (!environment.applicationFolder.empty() && VLAppDelegate::holdsInstanceLock() &&
      brv::takeUpdateLock(environment.applicationFolder))
    brv::removeStaleUpdates(environment.applicationFolder);
  // Moved last, since the cleanup still reads the folder.
  brv::BRVUpdateManager::setSharedEnvironment(std::move(environment));
}

void discardUninstalledUpdate() { brv::BRVUpdateManager::sharedManager().discardUpdate(); }

}  // namespace vl::ui
