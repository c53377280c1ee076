/*
 * Runs update checks from the feed to a staged copy of the application, and installs that copy on
 * request. A check loads the feed on a background thread, returns to the main queue to choose an
 * item, then downloads, verifies and unpacks on a background thread again and reports back on the
 * main queue. The manager's members are used on the main queue only; background work gets copies
 * of the settings and shared flags that tell it to give up. Errors met along the way end in
 * failed(), which decides whether the user hears of them.
 */
#include <brvupdate/UpdateManager.h>

#include <brvtag/VersionCompare.h>
#include <brvtoolkit/WebService.h>

#include <vlplatform/Dispatch.h>
#include <vlplatform/Log.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QUrl>
#include <QUrlQuery>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <span>
#include <thread>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brv {
namespace {

std::atomic<bool> installerBasedInstallation{false};

// Guards the shared surroundings, which may be set and copied from different threads.
std::mutex sharedEnvironmentMutex;
BRVUpdateManager::Environment& sharedEnvironment() {
  static BRVUpdateManager::Environment environment;
  return environment;
}

// A transport error takes precedence over the status code. Of the statuses, 401 and 403 get a code
// of their own because errorToPresent shows a different text for them; another one, such as 404,
// becomes URLBadServerResponse.
std::shared_ptr<UpdateError> urlError(const TransferResult& result) {
  auto error = std::make_shared<UpdateError>();
  error->domain = BRVURLErrorDomain;
  if (result.error) {
    error->code = result.error->code == TransferError::TimedOut ? UpdateError::URLTimedOut : UpdateError::URLCannotConnect;
    error->description = result.error->description.toStdString();
  } else if (result.statusCode == 401 || result.statusCode == 403) {
    error->code = UpdateError::URLNoPermissionsToReadFile;
    error->description = "no permission to read the update information";
  } else {
    error->code = UpdateError::URLBadServerResponse;
    error->description = "the server answered " + std::to_string(result.statusCode);
  }
  return error;
}

// The archive as it arrives: a private file beside the application (the staging folder's file
// system, not memory), read back through a read-only mapping and removed when done.
class DownloadFile {
 public:
  explicit DownloadFile(const std::string& applicationFolder) {
    const std::filesystem::path app(applicationFolder);
    path_ = (app.parent_path() / ("." + app.filename().string() + ".download-XXXXXX")).string();
    // mkostemp fills in the six X's within path_, so the destructor later unlinks the real name.
    // The file is readable and writable by its owner alone.
    fd_ = ::mkostemp(path_.data(), O_CLOEXEC);
    if (fd_ < 0) problem_ = std::strerror(errno);
  }
  ~DownloadFile() {
    if (mapped_) ::munmap(mapped_, size_);
    if (fd_ >= 0) {
      ::close(fd_);
      ::unlink(path_.c_str());
    }
  }
  DownloadFile(const DownloadFile&) = delete;
  DownloadFile& operator=(const DownloadFile&) = delete;

  bool isOpen() const { return fd_ >= 0; }
  int descriptor() const { return fd_; }
  const std::string& problem() const { return problem_; }

  // The `size` bytes written, mapped read-only into `bytes`.
  bool map(qint64 size, std::span<const std::uint8_t>& bytes) {
    struct stat st {};
    // The size must match before mapping: touching mapped pages beyond the end of a shorter file
    // would kill the process with SIGBUS.
    if (::fstat(fd_, &st) != 0 || st.st_size != size) {
      problem_ = "the file does not hold the bytes received";
      return false;
    }
    // mmap refuses a length of zero, so an empty file is answered with an empty span and no
    // mapping.
    if (size == 0) {
      bytes = {};
      return true;
    }
    void* mapped = ::mmap(nullptr, std::size_t(size), PROT_READ, MAP_PRIVATE, fd_, 0);
    if (mapped == MAP_FAILED) {
      problem_ = std::strerror(errno);
      return false;
    }
    // From here the destructor unmaps. The span points into this mapping and must not be used
    // after the DownloadFile is gone.
    mapped_ = mapped;
    size_ = std::size_t(size);
    bytes = std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(mapped), size_);
    return true;
  }

 private:
  std::string path_;
  int fd_ = -1;
  void* mapped_ = nullptr;
  std::size_t size_ = 0;
  std::string problem_;
};

