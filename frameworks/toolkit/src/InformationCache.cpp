#include "brvtoolkit/InformationCache.h"

#include <vlplatform/Bundle.h>
#include <vlplatform/Log.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <algorithm>
#include <vector>

namespace brv {

namespace {

std::mutex& rootMutex() {
  static std::mutex m;
  return m;
}

QString& rootOverride() {
  static QString root;
  return root;
}

QString cacheFolderIdentifier() {
  if (auto bundle = vl::bundle::Bundle::main()) {
    const std::string id = bundle->identifier();
    if (!id.empty()) return QString::fromStdString(id);
  }
  const QString app = QCoreApplication::applicationName();
  return app.isEmpty() ? QStringLiteral("Velmora") : app;
}

}  // namespace

BRVAudioFileInformationCache::BRVAudioFileInformationCache() = default;
BRVAudioFileInformationCache::~BRVAudioFileInformationCache() = default;

QString BRVAudioFileInformationCache::cacheRoot() {
  std::lock_guard lock(rootMutex());
  if (!rootOverride().isEmpty()) return rootOverride();
  return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
}

void BRVAudioFileInformationCache::setCacheRoot(const QString& root) {
  std::lock_guard lock(rootMutex());
  rootOverride() = root;
}

unsigned long BRVAudioFileInformationCache::maxNumberOfCacheFiles() const {
  std::lock_guard lock(mutex_);
  return maxNumberOfCacheFiles_;
}

void BRVAudioFileInformationCache::setMaxNumberOfCacheFiles(unsigned long count) {
  std::lock_guard lock(mutex_);
  if (count == maxNumberOfCacheFiles_) return;
  maxNumberOfCacheFiles_ = count;
  cleanupCacheDirectory(count);
}

// Files are reached by path: this platform has no security scopes to start, so the log line
// "could not access '%@'" of a refused scope has no cause.
std::optional<QString> BRVAudioFileInformationCache::hashForAudioFile(const QString& audioFile) {
  if (audioFile.isEmpty()) return std::nullopt;
  QFile file(audioFile);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  QCryptographicHash md5(QCryptographicHash::Md5);
  // Streamed, so a long file is never held in memory whole.
  if (!md5.addData(&file)) return std::nullopt;
  return QString::fromLatin1(md5.result().toHex());
}

std::optional<QString> BRVAudioFileInformationCache::cacheDirectory() const {
  QString path = cacheRoot() + QLatin1Char('/') + cacheFolderIdentifier();
  const QString name = cacheName();
  if (!name.isEmpty()) path += QLatin1Char('/') + name;
  const QFileInfo info(path);
  if (!info.exists()) {
    if (!QDir().mkpath(path)) {
      vl::log::printf(vl::log::Level::Error, "Error creating cache directory: %s", qPrintable(path));
      return std::nullopt;
    }
    cleanOnFirstUse();  // nothing to delete in a new folder; only marks the clean-up done
    return path;
  }
  if (!info.isDir()) return std::nullopt;
  cleanOnFirstUse();
  return path;
}

void BRVAudioFileInformationCache::cleanOnFirstUse() const {
  // A cache is cleaned to its maximum when it comes into being. Its folder depends on the
  // subclass's cacheName, which the base constructor cannot ask, so the clean-up runs when the
  // folder is first used, before anything is read from it or stored in it.
  std::lock_guard lock(mutex_);
  if (cleanedAtStart_) return;
  cleanedAtStart_ = true;
  const_cast<BRVAudioFileInformationCache*>(this)->cleanupCacheDirectory(maxNumberOfCacheFiles_);
}

std::optional<QString> BRVAudioFileInformationCache::cacheFileForDigest(const QString& type,
                                                                        const QString& digest) const {
  const auto dir = cacheDirectory();
  if (!dir) return std::nullopt;
  const QString name = type == QLatin1String("WaveformData") ? QStringLiteral("%1Cache_2_%2").arg(type, digest)
                                                             : QStringLiteral("%1Cache_%2").arg(type, digest);
  return *dir + QLatin1Char('/') + name;
}

std::optional<QString> BRVAudioFileInformationCache::cacheFileForInformationOfType(const QString& type,
                                                                                   const QString& audioFile) {
  const auto digest = hashForAudioFile(audioFile);
  if (!digest) return std::nullopt;
  return cacheFileForDigest(type, *digest);
}

std::optional<vl::plist::Value> BRVAudioFileInformationCache::cachedInformationOfType(const QString& type,
                                                                                      const QString& audioFile) {
  const auto digest = hashForAudioFile(audioFile);
  if (!digest) return std::nullopt;
  std::lock_guard lock(mutex_);
  const bool inMemory = keepsInMemoryCacheForInformationType(type);
  if (inMemory) {
    const auto t = inMemoryCaches_.find(type);
    if (t != inMemoryCaches_.end()) {
      const auto hit = t->second.find(*digest);
      if (hit != t->second.end()) return hit->second;
    }
  }
  const auto path = cacheFileForDigest(type, *digest);
  if (!path || !QFileInfo::exists(*path)) return std::nullopt;
  QFile file(*path);
  if (!file.open(QIODevice::ReadWrite) ||
      !file.setFileTime(QDateTime::currentDateTime(), QFileDevice::FileModificationTime)) {
    vl::log::printf(vl::log::Level::Error, "Unable to update modification date for %s: %s", qPrintable(*path),
                   qPrintable(file.errorString()));
  }
  if (file.size() > kMaximumCacheFileSize) {
    vl::log::printf(vl::log::Level::Error, "cache exception: %s is too large", qPrintable(*path));
    return std::nullopt;
  }
  // Cached information is a property-list value, stored in the property-list file form: there
  // is no object archiver here, and a plain value graph is all the caches hold.
  std::string error;
  auto value = vl::plist::readFile(path->toStdString(), &error);
  if (!value) {
    vl::log::printf(vl::log::Level::Error, "cache exception: %s", error.c_str());
    return std::nullopt;
  }
  if (inMemory) inMemoryCaches_[type][*digest] = *value;
  return value;
}

bool BRVAudioFileInformationCache::cacheInformation(const vl::plist::Value& information, const QString& type,
                                                    const QString& audioFile) {
  const auto digest = hashForAudioFile(audioFile);
  std::lock_guard lock(mutex_);
  if (!removeCachedInformationOfType(type, audioFile)) return false;
  if (digest) {
    if (const auto path = cacheFileForDigest(type, *digest)) {
      // Written whole to a temporary file and renamed: a reader never sees half a file.
      QSaveFile out(*path);
      const std::string bytes = vl::plist::write(information);
      if (!out.open(QIODevice::WriteOnly) || out.write(bytes.data(), qint64(bytes.size())) != qint64(bytes.size()) ||
          !out.commit()) {
        vl::log::printf(vl::log::Level::Error, "Unable to cache information for %s to %s", qPrintable(audioFile), qPrintable(*path));
        return false;
      }
    }
    if (keepsInMemoryCacheForInformationType(type)) inMemoryCaches_[type][*digest] = information;
  }
  cleanupCacheDirectory(maxNumberOfCacheFiles_);
  return true;
}

bool BRVAudioFileInformationCache::removeCachedInformationOfType(const QString& type, const QString& audioFile) {
  const auto path = cacheFileForInformationOfType(type, audioFile);
  if (!path || !QFileInfo::exists(*path)) return true;
  QFile file(*path);
  if (!file.remove()) {
    vl::log::printf(vl::log::Level::Error, "Unable to remove existing cache file (%s): %s", qPrintable(*path), qPrintable(file.errorString()));
    return false;
  }
  return true;
}

bool BRVAudioFileInformationCache::removeCachedDataForFile(const QString& audioFile) {
  bool all = true;
  for (const QString& type : supportedInformationTypes()) all = removeCachedInformationOfType(type, audioFile) && all;
  return all;
}

void BRVAudioFileInformationCache::cleanupCacheDirectory(unsigned long maximum) {
  std::lock_guard lock(mutex_);
  const auto dir = cacheDirectory();
  if (!dir) return;
  QDir folder(*dir);
  if (!folder.exists()) {
    vl::log::printf(vl::log::Level::Error, "Unable to get contents of cache directory: %s", qPrintable(*dir));
    return;
  }
  const QFileInfoList entries = folder.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
  const auto n = static_cast<unsigned long>(entries.size());
  if (n < maximum) return;
  std::vector<std::pair<QDateTime, QString>> dated;
  for (const QFileInfo& e : entries) {
    const QDateTime modified = e.lastModified();
    if (modified.isValid()) dated.emplace_back(modified, e.absoluteFilePath());
  }
  std::stable_sort(dated.begin(), dated.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // Oldest first, until one more than the excess is gone: room for the next new file.
  unsigned long deleted = 0;
  for (const auto& [date, path] : dated) {
    if (!QFileInfo::exists(path)) continue;
    if (!QFile::remove(path)) {
      vl::log::printf(vl::log::Level::Error, "Unable to delete %s from waveform cache: %s", qPrintable(path), "remove failed");
      continue;
    }
    if (deleted == n - maximum) break;
    ++deleted;
  }
  // Files dated in the future would never age out.
  const QDateTime now = QDateTime::currentDateTime();
  for (auto it = dated.rbegin(); it != dated.rend(); ++it) {
    if (it->first < now) break;
    if (!QFileInfo::exists(it->second)) continue;
    if (!QFile::remove(it->second)) vl::log::printf(vl::log::Level::Error, "Unable to delete %s from waveform cache.", qPrintable(it->second));
  }
}

// The base has no shared instance of its own: each cache class makes its own sharedCache(), so
// the base's exception ("%s must be overridden in a subclass of BRVAudioFileInformationCache") has
// no caller to reach.
BRVWaveformCache& BRVWaveformCache::sharedCache() {
  static BRVWaveformCache cache;
  return cache;
}

}  // namespace brv
