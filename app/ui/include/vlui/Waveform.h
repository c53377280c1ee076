#pragma once

#include <vlplatform/Export.h>
#include <vlplatform/Plist.h>

#include <QObject>
#include <QPainterPath>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <deque>
#include <memory>
#include <string>
#include <optional>
#include <thread>
#include <vector>

struct BRVAudioSpectrum;

struct AudioBufferList;
struct BRVAudioFile;

namespace vl::ui {

// A file of the list opened for one of the window's reads (its waveform, its length): the path to
// read it through ("/proc/self/fd/N") while `holder` lives, or why it was not opened.
struct VLOpenedInput {
  std::shared_ptr<const void> holder;
  std::string readPath;
  std::string problem;
};
// How the window opens a file of the list, named by its bytes. The shell gives the file tasks'
// own opening (its folder never reached through another user's link, the file no link, no FIFO,
// device or socket, never waiting); until it does, the file itself must be a regular file and no
// link. A later read of another file for the window (an original in the backup folder) opens it
// the same way.
VL_EXPORT void setWindowInputOpener(std::function<VLOpenedInput(const std::string& nativePath)> opener);
VL_EXPORT VLOpenedInput openWindowInput(const std::string& nativePath);

// A file's waveform: one amplitude pair (left, right) per block of 512 frames at 44100 Hz, and
// the drawing paths made from it for a rectangle.
class VL_EXPORT BRVWaveform {
 public:
  BRVWaveform() = default;
  BRVWaveform(std::vector<float> left, std::vector<float> right);
  // None for no spectrum; otherwise a waveform holding a copy of it.
  static std::shared_ptr<BRVWaveform> waveformWithSpectrum(const BRVAudioSpectrum* spectrum);

  std::size_t count() const { return left_.size(); }
  const std::vector<float>& left() const { return left_; }
  const std::vector<float>& right() const { return right_; }

  // Builds the four paths for the rectangle: one point per whole point of width plus one, each
  // the largest amplitude of its window of buckets; the left side above the centre line, the
  // right side mirrored below it. An empty rectangle gives no paths.
  void fitInRect(const QRectF& rect);
  // A bar layout: one bar every three points.
  void fitInRect2(const QRectF& rect);
  const std::optional<QPainterPath>& leftPath() const { return leftPath_; }
  const std::optional<QPainterPath>& leftArea() const { return leftArea_; }
  const std::optional<QPainterPath>& rightPath() const { return rightPath_; }
  const std::optional<QPainterPath>& rightArea() const { return rightArea_; }
  // The closed outline of the whole waveform; empty without both paths.
  QPainterPath totalArea() const;

  // The largest value of each window, for n points over `count` buckets (the fitting rule).
  static void windowMaxima(const std::vector<float>& values, std::size_t n, std::vector<float>& out);
  // At most n buckets, each the largest of the buckets it replaces; n ≥ count keeps them all.
  std::shared_ptr<BRVWaveform> reducedTo(long long n) const;

  // The keyed archive: two data entries of 32-bit little-endian floats.
  vl::plist::Value encode() const;
  // None for anything but a waveform archive. The count comes from the left data (bounded);
  // a short right side is filled with zeros.
  static std::shared_ptr<BRVWaveform> decode(const vl::plist::Value& archive);
  static constexpr std::size_t kMaximumArchivedCount = std::size_t(1) << 26;

 private:
  std::vector<float> left_, right_;
  std::optional<QPainterPath> leftPath_, leftArea_, rightPath_, rightArea_;
};

// The waveform of an analysis: reduced to the process-wide maximum number of buckets
// (unlimited unless set; n < 1 means unlimited).
VL_EXPORT void setMaximumWaveformSize(long long n);
VL_EXPORT long long maximumWaveformSize();
VL_EXPORT std::shared_ptr<BRVWaveform> waveformFromSpectrum(const BRVAudioSpectrum* spectrum);

// Reads a file on a thread of its own and computes its waveform; the disk cache is asked first
// and given the result. Results arrive on the main thread (through the main queue).
class VL_EXPORT BRVAudioAnalyzer : public QObject {
  Q_OBJECT
 public:
  explicit BRVAudioAnalyzer(QObject* parent = nullptr);
  ~BRVAudioAnalyzer() override;