// Texts the user reads go through the application's translations, the English text being the
// key; without a translation the English text itself is shown.
std::string localizedUpdateText(const char* english) {
  return QCoreApplication::translate("BRVUpdateManager", english).toStdString();
}

UpdateError updaterError(long code, std::string description, std::shared_ptr<UpdateError> underlying = nullptr) {
  UpdateError error;
  error.domain = BRVUpdaterErrorDomain;
  error.code = code;
  error.description = std::move(description);
  error.underlying = std::move(underlying);
  return error;
}

}  // namespace

// --- driver

BRVUpdateDriver::~BRVUpdateDriver() {
  // A driver that goes away takes its unpacked update with it; install() therefore clears staged_
  // once the update is in place.
  if (staged_) discardStagedUpdate(*staged_);
}

void BRVUpdateDriver::abortUpdate() {
  // The flag is shared with the background work, which looks at it between its steps and removes
  // what it has staged. Once set it is not cleared, so a driver cannot be used again after an
  // abort. A second call finds staged_ empty and does no harm.
  aborted_->store(true);
  finished_ = true;
  if (staged_) discardStagedUpdate(*staged_);
  staged_.reset();
}

// --- manager

BRVUpdateManager& BRVUpdateManager::sharedManager() {
  // Built at the first call with a copy of the shared surroundings, and not deleted here, so its
  // destructor does not clean up at exit; discardUpdate() is there for that.
  static auto* manager = [] {
    std::lock_guard lock(sharedEnvironmentMutex);
    return new BRVUpdateManager(sharedEnvironment());
  }();
  return *manager;
}

// Has to be called before the first sharedManager(), which copies the surroundings; later changes
// do not reach that manager.
void BRVUpdateManager::setSharedEnvironment(Environment environment) {
  std::lock_guard lock(sharedEnvironmentMutex);
  sharedEnvironment() = std::move(environment);
}

BRVUpdateManager::BRVUpdateManager(Environment environment) : environment_(std::move(environment)) {
  if (!environment_.beep) environment_.beep = [] {};
  if (!environment_.presentError)
    environment_.presentError = [](const UpdateError& e) {
      vl::log::printf(vl::log::Level::Error, "%s: %s", e.description.c_str(), e.recoverySuggestion.c_str());
    };
  listenForSleep();
}

BRVUpdateManager::~BRVUpdateManager() {
  // Blocks still waiting on the main queue hold their own reference to this flag and return before
  // they touch the manager. This works only when the manager is destroyed on the main thread,
  // where those blocks run.
  alive_->store(false);
  if (updateDriver_) updateDriver_->abortUpdate();
  QDBusConnection::systemBus().disconnect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                                          QStringLiteral("org.freedesktop.login1.Manager"),
                                          QStringLiteral("PrepareForSleep"), this, nullptr);
}

void BRVUpdateManager::listenForSleep() {
  auto bus = QDBusConnection::systemBus();
  // Without a system bus there is no sleep notice; checks then simply run on.
  if (!bus.isConnected()) return;
  // logind tells before the machine sleeps (true) and after it wakes (false).
  bus.connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
              QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"), this,
              SLOT(workspaceWillSleepSignal(bool)));
}

bool BRVUpdateManager::usesInstallerBasedInstallation() { return installerBasedInstallation; }
void BRVUpdateManager::setUsesInstallerBasedInstallation(bool value) { installerBasedInstallation = value; }

std::shared_ptr<Preferences> BRVUpdateManager::preferences() const {
  return environment_.preferences ? environment_.preferences : sharedPreferences();
}

