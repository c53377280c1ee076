#include "UiTestSupport.h"

#include <vlui/Colors.h>
#include <vlui/Fonts.h>
#include <vlui/Waveform.h>
#include <vlui/WaveformView.h>

#include <BRVAudio/BRVAudioFile.h>
#include <brvtoolkit/InformationCache.h>
#include <vlplatform/Dispatch.h>

#include <QDir>
#include <QDirIterator>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QFile>
#include <QTemporaryDir>
#include <QTranslator>

#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <mutex>
#include <condition_variable>

#include <cmath>
#include <cstring>

using namespace vl::ui;

namespace {

// A 16-bit PCM WAV file of the given frames (interleaved samples in -1..1).
void writeWav(const QString& path, unsigned rate, unsigned channels, const std::vector<float>& samples) {
  QByteArray b;
  const auto u32 = [&](std::uint32_t v) { b.append(reinterpret_cast<const char*>(&v), 4); };
  const auto u16 = [&](std::uint16_t v) { b.append(reinterpret_cast<const char*>(&v), 2); };
  const std::uint32_t data = std::uint32_t(samples.size() * 2);
  b.append("RIFF");
  u32(36 + data);
  b.append("WAVEfmt ");
  u32(16);
  u16(1);
  u16(std::uint16_t(channels));
  u32(rate);
  u32(rate * channels * 2);
  u16(std::uint16_t(channels * 2));
  u16(16);
  b.append("data");
  u32(data);
  for (float s : samples) u16(std::uint16_t(std::int16_t(std::lround(std::clamp(s, -1.0f, 1.0f) * 32767))));
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(b);
}

std::vector<float> ramp(std::size_t n) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = float(i + 1) / float(n);
  return v;
}

// The heights above the centre line of a fitted left path.
std::vector<double> leftHeights(const BRVWaveform& w, const QRectF& r) {
  std::vector<double> out;
  const QPainterPath& p = *w.leftPath();
  for (int i = 0; i < p.elementCount(); ++i) out.push_back((r.center().y() - p.elementAt(i).y) / (r.height() / 2));
  return out;
}

struct CacheRoot {
  QTemporaryDir dir;
  CacheRoot() { brv::BRVAudioFileInformationCache::setCacheRoot(dir.path()); }
  ~CacheRoot() { brv::BRVAudioFileInformationCache::setCacheRoot(QString()); }
};

bool drainUntil(const std::function<bool()>& done) {
  return vl::dispatch::MainQueue::shared().drainUntil(done, std::chrono::seconds(20));
}

TEST(BRVWaveform, FitWindowsAndPointCount) {
  BRVWaveform w(ramp(10), ramp(10));
  const QRectF r(0, 0, 3, 100);  // 4 points over 10 buckets
  w.fitInRect(r);
  const auto h = leftHeights(w, r);
  // Windows 0-1, 2-4, 5-6, 7-9: the largest of each.
  const std::vector<double> expected{0.2, 0.5, 0.7, 1.0};
  ASSERT_EQ(h.size(), expected.size());
  for (std::size_t i = 0; i < h.size(); ++i) EXPECT_NEAR(h[i], expected[i], 1e-6) << i;
  // The right side mirrors below the line.
  EXPECT_NEAR(w.rightPath()->elementAt(3).y, 100.0, 1e-6);

  w.fitInRect(QRectF(0, 0, 99.6, 40));
  EXPECT_EQ(w.leftPath()->elementCount(), 100);
  EXPECT_FALSE(w.totalArea().isEmpty());
  for (const QRectF empty : {QRectF(0, 0, 0, 40), QRectF(0, 0, 50, 0)}) {
    w.fitInRect(empty);
    EXPECT_FALSE(w.leftPath() || w.rightPath() || w.leftArea() || w.rightArea());
    EXPECT_TRUE(w.totalArea().isEmpty());
  }
  w.fitInRect2(QRectF(0, 0, 29, 20));  // (29 + 1) / 3 = 10 bars
  EXPECT_EQ(w.leftPath()->elementCount(), 50);
}

