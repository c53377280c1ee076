#pragma once

#include <vlplatform/Export.h>
#include <vlplatform/Plist.h>

#include <QString>

#include <map>
#include <mutex>
#include <optional>
#include <set>

namespace brv {

// Results that are dear to compute for an audio file (its waveform above all), kept in a cache
// folder on disk: one file per audio file and information type, named by a digest of the audio
// file's contents, so a renamed or moved file is still found. The folder holds at most
// maxNumberOfCacheFiles files; the least recently used go first. Safe to use from any thread;
// the digest reads the whole file, so callers keep it off the main thread.
class VL_EXPORT BRVAudioFileInformationCache {
 public:
  BRVAudioFileInformationCache();
  virtual ~BRVAudioFileInformationCache();
  BRVAudioFileInformationCache(const BRVAudioFileInformationCache&) = delete;
  BRVAudioFileInformationCache& operator=(const BRVAudioFileInformationCache&) = delete;

  virtual QString cacheName() const { return QStringLiteral("Cache"); }
  // Pure: a subclass that leaves it out does not compile, rather than failing when first asked.
  virtual std::set<QString> supportedInformationTypes() const = 0;
  virtual bool keepsInMemoryCacheForInformationType(const QString&) const { return false; }

  unsigned long maxNumberOfCacheFiles() const;
  // A new maximum cleans the folder at once.
  void setMaxNumberOfCacheFiles(unsigned long count);

  // The folder that holds the cache folders (the user's cache folder unless set).
  static QString cacheRoot();
  static void setCacheRoot(const QString& root);

  std::optional<vl::plist::Value> cachedInformationOfType(const QString& type, const QString& audioFile);
  bool cacheInformation(const vl::plist::Value& information, const QString& type, const QString& audioFile);
  bool removeCachedInformationOfType(const QString& type, const QString& audioFile);
  bool removeCachedDataForFile(const QString& audioFile);
  void reset() { cleanupCacheDirectory(0); }

  // The MD5 digest of the whole file as 32 lower-case hex digits; none when it cannot be read.
  static std::optional<QString> hashForAudioFile(const QString& audioFile);
  std::optional<QString> cacheFileForInformationOfType(const QString& type, const QString& audioFile);
  // The cache folder, made when missing; none when it cannot be made or is not a folder. The
  // first call cleans the folder to maxNumberOfCacheFiles, as a new cache does.
  std::optional<QString> cacheDirectory() const;
  void cleanupCacheDirectory(unsigned long maximum);

  // Cache files larger than this are not read (a damaged or foreign file).
  static constexpr qint64 kMaximumCacheFileSize = 64 * 1024 * 1024;

 private:
  std::optional<QString> cacheFileForDigest(const QString& type, const QString& digest) const;
  void cleanOnFirstUse() const;
  // The shared cache is reached from more than one thread (a waveform analysis and the window
  // that shows it): one lock keeps a clean-up from deleting a file being read or written and the
  // memory cache from changing under a reader.
  mutable std::recursive_mutex mutex_;
  mutable bool cleanedAtStart_ = false;
  unsigned long maxNumberOfCacheFiles_ = 300;
  std::map<QString, std::map<QString, vl::plist::Value>> inMemoryCaches_;
};

// The cache of waveform data ("WaveformData"), in the folder "WaveformCache".
class VL_EXPORT BRVWaveformCache : public BRVAudioFileInformationCache {
 public:
  static BRVWaveformCache& sharedCache();
  QString cacheName() const override { return QStringLiteral("WaveformCache"); }
  std::set<QString> supportedInformationTypes() const override { return {QStringLiteral("WaveformData")}; }

  std::optional<vl::plist::Value> cachedWaveformDataForAudioFile(const QString& audioFile) {
    return cachedInformationOfType(QStringLiteral("WaveformData"), audioFile);
  }
  bool cacheWaveformData(const vl::plist::Value& data, const QString& audioFile) {
    return cacheInformation(data, QStringLiteral("WaveformData"), audioFile);
  }
};

}  // namespace brv
