#pragma once

#include <vlplatform/Export.h>

#include <QPainterPath>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class QProgressBar;

namespace vl::ui {

class VLAudioView;

// A file's spectrum as the audio view draws it: one amplitude (0-1) per bucket and side. An
// adjusted spectrum is not drawn.
struct VLAudioSpectrum {
  std::vector<float> left;
  std::vector<float> right;
  bool adjusted = false;
};

// What the audio view asks of the file item it shows.
struct VLAudioScopeFile {
  int status = 0;
};

// The file status of a protected file: the view draws nothing for it.
inline constexpr int kVLAudioScopeFileStatusProtected = 6;

// Whoever feeds an audio view: the path and spectrum for the view, and the file item whose
// status it reads. No spectrum yet means one is being made.
class VL_EXPORT VLAudioScope {
 public:
  virtual ~VLAudioScope();
  virtual std::optional<QString> filePathForView(VLAudioView* view) = 0;
  virtual std::shared_ptr<const VLAudioSpectrum> spectrumForView(VLAudioView* view) = 0;
  virtual std::optional<VLAudioScopeFile> file() = 0;
};

// Draws a file's spectrum as an area filled with the "audio" image; a dashed frame and a busy
// indicator while the spectrum is being made; nothing without a file or for a protected one.
class VL_EXPORT VLAudioView : public QWidget {
  Q_OBJECT
 public:
  explicit VLAudioView(QWidget* parent = nullptr);
  ~VLAudioView() override;

  // Not owned; the scope must outlive the view or be cleared first.
  VLAudioScope* audioScope() const { return audioScope_; }
  void setAudioScope(VLAudioScope* scope);
  QProgressBar* progressIndicator() const { return progressIndicator_; }

  // Starts the indicator and shows it, or stops and hides it.
  void setProgressAnimation(bool animate);
  bool isProgressAnimating() const { return animating_; }

  const std::optional<QPainterPath>& leftPath() const { return leftPath_; }
  const std::optional<QPainterPath>& rightPath() const { return rightPath_; }
  void setLeftPath(std::optional<QPainterPath> path) { leftPath_ = std::move(path); }
  void setRightPath(std::optional<QPainterPath> path) { rightPath_ = std::move(path); }

  // The spectrum's closed area over the view: the left side above the centre line, the right
  // side below it, one point per point column ("tarea"); none without buckets or size.
  std::optional<QPainterPath> calculatePathsForSpectrum(const VLAudioSpectrum* spectrum) const;

  // The "audio" image drawn into the spectrum's area, at the given size and pixel ratio: the
  // bundle's image scaled to the size (its gradient drawn in code where there is no bundle).
  static QImage audioImage(const QSize& size, qreal devicePixelRatio = 1.0);
  // The bundle's "audio" image (null outside a bundle), read once.
  static QImage bundledAudioImage();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  VLAudioScope* audioScope_ = nullptr;
  QProgressBar* progressIndicator_ = nullptr;
  bool animating_ = false;
  std::optional<QPainterPath> leftPath_, rightPath_;
};

}  // namespace vl::ui