std::optional<std::string> BRVUpdateManager::feedURLString() const {
  // Only -1 stands for no product; the initial 0 is used as a number like others.
  if (productNumber_ == -1) {
    vl::log::info("No update channel number specified");
    return std::nullopt;
  }
  const auto preferences = this->preferences();
  // Either the setting or the manager's own switch is enough to choose the developer channel.
  const std::string channel =
      preferences->boolean(BRVUpdateTestDeveloperChannel) || useDeveloperChannel_ ? "developer" : "release";
  const auto key = channelKeys_.find(channel);
  if (key == channelKeys_.end() || key->second.empty()) {
    vl::log::info("No valid channel key found");
    return std::nullopt;
  }
  const std::string base = preferences->text(BRVUpdateServiceURLKey);
  if (base.empty()) {
    vl::log::info("update service address not set: no update checks");
    return std::nullopt;
  }
  QUrl url(QString::fromStdString(base));
  QString path = url.path();
  // Removes a closing slash so that the path does not get a double one: with product 7 on the
  // release channel, both "/u" and "/u/" become "/u/appcasts/7/release".
  if (path.endsWith(u'/')) path.chop(1);
  url.setPath(path + QStringLiteral("/appcasts/%1/%2").arg(productNumber_).arg(QString::fromStdString(channel)));
  // The key is opaque text and reaches the service as it is: its characters that a query would
  // take for its own ('&', '#', '+', space) are escaped, so a key holding one is neither cut
  // short nor the whole address refused; a key of letters and digits goes out byte for byte.
  url.setQuery(QStringLiteral("key=") + QString::fromLatin1(QUrl::toPercentEncoding(QString::fromStdString(key->second))));
  return url.toString(QUrl::FullyEncoded).toStdString();
}

void BRVUpdateManager::checkForUpdatesInBackground() {
  if (channelKeys_.empty()) {
    vl::log::info("No channel keys found");
    environment_.beep();
    return;
  }
  if (productNumber_ == -1) {
    vl::log::info("No update channel number specified");
    environment_.beep();
    return;
  }
  // Tested before requestedCheck_ is set: a request refused because a check is running must not
  // change whether that check reports its network errors.
  if (isUpdateInProgress()) {
    environment_.beep();
    return;
  }
  requestedCheck_ = true;
  startBackgroundCheck();
}

void BRVUpdateManager::checkForUpdatesInBackgroundIfNeeded() {
  if (productNumber_ == -1) {
    vl::log::info("No update channel number specified");
    environment_.beep();
    return;
  }
  // An automatic check stays quiet here, without a beep. hasDoneUpdateCheck_ limits it to one per
  // run, except that a network failure or sleep clears the flag and so permits another.
  if (hasDoneUpdateCheck_ || isUpdateInProgress()) return;
  requestedCheck_ = false;
  startBackgroundCheck();
}

void BRVUpdateManager::startBackgroundCheck() {
  // Without a key no update could ever be installed: nothing is fetched, neither the feed nor an
  // archive. An automatic check ends in silence; one the user asked for says why.
  if (const auto problem = publicKeyProblem(preferences()->text(BRVUpdatePublicKeyKey))) {
    vl::log::printf(vl::log::Level::Info, "no update check: %s", problem->c_str());
    checking_ = false;
    hasDoneUpdateCheck_ = true;
    if (requestedCheck_) {
      UpdateError error;
      error.domain = BRVUpdateErrorDomain;
      error.code = 1002;
      error.description = localizedUpdateText("Updates are not set up");
      error.recoverySuggestion = localizedUpdateText(
          "This build of Velmora has no key to check updates with, so it looks for none. Releases that carry "
          "their key check for updates by themselves.");
      environment_.presentError(error);
    }
    return;
  }
  // Stays true through feed and download, until an update is staged or ruled out, something fails
  // or the check is cancelled; meanwhile further checks are turned away.
  checking_ = true;
  const auto feed = feedURLString();
  if (!feed) {
    failed(updaterError(UpdateError::FeedUnavailable, "no update feed address"));
    return;
  }
  URLRequest request;
  request.url = QUrl(QString::fromStdString(*feed));
  request.timeoutMilliseconds = environment_.transferTimeoutMilliseconds;
  request.deadlineMilliseconds = environment_.feedDeadlineMilliseconds;
  request.maximumReplyBytes = qint64(kMaximumAppcastBytes);
  // Numbers the check so that its result can be recognised. If this one is 1 and cancel() raises
  // the counter to 2, the late feed result still carries 1 and is dropped.
  const std::uint64_t generation = ++checkGeneration_;
  brv::startBackgroundWork([this, alive = alive_, request, generation] {
    const auto result = sendSynchronously(request);
    vl::dispatch::mainQueue().async([this, alive, result, generation] {
      // alive has to be tested first, because reading checkGeneration_ already needs the manager
      // to exist.
      if (!alive->load() || generation != checkGeneration_) return;
      // Anything but 200 is a failure, including other success codes such as 204, since only a
      // full reply can be parsed.
      if (!result.delivered() || result.statusCode != 200) {
        failed(updaterError(UpdateError::FeedUnavailable, "the update feed could not be loaded", urlError(result)));
        return;
      }
      std::string why;
      const auto appcast = parseAppcast(std::string_view(result.body.constData(), std::size_t(result.body.size())), &why);
      if (!appcast) {
        failed(updaterError(UpdateError::MalformedAppcast, why));
        return;
      }
      // Notes required updates before the choice is made; when nothing suitable is found,
      // didNotFindUpdate() clears the mark again.
      appcastLoaded(*appcast);
      const auto best = bestUpdate(*appcast, environment_.runningVersion);
      if (!best) {
        didNotFindUpdate();
        return;
      }
      auto driver = driverForUpdate();
      vl::log::info("Downloading update.");
      download(driver, *best);
    });
  });
}