// Whether a point's window widens backwards hangs on the previous point's start, (i − 1) × q
// rounded once. Formed as i × q − q it rounded twice: with 23 entries over 10 points, point 6's
// previous start came out 11 instead of 12 and its window took entry 13, which is point 5's.
TEST(BRVWaveform, APointWidensOnlyWhenThePreviousStartRoundedOnceLeavesAGap) {
  std::vector<float> values(23, 0.0f);
  values[13] = 1.0f;
  std::vector<float> out;
  BRVWaveform::windowMaxima(values, 10, out);
  ASSERT_EQ(out.size(), 10u);
  EXPECT_EQ(out[5], 1.0f);  // entries 11-13
  EXPECT_EQ(out[6], 0.0f);  // entries 14-15
}

TEST(BRVWaveform, ReductionKeepsTheLargestOfEachGroup) {
  BRVWaveform w(ramp(10), std::vector<float>(10, 0.25f));
  const auto r = w.reducedTo(4);  // ends at 3, 5, 8, 10
  const std::vector<float> expected{0.3f, 0.5f, 0.8f, 1.0f};
  EXPECT_EQ(r->left(), expected);
  EXPECT_EQ(r->right(), std::vector<float>(4, 0.25f));
  EXPECT_EQ(w.reducedTo(10)->left(), w.left());
  EXPECT_EQ(w.reducedTo(50)->count(), 10u);
}

TEST(BRVWaveform, ArchiveRoundTripAndBounds) {
  BRVWaveform w({0.1f, 0.5f, 1.0f}, {0.2f, 0.0f, 0.75f});
  const auto back = BRVWaveform::decode(w.encode());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->left(), w.left());
  EXPECT_EQ(back->right(), w.right());

  vl::plist::Value shortRight = w.encode();
  (*shortRight.dictionary())["BRVWaveform_audioSpectrumRight"] = vl::plist::Value(vl::plist::Data(4, 0x3f));
  const auto padded = BRVWaveform::decode(shortRight);
  ASSERT_TRUE(padded);
  EXPECT_EQ(padded->right().size(), 3u);
  EXPECT_EQ(padded->right()[1], 0.0f);
  EXPECT_EQ(padded->right()[2], 0.0f);

  vl::plist::Dictionary other;
  other["$class"] = vl::plist::Value(std::string("Other"));
  EXPECT_FALSE(BRVWaveform::decode(vl::plist::Value(other)));
  EXPECT_FALSE(BRVWaveform::decode(vl::plist::Value(std::string("x"))));
}

TEST(BRVAudioPlayerCache, FiftyMostRecentPaths) {
  BRVAudioPlayerCache cache;
  for (int i = 0; i < 50; ++i) cache.addItem(std::make_shared<BRVAudioPlayerCache::Item>(), QString::number(i));
  ASSERT_TRUE(cache.itemForPath("0"));  // now the most recent
  cache.addItem(std::make_shared<BRVAudioPlayerCache::Item>(), "50");
  EXPECT_EQ(cache.size(), 50u);
  EXPECT_TRUE(cache.itemForPath("0"));
  EXPECT_FALSE(cache.itemForPath("1"));  // the least recently used went
  EXPECT_TRUE(cache.itemForPath("50"));
}

TEST(BRVAudioAnalyzer, ShortMonoAndStereoFiles) {
  QTemporaryDir dir;
  const QString mono = dir.filePath("mono.wav"), tiny = dir.filePath("tiny.wav"), stereo = dir.filePath("st.wav");
  std::vector<float> m(44100);
  for (std::size_t i = 0; i < m.size(); ++i) m[i] = 0.5f * std::sin(float(i) * 0.05f);
  writeWav(mono, 44100, 1, m);
  writeWav(tiny, 44100, 2, std::vector<float>(2 * 300, 0.25f));
  std::vector<float> s(2 * 44100);
  for (std::size_t i = 0; i < 44100; ++i) {
    s[2 * i] = 0.5f;
    s[2 * i + 1] = -0.25f;
  }
  writeWav(stereo, 44100, 2, s);

  const auto monoResult = BRVAudioAnalyzer::analyzeAudioData(mono);
  ASSERT_TRUE(monoResult.errorReason.isEmpty()) << monoResult.errorReason.toStdString();
  ASSERT_TRUE(monoResult.waveform);
  EXPECT_EQ(monoResult.waveform->left(), monoResult.waveform->right());
  EXPECT_NEAR(double(monoResult.waveform->count()), 44100.0 / 512, 1.0);

  const auto tinyResult = BRVAudioAnalyzer::analyzeAudioData(tiny);
  ASSERT_TRUE(tinyResult.waveform);
  EXPECT_EQ(tinyResult.waveform->count(), 1u);

  const auto stereoResult = BRVAudioAnalyzer::analyzeAudioData(stereo);
  ASSERT_TRUE(stereoResult.waveform);
  EXPECT_NEAR(stereoResult.waveform->left()[3], 0.5, 1e-3);
  EXPECT_NEAR(stereoResult.waveform->right()[3], 0.25, 1e-3);
}

