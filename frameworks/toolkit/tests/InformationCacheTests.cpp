/*
 * Checks a disk cache that keeps property lists about audio files under names built from the
 * information type and the MD5 of the audio's contents. The cache root is one setting shared by
 * all caches, so the fixture points it at a temporary folder before each test and resets it
 * afterwards. Cleaning goes by modification time, which is why several tests set file times by
 * hand. Failures are returned as none or false, and several are also logged, which the tests read
 * through a log capture.
 */
#include <brvtoolkit/InformationCache.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <vlplatform/Log.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

using namespace brv;

namespace {

// Supports two types, so that a record stored under one can be shown to be absent under the other.
class TestCache : public BRVAudioFileInformationCache {
 public:
  std::set<QString> supportedInformationTypes() const override { return {"WaveformData", "Beats"}; }
  QString cacheName() const override { return "TestCache"; }
};

// The members, the cache among them, are constructed before SetUp runs, so the cache object exists
// before the root is set. Both temporary folders vanish with the fixture.
struct CacheFixture : ::testing::Test {
  QTemporaryDir root;
  QTemporaryDir audio;
  TestCache cache;

  void SetUp() override { BRVAudioFileInformationCache::setCacheRoot(root.path()); }
  void TearDown() override { BRVAudioFileInformationCache::setCacheRoot(QString()); }