void BRVUpdateManager::download(const std::shared_ptr<BRVUpdateDriver>& driver, const AppcastItem& item) {
  driver->item_ = item;
  // The settings are read here, on the main queue, and copied into the background work, which uses
  // `this` only to pass it on to the block it queues at the end.
  const std::string key = preferences()->text(BRVUpdatePublicKeyKey);
  const std::string folder = environment_.applicationFolder;
  const int timeout = environment_.transferTimeoutMilliseconds;
  const int deadline = environment_.archiveDeadlineMilliseconds;
  const std::string running = environment_.runningVersion;
  brv::startBackgroundWork([this, alive = alive_, driver, item, key, folder, timeout, deadline, running, aborted = driver->aborted_] {
    std::optional<UpdateError> error;
    std::optional<StagedUpdate> staged;
    URLRequest request;
    request.url = QUrl(QString::fromStdString(item.enclosureURL));
    request.timeoutMilliseconds = timeout;
    request.deadlineMilliseconds = deadline;
    request.maximumReplyBytes = qint64(kMaximumUpdateArchiveBytes);
    // Created only once the lock is held and the address accepted, so a refused update leaves no
    // file beside the application.
    std::optional<DownloadFile> download;
    // The lock comes before anything is written beside the application. It is not released after
    // the download, because the staged copy has to stay protected until it is installed or the
    // process ends.
    if (!takeUpdateLock(folder)) {
      // Another process of this bundle (another user's, or one with other settings) updates it.
      error = updaterError(UpdateError::DownloadFailed, "another Velmora of this application updates it now");
    } else if (const auto refusal = refusalForServiceURL(request.url)) {
      error = updaterError(UpdateError::DownloadFailed, "the update is not offered over HTTPS: " + refusal->toStdString());
    } else if (download.emplace(folder); !download->isOpen()) {
      error = updaterError(UpdateError::DownloadFailed, "no room for the download beside the application: " + download->problem());
    } else if (!aborted->load()) {
      // The body goes straight into the file instead of memory. bodyBytes then tells how much was
      // received, and map() compares that with the file's real size.
      request.bodyDescriptor = download->descriptor();
      const auto result = sendSynchronously(request);
      std::span<const std::uint8_t> bytes;
      if (!result.delivered() || result.statusCode != 200) {
        error = updaterError(UpdateError::DownloadFailed, "the update could not be downloaded", urlError(result));
      } else if (!download->map(result.bodyBytes, bytes)) {
        error = updaterError(UpdateError::DownloadFailed, "the downloaded update could not be read: " + download->problem());
      } else {
        std::string why;
        // Runs on the whole mapped archive before stageUpdate opens it. An abort is looked for
        // once more afterwards, as unpacking is not interrupted once begun.
        if (const auto problem = signatureProblem(bytes, item.signature, key)) {
          error = updaterError(UpdateError::SignatureInvalid, *problem);
        } else if (!aborted->load()) {
          staged = stageUpdate(bytes, folder, &why);
          if (!staged) {
            error = updaterError(UpdateError::UnpackFailed, why);
          } else if (const auto mismatch = stagedVersionProblem(*staged, item.version, running)) {
            // A bundle whose version differs from the offer, or is not newer than the running one,
            // is removed at once and reported under the same code as a bad signature.
            discardStagedUpdate(*staged);
            staged.reset();
            error = updaterError(UpdateError::SignatureInvalid, *mismatch);
          }
        }
      }
    }
    // Unmaps and deletes the download before reporting back, so the file is gone even if the
    // application quits before the main queue runs again.
    download.reset();
    // Given up meanwhile (at quit the main queue may not run again): nothing stays behind.
    if (staged && aborted->load()) {
      discardStagedUpdate(*staged);
      staged.reset();
    }
    vl::dispatch::mainQueue().async([this, alive, driver, error, staged] {
      if (!alive->load() || driver->isAborted()) {
        // The abort may have come after the background work last looked. The driver does not own
        // this copy yet, so abortUpdate() could not remove it and it is removed here.
        if (staged) discardStagedUpdate(*staged);
        return;
      }
      if (error) {
        driver->finished_ = true;
        failed(*error);
        return;
      }
      // With no error and no abort, the steps above have left a staged update, so install() will
      // find one.
      driver->staged_ = staged;
      validUpdateFound(*driver->item_);
    });
  });
}