  // Ignored while an analysis runs.
  void analyzeFile(const QString& path);
  bool isAnalyzing() const { return analyzing_; }
  QString filePath() const { return filePath_; }
  std::shared_ptr<BRVWaveform> waveform() const { return waveform_; }
  double fileLength() const { return fileLength_; }
  QString errorReason() const { return errorReason_; }

  // The disk-cache record of a waveform and its length, and back.
  static vl::plist::Value cacheRecord(const BRVWaveform& waveform, double fileLength);
  static bool readCacheRecord(const vl::plist::Value& record, std::shared_ptr<BRVWaveform>& waveform,
                              double& fileLength);

  // The whole analysis as the thread runs it: the waveform of the frames read (kept also after
  // a read error) and the failure, if any. Public for tests and benchmarks.
  struct Result {
    std::shared_ptr<BRVWaveform> waveform;
    QString errorReason;
    bool readError = false;
    double seconds = 0;  // the file's length, as its header gives it
  };
  // A set `stop` ends the reading early; the result then holds an error and is not cached. The
  // file is opened as its task opens it (openInputForReading): `path` is the file name as the
  // list shows it (fileNameFromNative of its bytes).
  static Result analyzeAudioData(const QString& path, const std::atomic<bool>* stop = nullptr);
  // The same for a file already open, read through `readPath` ("/proc/self/fd/N").
  static Result analyzeOpenedAudioData(const std::string& readPath, const std::atomic<bool>* stop = nullptr);

  // How the analysis reads the next frames of an open file (the audio-file layer's read unless
  // replaced); answers the layer's status. Tests put a reader here that fails part-way through a
  // file. Process-wide; set it while no analysis runs.
  using FrameReader = std::function<std::int32_t(BRVAudioFile* file, std::uint32_t* frames, AudioBufferList* buffers)>;
  static void setFrameReader(FrameReader reader);

  // Waits for the threads of analyses that were replaced or given up: an analyzer that goes
  // leaves its thread to finish on its own (it may be hashing a long file), so the window never
  // waits for it. Called once the window is gone, before the end of main; also at exit.
  static void joinAbandonedAnalyses();

 signals:
  void analysisDidFinish(BRVAudioAnalyzer* analyzer);
  // Description "Creating the audio waveform failed", the reason and the path.
  void analysisDidFail(BRVAudioAnalyzer* analyzer, const QString& description, const QString& reason);

 private:
  void finish(Result result, bool fromCache, double fileLength);
  bool analyzing_ = false;
  QString filePath_;
  std::shared_ptr<BRVWaveform> waveform_;
  double fileLength_ = 0;
  QString errorReason_;
  // The analysis thread reads the file and the caches, and touches the analyzer only through
  // blocks on the main thread; the destructor stops it and hands it to joinAbandonedAnalyses.
  std::thread thread_;
  std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> ended_;
  // Read and cleared on the main thread only: results posted after destruction are dropped.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Finished waveforms by path, most recently used first, at most 50.
class VL_EXPORT BRVAudioPlayerCache {
 public:
  static constexpr std::size_t kMaximumEntries = 50;
  struct Item {
    std::shared_ptr<BRVWaveform> waveform;
    double seconds = 0;  // the file's length, as the analysis read it
  };
  // The entry becomes the most recent.
  std::shared_ptr<Item> itemForPath(const QString& path);
  void addItem(std::shared_ptr<Item> item, const QString& path);
  std::size_t size() const { return entries_.size(); }

 private:
  std::deque<std::pair<QString, std::shared_ptr<Item>>> entries_;
};

}  // namespace vl::ui
