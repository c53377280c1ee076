#pragma once

#include <vlui/Waveform.h>

#include <vlplatform/Export.h>

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <optional>
#include <string>
#include <vector>

namespace vl::ui {

class VLWaveformView;

// What the waveform views need of the file selected in the list: its path, the path of its
// result (empty until processed) and the times of the clipped peaks processing repaired.
struct VLWaveformFile {
  QString path;
  QString resultPath;
  std::optional<std::vector<double>> fixedPeakLocations;  // seconds, ascending
  // The file is itself the result of an earlier run ("Already Processed"): there is no new result.
  bool processedEarlier = false;
  // The file failed: what its row says (there is no result to wait for).
  std::optional<QString> failure = std::nullopt;
  // Where the original is when the result has taken its name (the originals replaced): its copy
  // in the backup folder, which BEFORE shows. Empty: the input is at `path`.
  QString originalPath = QString();
};

// Decides what the two waveform views show (the input on the left, the result on the right),
// takes their waveforms from the memory cache or starts an analysis, and knows the input's
// duration, which places the markers of repaired peaks.
class VL_EXPORT VLWaveformViewController : public QObject {
  Q_OBJECT
 public:
  explicit VLWaveformViewController(QObject* parent = nullptr);
  ~VLWaveformViewController() override;

  const std::optional<VLWaveformFile>& file() const { return file_; }
  // The same path again reloads only the result view (its processing ended); another file, or
  // none, reloads both.
  void setFile(std::optional<VLWaveformFile> file);

  VLWaveformView* waveformView() const { return waveformView_; }
  VLWaveformView* waveformView2() const { return waveformView2_; }
  void setWaveformViews(VLWaveformView* input, VLWaveformView* result);

  BRVAudioAnalyzer* analyzer() const { return analyzer_; }
  BRVAudioAnalyzer* analyzer2() const { return analyzer2_; }
  BRVAudioPlayerCache& cache() { return cache_; }

  // The last path component without its extension; empty without a file.
  QString fileName() const;
  QString songName() const { return fileName(); }

  // Seconds, once the analysis has read the input (its cached waveform's length included); 0 before.
  double inputFileDuration();
  // Frames ÷ sample rate: −1 when the file cannot be opened or has no format, 0 without length.
  static double audioFileDuration(const QString& path);
  // The same for a file named by its bytes. Reads the file's header: never on the window's thread.
  static double audioFileDuration(const std::string& nativePath);

  void updateWaveform(VLWaveformView* view);
  // What the audio view says of a file whose waveform could not be made: a few words, no code
  // (a file refused as its task refuses it, in its row's words).
  static QString failureInWords(const QString& path, const QString& reason);

 signals:
  void fileChanged();
  // An analysis failed (the audio view says so in place).
  void analysisFailed(const QString& description, const QString& reason, const QString& path);

 private:
  void loadFile();
  void analysisDidFinish(BRVAudioAnalyzer* analyzer);
  void analysisDidFail(BRVAudioAnalyzer* analyzer, const QString& description, const QString& reason);

  std::optional<VLWaveformFile> file_;
  QPointer<VLWaveformView> waveformView_, waveformView2_;
  QPointer<BRVAudioAnalyzer> analyzer_, analyzer2_;
  BRVAudioPlayerCache cache_;
  double inputFileDuration_ = 0;
  // The input file as its waveform was taken (path, size and time of change).
  QString inputKey_;
};

// One waveform of the info view: a filled outline of the left channel above and the right one
// below a centre line, a badge ("before" or "after") in the top outer corner, and on the input
// view the markers of repaired clipped peaks with their caption.
class VL_EXPORT VLWaveformView : public QWidget {
  Q_OBJECT
 public:
  explicit VLWaveformView(QWidget* parent = nullptr);

  void setWaveformController(VLWaveformViewController* controller);
  VLWaveformViewController* waveformController() const { return controller_; }
  bool isLeftView() const;

  std::shared_ptr<BRVWaveform> waveform() const { return waveform_; }
  // Keeps a copy fitted to the view; the same waveform changes nothing.
  void setWaveform(std::shared_ptr<BRVWaveform> waveform);
  void flushDrawingCache();
  // Why no waveform could be made (shown in place of one); cleared by the next setWaveform.
  void setFailureReason(const QString& reason);
  const QString& failureReason() const { return failureReason_; }
  // What an empty view says: why it is empty, or that the waveform is on its way.
  QString placeholderText() const;
  const QImage& cacheImage() const { return cacheImage_; }

  // x of a time: 0 when the input's duration is 0.
  float offsetForTime(double seconds) const;
  // Whether the repaired-peak markers and their caption are drawn: the file has repaired-peak
  // times and the view a waveform with an area.
  bool drawsClips() const;
  // The columns of the markers drawn in a dirty rectangle, one per point column.
  std::vector<float> markerColumns(const QRectF& dirty) const;
  // The badge's rectangle (it overhangs the top and the outer side edge; the view shows the part
  // inside it), the baseline origin of its word, and the caption's rectangle.
  QRectF badgeRect() const;
  QPointF badgeTextOrigin() const;
  QString badgeText() const;
  QRectF captionRect() const;

  // A flag with accessors; the drawing does not read it.
  bool displaysProgress() const { return displaysProgress_; }
  void setDisplaysProgress(bool displays) { displaysProgress_ = displays; }

  // The view's fixed colours; only the peak colour is drawn.
  static QColor peakColor();
  static QColor lineColor();
  static QColor leftColor();
  static QColor rightColor();
  static QColor leftAreaColor();
  static QColor rightAreaColor();
  static QColor backgroundColor();
  static QColor playheadColor();
  static QColor playheadInactiveColor();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QPointer<VLWaveformViewController> controller_;
  std::shared_ptr<BRVWaveform> source_;    // the waveform as given, for identity
  std::shared_ptr<BRVWaveform> waveform_;  // the view's copy, fitted to it
  QImage cacheImage_;
  QString failureReason_;
  bool displaysProgress_ = false;
};

// A light background with a grey line along its bottom edge.
class VL_EXPORT VLAudioBackgroundView : public QWidget {
  Q_OBJECT
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace vl::ui