void BRVUpdateManager::appcastLoaded(const Appcast& appcast) {
  // Looks at the whole feed, not only at the item that will be offered. When 10 is running and the
  // feed has a required 11 and an optional 12, 12 is offered and the update still counts as
  // required.
  for (const auto& item : appcast.items)
    if (item.required && brv_versionStringCompare(environment_.runningVersion, item.version) > 0) updateRequired_ = true;
}

void BRVUpdateManager::validUpdateFound(const AppcastItem& item) {
  checking_ = false;
  vl::log::printf(vl::log::Level::Info, "Update version %s found.", item.version.c_str());
  // The flags are set before the signal is emitted, so that a receiver that asks the manager sees
  // the finished state.
  updateAvailable_ = true;
  hasDoneUpdateCheck_ = true;
  emit updateNotification();
}

void BRVUpdateManager::didNotFindUpdate() {
  checking_ = false;
  vl::log::info("NO application update found.");
  // A driver left from an earlier check is aborted, which also removes a copy it had staged: the
  // feed no longer offers anything newer.
  if (updateDriver_) updateDriver_->abortUpdate();
  updateDriver_.reset();
  updateAvailable_ = false;
  updateRequired_ = false;
  hasDoneUpdateCheck_ = true;
  emit updateNotification();
}

std::shared_ptr<BRVUpdateDriver> BRVUpdateManager::driverForUpdate() {
  if (updateDriver_ && !updateDriver_->isFinished() && updateDriver_->belongsTo(*this)) return updateDriver_;
  if (updateDriver_) updateDriver_->abortUpdate();  // an earlier staged update gives way
  updateDriver_ = std::make_shared<BRVUpdateDriver>(*this);
  updateDriver_->setUsesInstallerBasedInstallation(usesInstallerBasedInstallation());
  return updateDriver_;
}

std::optional<UpdateError> BRVUpdateManager::errorToPresent(const UpdateError& error) const {
  if (error.domain == BRVUpdaterErrorDomain && error.code == UpdateError::NoUpdate) return std::nullopt;
  const auto underlying = error.underlying;
  // A network failure during an automatic check is kept from the user, who did not ask for it;
  // after a requested check it is shown.
  if (!requestedCheck_ && underlying && underlying->domain == BRVURLErrorDomain) return std::nullopt;
  UpdateError result = error;
  // Errors other than RunningFromDiskImage are replaced by a general text, with the original kept
  // as the underlying error so that its details are not lost.
  if (!(error.domain == BRVUpdaterErrorDomain && error.code == UpdateError::RunningFromDiskImage)) {
    result = UpdateError{};
    result.domain = BRVUpdateErrorDomain;
    result.code = 1001;
    result.underlying = std::make_shared<UpdateError>(error);
    const std::string support = preferences()->text(BRVSupportEmailKey);
    result.recoverySuggestion = localizedUpdateText("Please restart the application and try updating again.");
    // The address is a setting with no value by default; without one, the sentence that asks the
    // user to write to it would name nobody ("please email  for help.") and is left out.
    if (!support.empty())
      result.recoverySuggestion += localizedUpdateText(" If that doesn't work, please email ") + support +
                                   localizedUpdateText(" for help.");
    result.description = localizedUpdateText("Error Updating the Application");
  }
  // Tests the original error's cause, not that of the wrapped result. For a 403 on the feed the
  // chain becomes: access text, general text, feed error, URL error. Automatic checks do not get
  // here, as their URL errors were silenced above.
  if (underlying && underlying->domain == BRVURLErrorDomain && underlying->code == UpdateError::URLNoPermissionsToReadFile) {
    UpdateError wrapped;
    wrapped.domain = BRVUpdateErrorDomain;
    wrapped.code = 1001;
    wrapped.underlying = std::make_shared<UpdateError>(result);
    wrapped.recoverySuggestion = localizedUpdateText("The application was unable to access the update information.");
    wrapped.description = localizedUpdateText("Error Updating the Application");
    result = wrapped;
  }
  return result;
}