TEST(BRVAudioAnalyzer, ErrorsAreReportedAndNotCached) {
  vl::ui::test::application();
  CacheRoot root;
  QTemporaryDir dir;
  struct Case {
    QString file;
    QByteArray bytes;
    QString reasonStart;
  };
  const Case cases[] = {{"missing.wav", {}, "No file at path:'"},
                        {"garbage.wav", QByteArray(4000, 'x'), "Could not open the input audio file ("}};
  for (const auto& c : cases) {
    const QString path = dir.filePath(c.file);
    if (!c.bytes.isEmpty()) {
      QFile f(path);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(c.bytes);
    }
    BRVAudioAnalyzer analyzer;
    QString description, reason;
    bool failed = false;
    QObject::connect(&analyzer, &BRVAudioAnalyzer::analysisDidFail,
                     [&](BRVAudioAnalyzer*, const QString& d, const QString& r) {
                       failed = true;
                       description = d;
                       reason = r;
                     });
    analyzer.analyzeFile(path);
    ASSERT_TRUE(drainUntil([&] { return failed; }));
    EXPECT_EQ(description, "Creating the audio waveform failed");
    EXPECT_TRUE(reason.startsWith(c.reasonStart)) << reason.toStdString();
    EXPECT_FALSE(analyzer.isAnalyzing());
    if (!c.bytes.isEmpty()) {
      EXPECT_FALSE(brv::BRVWaveformCache::sharedCache().cachedWaveformDataForAudioFile(path));
    }
  }
}

// The reasons and the description the user reads are looked up in the translations.
TEST(BRVAudioAnalyzer, FailureTextsGoThroughTheTranslations) {
  vl::ui::test::application();
  CacheRoot root;
  QTemporaryDir dir;
  class Marking final : public QTranslator {
   public:
    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* source, const char*, int) const override {
      if (std::string_view(context) != "vl::ui::BRVAudioAnalyzer") return {};
      return QStringLiteral("<%1>").arg(QString::fromUtf8(source));
    }
  };
  Marking marking;
  ASSERT_TRUE(QCoreApplication::installTranslator(&marking));
  const QString path = dir.filePath(QStringLiteral("missing.wav"));
  BRVAudioAnalyzer analyzer;
  QString description, reason;
  bool failed = false;
  QObject::connect(&analyzer, &BRVAudioAnalyzer::analysisDidFail,
                   [&](BRVAudioAnalyzer*, const QString& d, const QString& r) {
                     failed = true;
                     description = d;
                     reason = r;
                   });
  analyzer.analyzeFile(path);
  const bool ended = drainUntil([&] { return failed; });
  QCoreApplication::removeTranslator(&marking);
  ASSERT_TRUE(ended);
  EXPECT_EQ(description, "<Creating the audio waveform failed>");
  EXPECT_EQ(reason, "<No file at path:'" + path + "'>");
}