  // Returns the path once the local QFile has gone out of scope, which flushes and closes it, so
  // the whole contents are on disk when the cache hashes them. EXPECT is used because ASSERT needs
  // a function returning void.
  QString audioFile(const QString& name, const QByteArray& bytes) {
    const QString path = audio.filePath(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return path;
  }
  // -1 stands for no folder at all, which keeps that case apart from an empty folder.
  int cacheFileCount() {
    const auto dir = cache.cacheDirectory();
    return dir ? int(QDir(*dir).entryList(QDir::Files).size()) : -1;
  }
};

vl::plist::Value record(double length) {
  vl::plist::Dictionary d;
  d["fileLength"] = vl::plist::Value(length);
  return vl::plist::Value(std::move(d));
}

TEST_F(CacheFixture, FoundByContentsAfterRenameAndNamedByTypeAndDigest) {
  const QString a = audioFile("a.wav", "RIFF some audio");
  ASSERT_TRUE(cache.cacheInformation(record(3.5), "WaveformData", a));
  const auto digest = BRVAudioFileInformationCache::hashForAudioFile(a);
  ASSERT_TRUE(digest);
  EXPECT_EQ(*digest, QString(QCryptographicHash::hash("RIFF some audio", QCryptographicHash::Md5).toHex()));
  // The waveform name carries an extra "2" between type and digest, while the Beats name below has
  // none. A change to either name would orphan the files already stored under it.
  EXPECT_TRUE(cache.cacheFileForInformationOfType("WaveformData", a)->endsWith("WaveformDataCache_2_" + *digest));
  EXPECT_TRUE(cache.cacheFileForInformationOfType("Beats", a)->endsWith("BeatsCache_" + *digest));
  // Renaming leaves the bytes alone, so the digest and with it the cache file's name stay the same
  // and the record is found.
  QFile::rename(a, audio.filePath("renamed.wav"));
  const auto hit = cache.cachedInformationOfType("WaveformData", audio.filePath("renamed.wav"));
  ASSERT_TRUE(hit);
  EXPECT_EQ(*hit->find("fileLength")->real(), 3.5);
  EXPECT_FALSE(cache.cachedInformationOfType("Beats", audio.filePath("renamed.wav")));
  // An audio file that is not there cannot be hashed, so the lookup gives none.
  EXPECT_FALSE(cache.cachedInformationOfType("WaveformData", audio.filePath("missing.wav")));
}

TEST_F(CacheFixture, CorruptOrOversizedFilesReadAsNoneAndAreReplaced) {
  const QString a = audioFile("a.wav", "bytes");
  // The name can be worked out before anything is stored, which lets the test put its own damaged
  // file there.
  const QString path = *cache.cacheFileForInformationOfType("WaveformData", a);
  {
    // The inner scope closes the file, so the broken text is on disk before the cache reads it.
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("<plist><dict><key>broken");
  }
  vl::log::Capture log;
  EXPECT_FALSE(cache.cachedInformationOfType("WaveformData", a));
  EXPECT_TRUE(log.contains("cache exception: "));
  ASSERT_TRUE(cache.cacheInformation(record(1), "WaveformData", a));
  EXPECT_TRUE(cache.cachedInformationOfType("WaveformData", a));
  {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // One byte over the limit. Resizing reaches that length without writing the contents.
    f.resize(BRVAudioFileInformationCache::kMaximumCacheFileSize + 1);
  }
  EXPECT_FALSE(cache.cachedInformationOfType("WaveformData", a));
  EXPECT_TRUE(log.contains("cache exception: " + path.toStdString() + " is too large"));
}

// A folder where a cache file belongs can be neither replaced nor cleaned away: each attempt
// is said, with the name, and the cache goes on.
TEST_F(CacheFixture, WhatCannotBeReplacedOrRemovedIsSaid) {
  namespace fs = std::filesystem;
  const QString a = audioFile("a.wav", "a");
  // Made absolute because the log messages are compared with the full name.
  const QString path = QFileInfo(*cache.cacheFileForInformationOfType("WaveformData", a)).absoluteFilePath();
  const std::string name = path.toStdString();
  // A folder with something inside cannot be deleted by a plain file removal, so it blocks the
  // name for storing, for removing and for cleaning.
  ASSERT_TRUE(QDir().mkpath(path + "/inside"));
  {
    vl::log::Capture log;
    EXPECT_FALSE(cache.cacheInformation(record(1), "WaveformData", a));
    EXPECT_TRUE(log.contains("Unable to remove existing cache file (" + name + "): "));
    EXPECT_FALSE(cache.removeCachedDataForFile(a));
  }
  // The age is subtracted from now, so -48 hours puts the date two days ahead.
  struct Case {
    const char* name;
    std::chrono::hours age;
    bool saidAsFuture;
  };
  for (const Case c : {Case{"an old one", std::chrono::hours(1), false}, Case{"one from the future", std::chrono::hours(-48), true}}) {
    fs::last_write_time(name, fs::file_time_type::clock::now() - c.age);
    vl::log::Capture log;
    // With one entry and a maximum of 1, 1 - 1 + 1 = 1 entry has to go, so even the one that is
    // merely old is tried.
    cache.cleanupCacheDirectory(1);
    EXPECT_TRUE(log.contains("Unable to delete " + name + " from waveform cache: ")) << c.name;
    // Ends in a full stop where the message above goes on with a colon, so neither text can match
    // the other. This one is expected only for an entry dated in the future.
    EXPECT_EQ(log.contains("Unable to delete " + name + " from waveform cache."), c.saidAsFuture) << c.name;
    EXPECT_TRUE(QFileInfo(path).isDir()) << c.name;
  }
}

TEST(BRVInformationCache, AFolderThatCannotBeMadeIsSaid) {
  QTemporaryDir scratch;
  const QString file = scratch.filePath("a file");
  {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  // The parent is a regular file, so no folder can be created below it.
  BRVAudioFileInformationCache::setCacheRoot(file + "/cache");
  TestCache cache;
  vl::log::Capture log;
  EXPECT_FALSE(cache.cacheDirectory());
  // This test does not use the fixture, so it resets the shared root itself.
  BRVAudioFileInformationCache::setCacheRoot(QString());
  EXPECT_TRUE(log.contains("Error creating cache directory: " + file.toStdString() + "/cache/"));
}

TEST_F(CacheFixture, CleanupRemovesTheOldestAndLeavesRoomForOne) {
  std::vector<QString> files;
  // Each file holds a different digit. Equal contents would share one digest and so one cache
  // file, and the count of 5 would not be reached.
  for (int i = 0; i < 5; ++i) files.push_back(audioFile(QString("f%1.wav").arg(i), QByteArray::number(i)));
  for (const auto& f : files) ASSERT_TRUE(cache.cacheInformation(record(1), "WaveformData", f));
  // Give them distinct ages, f0 the oldest.
  for (int i = 0; i < 5; ++i) {
    QFile c(*cache.cacheFileForInformationOfType("WaveformData", files[i]));
    ASSERT_TRUE(c.open(QIODevice::ReadWrite));
    // f0 is dated 100 seconds back and f4 96 seconds, so the order of age is certain however
    // quickly the files were written.
    c.setFileTime(QDateTime::currentDateTime().addSecs(-100 + i), QFileDevice::FileModificationTime);
  }
  EXPECT_EQ(cacheFileCount(), 5);
  // Setting the maximum cleans at once: three files go, f0 to f2, and the two left are one short
  // of the maximum.
  cache.setMaxNumberOfCacheFiles(3);  // 5 - 3 + 1 go
  EXPECT_EQ(cacheFileCount(), 2);
  EXPECT_FALSE(cache.cachedInformationOfType("WaveformData", files[2]));
  EXPECT_TRUE(cache.cachedInformationOfType("WaveformData", files[3]));
  EXPECT_TRUE(cache.cachedInformationOfType("WaveformData", files[4]));
  cache.reset();
  EXPECT_EQ(cacheFileCount(), 0);
}

TEST_F(CacheFixture, FilesDatedInTheFutureAreRemoved) {
  const QString a = audioFile("a.wav", "a"), b = audioFile("b.wav", "b");
  ASSERT_TRUE(cache.cacheInformation(record(1), "WaveformData", a));
  ASSERT_TRUE(cache.cacheInformation(record(1), "WaveformData", b));
  QFile c(*cache.cacheFileForInformationOfType("WaveformData", b));
  ASSERT_TRUE(c.open(QIODevice::ReadWrite));
  c.setFileTime(QDateTime::currentDateTime().addDays(2), QFileDevice::FileModificationTime);
  c.close();
  // High enough that two files are no excess: 2 - 10 + 1 is negative. The removal is left to the
  // explicit call below.
  cache.setMaxNumberOfCacheFiles(10);
  cache.cleanupCacheDirectory(2);
  EXPECT_EQ(cacheFileCount(), 0);  // one for room, the future one as well
  // The file for a is already gone, and having nothing to remove still counts as success.
  EXPECT_TRUE(cache.removeCachedDataForFile(a));
}

// A new cache cleans its folder to its maximum (300) before first use: a folder left full by an
// earlier run loses its oldest files at once, not only after the next store.
TEST_F(CacheFixture, ANewCacheCleansAFullFolderBeforeItsFirstUse) {
  TestCache earlier;  // an earlier run, which left its folder full
  const QString folder = *earlier.cacheDirectory();
  const QDateTime now = QDateTime::currentDateTime();
  for (int i = 0; i < 301; ++i) {
    // Pads the number to 32 digits, the length of an MD5 in hex. The names then also sort by age.
    QFile f(QDir(folder).filePath(QString("WaveformDataCache_2_%1").arg(i, 32, 10, QChar('0'))));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
    f.setFileTime(now.addSecs(-1000 + i), QFileDevice::FileModificationTime);
  }
  ASSERT_EQ(QDir(folder).entryList(QDir::Files).size(), 301);
  TestCache fresh;
  EXPECT_EQ(fresh.maxNumberOfCacheFiles(), 300u);
  // Asking for the folder is the first use and sets off the cleaning, so it must come before the
  // listing below.
  ASSERT_EQ(fresh.cacheDirectory(), folder);
  // One more than the excess goes, the oldest first: room for the next store.
  const QStringList left = QDir(folder).entryList(QDir::Files, QDir::Name);
  // 301 - 300 + 1 = 2 files go, numbers 0 and 1, which leaves 299.
  EXPECT_EQ(left.size(), 299);
  EXPECT_FALSE(left.contains(QString("WaveformDataCache_2_%1").arg(0, 32, 10, QChar('0'))));
  EXPECT_TRUE(left.contains(QString("WaveformDataCache_2_%1").arg(300, 32, 10, QChar('0'))));
}

TEST(BRVWaveformCache, NamesAndTypes) {
  auto& cache = BRVWaveformCache::sharedCache();
  EXPECT_EQ(&cache, &BRVWaveformCache::sharedCache());
  EXPECT_EQ(cache.cacheName(), "WaveformCache");
  EXPECT_EQ(cache.supportedInformationTypes(), std::set<QString>{"WaveformData"});
  EXPECT_EQ(cache.maxNumberOfCacheFiles(), 300u);
}

}  // namespace