void BRVUpdateManager::failed(const UpdateError& error) {
  checking_ = false;
  if (updateDriver_) updateDriver_->abortUpdate();
  // Dropping the aborted driver makes the next check start with a new one.
  updateDriver_.reset();
  if (error.domain == BRVUpdaterErrorDomain && error.code == UpdateError::NoUpdate) return;
  if (!requestedCheck_ && error.underlying && error.underlying->domain == BRVURLErrorDomain) {
    // Lets a later automatic check try again, for instance when the network was not up yet the
    // first time.
    hasDoneUpdateCheck_ = false;
    return;
  }
  std::string text = error.description;
  // Walks down the causes, giving a log line like "the update feed could not be loaded (the server
  // answered 404)".
  for (auto u = error.underlying; u; u = u->underlying) text += " (" + u->description + ")";
  vl::log::printf(vl::log::Level::Error, "Error updating application: %s", text.c_str());
  if (const auto presented = errorToPresent(error)) environment_.presentError(*presented);
}

void BRVUpdateManager::install() {
  // Does nothing unless a check has finished with a staged update.
  if (!updateDriver_ || !updateDriver_->staged_) return;
  const auto staged = *updateDriver_->staged_;
  if (const auto problem = installStagedUpdate(staged, environment_.applicationFolder)) {
    // Nothing was changed; the staged update stays for another try.
    vl::log::printf(vl::log::Level::Error, "Error updating application: %s", problem->c_str());
    if (const auto presented = errorToPresent(updaterError(UpdateError::InstallFailed, *problem)))
      environment_.presentError(*presented);
    return;
  }
  // installStagedUpdate has already removed the staging folder, so the record is only cleared.
  // Marking the driver finished makes the next check create a new one.
  updateDriver_->staged_.reset();
  updateDriver_->finished_ = true;
  updateAvailable_ = false;
  // Comes last, after the state is settled, because the application is expected to quit after the
  // relaunch. With installer-based installation it is left out.
  if (!usesInstallerBasedInstallation() && environment_.relaunch) environment_.relaunch(environment_.applicationFolder);
}

void BRVUpdateManager::cancel() {
  // While only the feed is under way there is no driver to abort. Raising the number makes the
  // result count for nothing when it arrives, though the transfer itself runs on.
  if (checking_ && !updateDriver_) {
    ++checkGeneration_;
    checking_ = false;
    return;
  }
  if (!updateDriver_ || !updateDriver_->isInterruptible()) return;
  // Ends a download under way and also removes an update that is already staged.
  updateDriver_->abortUpdate();
  updateDriver_.reset();
  checking_ = false;
}

void BRVUpdateManager::discardUpdate() {
  // Raises the number whether or not a check is running, so that a feed result still waiting
  // cannot start a download during quit.
  ++checkGeneration_;
  checking_ = false;
  if (updateDriver_) updateDriver_->abortUpdate();
  updateDriver_.reset();
  updateAvailable_ = false;
}

void BRVUpdateManager::workspaceWillSleep() {
  // Only a running check is given up; an update already staged survives the sleep and can still be
  // installed.
  if (!isUpdateInProgress()) return;
  cancel();
  checking_ = false;
  // The interrupted check does not count as this run's automatic one, so the next
  // checkForUpdatesInBackgroundIfNeeded() starts over.
  hasDoneUpdateCheck_ = false;
}

}  // namespace brv