// A replaced analysis made the window's thread wait for the old one's thread (its analyzer joined
// it when deleted), which may be hashing a long file the stop does not cut short.
TEST(BRVAudioAnalyzer, AnAnalyzerThatGoesDoesNotWaitForItsThread) {
  vl::ui::test::application();
  CacheRoot root;
  QTemporaryDir dir;
  const QString path = dir.filePath("long.wav");
  writeWav(path, 44100, 2, std::vector<float>(2 * 44100, 0.25f));
  std::mutex mutex;
  std::condition_variable changed;
  bool reading = false, released = false;
  // The first read stands for slow work that does not look at the stop flag.
  BRVAudioAnalyzer::setFrameReader([&](BRVAudioFile* file, std::uint32_t* frames, AudioBufferList* buffers) {
    std::unique_lock lock(mutex);
    reading = true;
    changed.notify_all();
    changed.wait(lock, [&] { return released; });
    return std::int32_t(BRVAudioFileRead(file, frames, buffers));
  });
  struct Restore {
    ~Restore() { BRVAudioAnalyzer::setFrameReader(nullptr); }
  } restore;
  auto analyzer = std::make_unique<BRVAudioAnalyzer>();
  analyzer->analyzeFile(path);
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return reading; }));
  }
  // Released late by another thread if the deletion below waits, so a fault fails, not hangs.
  std::thread releaser([&] {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, std::chrono::seconds(20), [&] { return released; });
    released = true;
    changed.notify_all();
  });
  analyzer.reset();
  bool waited = false;
  {
    std::lock_guard lock(mutex);
    waited = released;
    released = true;
  }
  changed.notify_all();
  releaser.join();
  EXPECT_FALSE(waited) << "the deletion waited for the analysis thread";
  BRVAudioAnalyzer::joinAbandonedAnalyses();
}

TEST(BRVAudioAnalyzer, AReadErrorLeavesTheDiskCacheAlone) {
  vl::ui::test::application();
  CacheRoot root;
  QTemporaryDir dir;
  const QString path = dir.filePath("cut.wav");
  writeWav(path, 44100, 2, std::vector<float>(2 * 44100, 0.5f));  // about 86 reads of 512 frames
  // The third read fails, as a disk or a damaged stream would in the middle of a file.
  int reads = 0;
  BRVAudioAnalyzer::setFrameReader([&reads](BRVAudioFile* file, std::uint32_t* frames, AudioBufferList* buffers) {
    if (++reads == 3) return std::int32_t(-36);  // an I/O error
    return std::int32_t(BRVAudioFileRead(file, frames, buffers));
  });
  struct Restore {
    ~Restore() { BRVAudioAnalyzer::setFrameReader(nullptr); }
  } restore;

  const auto direct = BRVAudioAnalyzer::analyzeAudioData(path);
  EXPECT_TRUE(direct.readError);
  EXPECT_EQ(direct.errorReason, "ExtAudioFileRead returned error: -36");
  ASSERT_TRUE(direct.waveform);  // what was read before the error
  EXPECT_EQ(reads, 3);

  reads = 0;
  BRVAudioAnalyzer analyzer;
  QString reason;
  bool failed = false, finished = false;
  QObject::connect(&analyzer, &BRVAudioAnalyzer::analysisDidFail,
                   [&](BRVAudioAnalyzer*, const QString&, const QString& r) { failed = true, reason = r; });
  QObject::connect(&analyzer, &BRVAudioAnalyzer::analysisDidFinish, [&] { finished = true; });
  analyzer.analyzeFile(path);
  ASSERT_TRUE(drainUntil([&] { return failed || finished; }));
  EXPECT_TRUE(failed);
  EXPECT_EQ(reason, "ExtAudioFileRead returned error: -36");
  // Nothing was written to the cache: no record, no file at all under its folder.
  EXPECT_FALSE(brv::BRVWaveformCache::sharedCache().cachedWaveformDataForAudioFile(path));
  QStringList written;
  for (QDirIterator it(root.dir.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();)
    written << it.next();
  EXPECT_TRUE(written.isEmpty()) << written.join(", ").toStdString();

  // Read whole, the same file is analysed and kept.
  BRVAudioAnalyzer::setFrameReader(nullptr);
  failed = finished = false;
  BRVAudioAnalyzer again;
  QObject::connect(&again, &BRVAudioAnalyzer::analysisDidFinish, [&] { finished = true; });
  QObject::connect(&again, &BRVAudioAnalyzer::analysisDidFail, [&] { failed = true; });
  again.analyzeFile(path);
  ASSERT_TRUE(drainUntil([&] { return failed || finished; }));
  EXPECT_TRUE(finished);
  EXPECT_TRUE(brv::BRVWaveformCache::sharedCache().cachedWaveformDataForAudioFile(path));
}

// The analysis thread was detached: it read on after its analyzer (and after main, into the
// destroyed caches and queue), and once crashed the shell test at exit. Destroying an analyzer
// now stops its thread, and the abandoned threads are joined before the statics they use go.
namespace endless {
std::atomic<int> liveThreads{0};
std::atomic<bool> reading{false};
std::atomic<bool> endReading{false};
struct LiveMark {
  LiveMark() { ++liveThreads; }
  ~LiveMark() { --liveThreads; }
};
}  // namespace endless

TEST(BRVAudioAnalyzer, NoAnalysisThreadOutlivesItsAnalyzer) {
  vl::ui::test::application();
  CacheRoot root;
  QTemporaryDir dir;
  const QString path = dir.filePath("endless.wav");
  writeWav(path, 44100, 2, std::vector<float>(2 * 4096, 0.25f));
  // A file without end: every read gives another block, until the test lets it stop.
  BRVAudioAnalyzer::setFrameReader([](BRVAudioFile*, std::uint32_t* frames, AudioBufferList*) {
    thread_local endless::LiveMark mark;  // counted while the reading thread exists
    endless::reading = true;
    if (endless::endReading) return std::int32_t(-36);
    *frames = 512;
    return std::int32_t(0);
  });
  struct Restore {
    ~Restore() {
      // A thread left running by the analyzer is ended before the reader goes.
      endless::endReading = true;
      drainUntil([] { return endless::liveThreads == 0; });
      BRVAudioAnalyzer::setFrameReader(nullptr);
    }
  } restore;

  auto analyzer = std::make_unique<BRVAudioAnalyzer>();
  bool delivered = false;
  QObject::connect(analyzer.get(), &BRVAudioAnalyzer::analysisDidFinish, [&] { delivered = true; });
  QObject::connect(analyzer.get(), &BRVAudioAnalyzer::analysisDidFail, [&] { delivered = true; });
  analyzer->analyzeFile(path);
  ASSERT_TRUE(drainUntil([] { return endless::reading.load(); }));
  analyzer.reset();
  BRVAudioAnalyzer::joinAbandonedAnalyses();
  EXPECT_EQ(endless::liveThreads.load(), 0) << "the stopped analysis thread still runs";
  // Nothing arrives for the destroyed analyzer.
  vl::dispatch::MainQueue::shared().drainUntil([] { return false; }, std::chrono::milliseconds(0));
  EXPECT_FALSE(delivered);
}

TEST(BRVAudioAnalyzer, StoresTheResultAndFindsItAgain) {
  vl::ui::test::application();
  CacheRoot root;
  QTemporaryDir dir;
  const QString path = dir.filePath("a.wav");
  writeWav(path, 48000, 2, std::vector<float>(2 * 48000, 0.5f));
  BRVAudioAnalyzer first;
  bool done = false;
  QObject::connect(&first, &BRVAudioAnalyzer::analysisDidFinish, [&] { done = true; });
  first.analyzeFile(path);
  first.analyzeFile(dir.filePath("ignored.wav"));  // one analysis at a time
  EXPECT_EQ(first.filePath(), path);
  ASSERT_TRUE(drainUntil([&] { return done; }));
  ASSERT_TRUE(first.waveform());
  EXPECT_TRUE(brv::BRVWaveformCache::sharedCache().cachedWaveformDataForAudioFile(path));
  // Found again by contents, under another name.
  QFile::copy(path, dir.filePath("copy.wav"));
  BRVAudioAnalyzer second;
  done = false;
  QObject::connect(&second, &BRVAudioAnalyzer::analysisDidFinish, [&] { done = true; });
  second.analyzeFile(dir.filePath("copy.wav"));
  ASSERT_TRUE(drainUntil([&] { return done; }));
  EXPECT_EQ(second.waveform()->left(), first.waveform()->left());
}

struct WaveformControllerFixture : ::testing::Test {
  QApplication& app = vl::ui::test::application();  // before any widget member
  CacheRoot root;
  QTemporaryDir dir;
  VLWaveformViewController controller;
  VLWaveformView* input = nullptr;
  VLWaveformView* result = nullptr;
  QWidget window;

  void SetUp() override {
    input = new VLWaveformView(&window);
    result = new VLWaveformView(&window);
    input->resize(400, 80);
    result->resize(400, 80);
    controller.setWaveformViews(input, result);
  }
  QString file(const QString& name, double seconds) {
    const QString path = dir.filePath(name);
    writeWav(path, 44100, 2, std::vector<float>(std::size_t(2 * 44100 * seconds), 0.5f));
    return path;
  }
};

TEST_F(WaveformControllerFixture, SecondSelectionComesFromMemoryAndTwoRowsClear) {
  const QString a = file("a.wav", 1.0), b = file("b.wav", 2.0);
  controller.setFile(VLWaveformFile{a, {}, {}});
  ASSERT_TRUE(drainUntil([&] { return input->waveform() != nullptr; }));
  controller.setFile(VLWaveformFile{b, {}, {}});
  ASSERT_TRUE(drainUntil([&] { return input->waveform() != nullptr; }));
  BRVAudioAnalyzer* const before = controller.analyzer();
  controller.setFile(VLWaveformFile{a, {}, {}});
  EXPECT_EQ(controller.analyzer(), before);  // no new analysis: no file opened
  ASSERT_TRUE(input->waveform());
  EXPECT_NEAR(controller.inputFileDuration(), 1.0, 1e-9);  // its own duration
  controller.setFile(std::nullopt);  // two rows selected
  EXPECT_FALSE(input->waveform());
  EXPECT_FALSE(result->waveform());
  controller.setFile(VLWaveformFile{dir.filePath("gone.wav"), {}, {}});
  EXPECT_FALSE(controller.file());
  EXPECT_EQ(controller.fileName(), "");
}

TEST_F(WaveformControllerFixture, MarkersOnePerColumn) {
  const QString a = file("a.wav", 4.0);
  controller.setFile(VLWaveformFile{a, {}, std::vector<double>{1.0, 1.001, 2.0, 3.5}});
  ASSERT_TRUE(drainUntil([&] { return input->waveform() != nullptr; }));
  EXPECT_EQ(controller.fileName(), "a");
  // 400 points over 4 seconds: 100 points a second; peaks closer than a point merge.
  EXPECT_EQ(input->markerColumns(QRectF(input->rect())), (std::vector<float>{98, 198, 348}));
  EXPECT_EQ(input->markerColumns(QRectF(0, 0, 200, 80)), (std::vector<float>{98, 198}));

  const QString silent = file("silent.wav", 0.0);  // duration 0: all at -2, drawn once
  controller.setFile(VLWaveformFile{silent, {}, std::vector<double>{1.0, 2.0, 3.0}});
  ASSERT_TRUE(drainUntil([&] { return controller.analyzer() && !controller.analyzer()->isAnalyzing(); }));
  input->setWaveform(std::make_shared<BRVWaveform>(std::vector<float>(10, 0.5f), std::vector<float>(10, 0.5f)));
  EXPECT_EQ(input->markerColumns(QRectF(input->rect())), std::vector<float>{-2});
}


// Each badge is a tab over its view's top outer corner: its rectangle reaches 12 points above the
// top edge and 6 beyond the outer side, so the view shows its lower part with only the lower inner
// corner rounded; the word's capitals lie whole on the tab, below the top edge.
TEST_F(WaveformControllerFixture, TheBadgesAreTabsOverTheTopOuterCorners) {
  ASSERT_GT(registerApplicationFonts(QStringLiteral(VL_APP_CONTENTS_DIR "/Resources/fonts")), 0);
  ASSERT_EQ(QFontInfo(fontNamed(QStringLiteral("Jost-Medium"), 14)).family(), QStringLiteral("Jost"));
  const QString a = file("a.wav", 1.0);
  controller.setFile(VLWaveformFile{a, {}, {}});
  const QFontMetricsF fm(fontNamed(QStringLiteral("Jost-Medium"), 14));
  const qreal th = fm.height();
  const struct {
    VLWaveformView* view;
    const char* word;
    QColor fill, ink;
    qreal x, textX;  // the badge's and the word's left edges, from the word's width tw
    int outerX;      // a column at the view's outer edge
  } cases[] = {
      {input, "BEFORE", VLColors::waveformBackgroundColorBefore(), VLColors::waveformTextBeforeColor(), -6, 0, 0},
      {result, "AFTER", VLColors::waveformBackgroundColorAfter(), VLColors::waveformTextAfterColor(), 400 - 12, 400 - 6, 399},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    ASSERT_EQ(c.view->badgeText(), QString::fromLatin1(c.word));
    const qreal tw = fm.horizontalAdvance(c.view->badgeText());
    const qreal x = c.view == input ? c.x : c.x - tw, textX = c.view == input ? c.textX : c.textX - tw;
    EXPECT_EQ(c.view->badgeRect(), QRectF(x, -12, tw + 18, th + 8));
    EXPECT_EQ(c.view->badgeTextOrigin(), QPointF(textX, fm.ascent() - 3));
    // The capitals (cap height 0.7 em, the apex of A 0.739 em) start below the top edge.
    EXPECT_GT(fm.ascent() - 3 - 0.739 * 14, 1.0);

    const QImage shot = c.view->grab().toImage();
    ASSERT_EQ(shot.width(), 400);
    // The tab fills the outer corner square (its rounded corners lie outside the view).
    EXPECT_EQ(shot.pixelColor(c.outerX, 0).rgb(), c.fill.rgb());
    // Its lower inner corner is rounded away, a little further in it is the tab.
    const int bottom = int(std::floor(th - 4)) - 1;
    const int inner = c.view == input ? int(x + tw + 18) - 1 : int(std::ceil(x));
    EXPECT_NE(shot.pixelColor(inner, bottom).rgb(), c.fill.rgb());
    EXPECT_EQ(shot.pixelColor(c.view == input ? inner - 7 : inner + 7, bottom).rgb(), c.fill.rgb());
    // Over the word's columns the top row is the tab's fill: nothing of a letter reaches the top
    // edge to be cut off there. Below it the word is drawn in its ink, on the tab.
    bool inked = false;
    for (int px = int(textX); px < int(textX + tw); ++px) {
      EXPECT_EQ(shot.pixelColor(px, 0).rgb(), c.fill.rgb()) << px;
      for (int py = 1; py < bottom; ++py) {
        const QColor seen = shot.pixelColor(px, py);
        const auto distance = [&seen](const QColor& to) {
          return std::abs(seen.red() - to.red()) + std::abs(seen.green() - to.green()) + std::abs(seen.blue() - to.blue());
        };
        inked = inked || distance(c.ink) < distance(c.fill);
      }
    }
    EXPECT_TRUE(inked);
  }
}


// The caption goes with the file's repaired peaks, not with the markers that a repaint happens to
// cover: a repaint that ends before the first marker still draws it. No peaks, or no waveform
// yet, and there is no caption.
TEST_F(WaveformControllerFixture, TheCaptionShowsWithRepairedPeaksAndAWaveform) {
  const QString a = file("a.wav", 4.0);
  const struct {
    const char* what;
    std::optional<std::vector<double>> peaks;
    bool waveform;
    bool caption;
  } cases[] = {
      {"a peak beyond the repainted part", std::vector<double>{3.5}, true, true},
      {"no repaired peaks", std::vector<double>{}, true, false},
      {"peaks not known", std::nullopt, true, false},
      {"no waveform yet", std::vector<double>{3.5}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    controller.setFile(std::nullopt);
    controller.setFile(VLWaveformFile{a, {}, c.peaks});
    ASSERT_TRUE(drainUntil([&] { return input->waveform() != nullptr; }));
    if (!c.waveform) input->setWaveform(nullptr);
    EXPECT_EQ(input->drawsClips(), c.caption);
    // 400 points over 4 seconds: the marker at 348; the repaint ends at 340, over the caption.
    const QRect repainted(200, 0, 140, 80);
    const QRectF caption = input->captionRect().intersected(QRectF(repainted));
    ASSERT_FALSE(caption.isEmpty());
    QImage shot(input->size(), QImage::Format_ARGB32);
    shot.fill(Qt::black);
    // The view's own drawing only, over black, placed as in the view.
    input->render(&shot, repainted.topLeft(), QRegion(repainted), QWidget::RenderFlags());
    int white = 0;
    const QRect r = caption.toAlignedRect();
    for (int y = r.top(); y <= r.bottom(); ++y)
      for (int x = r.left(); x <= r.right(); ++x) white += shot.pixelColor(x, y).lightness() > 200 ? 1 : 0;
    if (c.caption) EXPECT_GT(white, 20);
    else EXPECT_EQ(white, 0);
  }
}



}  // namespace
