#include <vlui/WaveformView.h>

#include <vlui/Colors.h>
#include <vlui/Fonts.h>

#include <BRVAudio/BRVAudioFile.h>
#include <vlplatform/Log.h>
#include <vlui/FileNames.h>

#include <QFile>
#include <QDateTime>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace vl::ui {

// ---- Controller ----

VLWaveformViewController::VLWaveformViewController(QObject* parent) : QObject(parent) {}
VLWaveformViewController::~VLWaveformViewController() = default;

void VLWaveformViewController::setWaveformViews(VLWaveformView* input, VLWaveformView* result) {
  waveformView_ = input;
  waveformView2_ = result;
  if (input) input->setWaveformController(this);
  if (result) result->setWaveformController(this);
}

QString VLWaveformViewController::fileName() const {
  if (!file_) return QString();
  return QFileInfo(file_->path).completeBaseName();
}

namespace {
// A waveform is kept for the file as it is: a file replaced under the same name (an original
// restored over its result) is read again, not shown with the waveform of the one it replaced.
QString cacheKey(const QString& path) {
  const QFileInfo file(path);
  return path + QStringLiteral("\n%1\n%2").arg(file.size()).arg(file.lastModified().toMSecsSinceEpoch());
}

// What BEFORE reads: the original where a result has taken the input's name (its backup), the
// input itself otherwise.
QString inputPathOf(const VLWaveformFile& file) { return file.originalPath.isEmpty() ? file.path : file.originalPath; }
}  // namespace

void VLWaveformViewController::setFile(std::optional<VLWaveformFile> file) {
  const std::optional<VLWaveformFile> old = std::move(file_);
  file_ = std::move(file);
  emit fileChanged();
  if (old && file_ && old->path == file_->path) {
    if (cacheKey(inputPathOf(*file_)) != inputKey_) updateWaveform(waveformView_);
    updateWaveform(waveformView2_);
    return;
  }
  inputFileDuration_ = 0;
  loadFile();
}

void VLWaveformViewController::loadFile() {
  if (!file_) {
    if (waveformView_) waveformView_->setWaveform(nullptr);
    if (waveformView2_) waveformView2_->setWaveform(nullptr);
    return;
  }
  if (waveformView2_) waveformView2_->setWaveform(nullptr);
  if (QFileInfo::exists(file_->path)) {
    updateWaveform(waveformView_);
    updateWaveform(waveformView2_);
  } else {
    vl::log::printf(vl::log::Level::Error, "file not found at file location: '%s'", qPrintable(file_->path));
    setFile(std::nullopt);
  }
}

void VLWaveformViewController::updateWaveform(VLWaveformView* view) {
  if (!view || !file_) return;
  const bool input = view == waveformView_;
  // In Replace mode the input's name holds the result: BEFORE draws the original from the backup.
  const QString path = input ? inputPathOf(*file_) : file_->resultPath;
  if (input) inputKey_ = cacheKey(path);
  // No file (a result restored away, or none yet): the view shows none, not the last one.
  if (path.isEmpty()) {
    view->setWaveform(nullptr);
    return;
  }
  if (auto item = cache_.itemForPath(cacheKey(path))) {
    view->setWaveform(item->waveform);
    if (input) inputFileDuration_ = item->seconds;
    return;
  }
  view->setWaveform(nullptr);
  auto* analyzer = new BRVAudioAnalyzer(this);
  // A replaced analysis is stopped (its analyzer joins its thread when deleted); no result comes.
  QPointer<BRVAudioAnalyzer>& slot = input ? analyzer_ : analyzer2_;
  if (slot) {
    BRVAudioAnalyzer* old = slot;
    disconnect(old, nullptr, this, nullptr);
    old->deleteLater();
  }
  slot = analyzer;
  connect(analyzer, &BRVAudioAnalyzer::analysisDidFinish, this, &VLWaveformViewController::analysisDidFinish);
  connect(analyzer, &BRVAudioAnalyzer::analysisDidFail, this, &VLWaveformViewController::analysisDidFail);
  analyzer->analyzeFile(path);
}

void VLWaveformViewController::analysisDidFinish(BRVAudioAnalyzer* analyzer) {
  if (analyzer == analyzer_) {
    if (waveformView_) waveformView_->setWaveform(analyzer->waveform());
    inputFileDuration_ = analyzer->fileLength();
  } else if (analyzer == analyzer2_) {
    if (waveformView2_) waveformView2_->setWaveform(analyzer->waveform());
  } else {
    return;
  }
  auto item = std::make_shared<BRVAudioPlayerCache::Item>();
  item->waveform = analyzer->waveform();
  item->seconds = analyzer->fileLength();
  cache_.addItem(item, cacheKey(analyzer->filePath()));
}

QString VLWaveformViewController::failureInWords(const QString& path, const QString& reason) {
  // Refused as its task refuses it, in the words its row uses.
  if (reason.contains(QLatin1String("which is not followed"))) return tr("Link not followed");
  if (reason.contains(QLatin1String("is not a regular file"))) return tr("Not a file");
  // The file itself first (missing, empty, unreadable), in the words a failed row uses.
  const QFileInfo file(path);
  if (!file.exists()) return tr("File not found");
  if (file.isDir()) return tr("Not an audio file");
  if (file.size() == 0) return tr("Empty file");
  if (!file.isReadable()) return tr("File not readable");
  if (reason.startsWith(QLatin1String("Could not open")) || reason.startsWith(QLatin1String("Could not get input file")))
    return tr("Not an audio file");
  if (reason.startsWith(QLatin1String("ExtAudioFileRead")) || reason.startsWith(QLatin1String("Getting file length")))
    return tr("Damaged audio data");
  return tr("The audio could not be read");
}

void VLWaveformViewController::analysisDidFail(BRVAudioAnalyzer* analyzer, const QString& description,
                                               const QString& reason) {
  // The view says in place, in words, why it stays empty; "Reading the waveform…" would wait
  // for ever. The code stays in the log.
  const QString words = failureInWords(analyzer->filePath(), reason);
  if (analyzer == analyzer_ && waveformView_) waveformView_->setFailureReason(words);
  else if (analyzer == analyzer2_ && waveformView2_) waveformView2_->setFailureReason(words);
  vl::log::printf(vl::log::Level::Error, "Audio analysis error: %s: %s (%s)", qPrintable(description),
                  qPrintable(reason), qPrintable(analyzer->filePath()));
  emit analysisFailed(description, reason, analyzer->filePath());
}

double VLWaveformViewController::inputFileDuration() {
  // Known once the analysis (on its own thread) has read the file: the window's thread never
  // opens a file of the list itself, however long its header takes to read.
  return inputFileDuration_;
}

double VLWaveformViewController::audioFileDuration(const QString& path) {
  return audioFileDuration(nativeFromFileName(path));
}

double VLWaveformViewController::audioFileDuration(const std::string& nativePath) {
  const std::string& native = nativePath;
  // Opened as the file's task opens it: never through another user's link, never a FIFO.
  const VLOpenedInput held = openWindowInput(native);
  if (!held.holder) {
    vl::log::printf(vl::log::Level::Error, "could not open '%s' for its length: %s", native.c_str(), held.problem.c_str());
    return -1;
  }
  BRVAudioFile* file = nullptr;
  if (const OSStatus s = BRVAudioFileOpen(&file, held.readPath.c_str()); s != 0 || !file) {
    BRVAudioFilePrintError(s, "BRVAudioFileOpen failed to open file: '%s'", native.c_str());
    return -1;
  }
  AudioStreamBasicDescription format{};
  if (const OSStatus s = BRVAudioFileGetFileStreamFormat(file, &format); s != 0) {
    BRVAudioFilePrintError(s, "BRVAudioFileGetFileStreamFormat could not get asbd for file: '%s'", native.c_str());
    BRVAudioFileDispose(file);
    return -1;
  }
  SInt64 frames = 0;
  if (const OSStatus s = BRVAudioFileGetLengthFrames(file, &frames); s != 0) {
    BRVAudioFilePrintError(s, "BRVAudioFileGetLengthFrames failed for file: '%s'", native.c_str());
    BRVAudioFileDispose(file);
    return 0;
  }
  BRVAudioFileDispose(file);
  return format.mSampleRate > 0 ? double(frames) / format.mSampleRate : 0.0;
}

// ---- View ----

VLWaveformView::VLWaveformView(QWidget* parent) : QWidget(parent) {}

void VLWaveformView::setWaveformController(VLWaveformViewController* controller) {
  if (controller_) disconnect(controller_, nullptr, this, nullptr);
  controller_ = controller;
  if (controller) connect(controller, &VLWaveformViewController::fileChanged, this, &VLWaveformView::flushDrawingCache);
}

QString VLWaveformView::placeholderText() const {
  if (!controller_ || !controller_->file()) return {};
  if (!failureReason_.isEmpty()) return tr("No waveform: %1").arg(failureReason_);
  if (!isLeftView() && controller_->file()->resultPath.isEmpty()) {
    if (controller_->file()->processedEarlier) return tr("Processed earlier: this file is already a result");
    if (const auto& failure = controller_->file()->failure) return tr("No result: %1").arg(*failure);
    return tr("Not processed yet");
  }
  return tr("Reading the waveform\u2026");
}

bool VLWaveformView::isLeftView() const { return controller_ && controller_->waveformView() == this; }

QColor VLWaveformView::peakColor() { return VLColors::waveformPeakFillColorDirty(); }
QColor VLWaveformView::lineColor() { return QColor::fromRgbF(0.75f, 0.75f, 0.75f, 1.0f); }
QColor VLWaveformView::leftColor() { return QColor::fromRgbF(0.2f, 0.5f, 0.77f, 1.0f); }
QColor VLWaveformView::rightColor() { return leftColor(); }
QColor VLWaveformView::leftAreaColor() { return leftColor(); }
QColor VLWaveformView::rightAreaColor() {
  QColor c = rightColor();
  c.setAlphaF(0.9f);
  return c;
}
QColor VLWaveformView::backgroundColor() { return QColor::fromRgbF(0.196f, 0.22f, 0.231f, 1.0f); }
QColor VLWaveformView::playheadColor() { return QColor::fromRgbF(1.0f, 0.8f, 0.23f, 1.0f); }
// The platform's light grey: white 2/3.
QColor VLWaveformView::playheadInactiveColor() { return QColor::fromRgbF(2 / 3.0f, 2 / 3.0f, 2 / 3.0f, 1.0f); }

void VLWaveformView::setFailureReason(const QString& reason) {
  failureReason_ = reason;
  update();
}

void VLWaveformView::setWaveform(std::shared_ptr<BRVWaveform> waveform) {
  // A new request (or none) forgets the last failure.
  if (!failureReason_.isEmpty()) {
    failureReason_.clear();
    update();
  }
  if (waveform == source_) return;
  source_ = waveform;
  // The view's own copy carries paths fitted to this view.
  waveform_ = waveform ? std::make_shared<BRVWaveform>(waveform->left(), waveform->right()) : nullptr;
  if (waveform_) waveform_->fitInRect(QRectF(rect()));
  update();
}

void VLWaveformView::flushDrawingCache() {
  cacheImage_ = QImage();
  update();
}

void VLWaveformView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (waveform_) waveform_->fitInRect(QRectF(rect()));
  flushDrawingCache();
}

float VLWaveformView::offsetForTime(double seconds) const {
  const double duration = controller_ ? controller_->inputFileDuration() : 0.0;
  if (duration == 0) return 0.0f;
  return float(seconds * width() / duration);
}

bool VLWaveformView::drawsClips() const {
  if (!controller_ || !controller_->file() || !controller_->file()->fixedPeakLocations) return false;
  if (controller_->file()->fixedPeakLocations->empty()) return false;
  return waveform_ && !waveform_->totalArea().isEmpty();
}

std::vector<float> VLWaveformView::markerColumns(const QRectF& dirty) const {
  std::vector<float> columns;
  if (!drawsClips()) return columns;
  float last = -1;
  for (double t : *controller_->file()->fixedPeakLocations) {
    const float x = offsetForTime(t) - 2.0f;
    const float X = std::floor(x);
    if (X == last) continue;  // one marker per point column
    if (x > dirty.right()) break;
    last = X;
    columns.push_back(X);
  }
  return columns;
}

QString VLWaveformView::badgeText() const { return (isLeftView() ? tr("before") : tr("after")).toUpper(); }

QRectF VLWaveformView::badgeRect() const {
  const QFontMetricsF fm(fontNamed(QStringLiteral("Jost-Medium"), 14));
  const QString text = badgeText();
  const qreal tw = fm.horizontalAdvance(text), th = fm.height();
  // A tab in the top outer corner: the rectangle reaches 12 points above the top edge and 6
  // beyond the outer side edge, so only its lower inner corner shows rounded. The word keeps its
  // capitals whole below the top edge (the text box starts 3 points above it, and the capitals
  // rise some 2 points less than the box's ascent).
  return QRectF(isLeftView() ? -6.0 : width() - tw - 12, -12.0, tw + 18, th + 8);
}

QPointF VLWaveformView::badgeTextOrigin() const {
  const QFontMetricsF fm(fontNamed(QStringLiteral("Jost-Medium"), 14));
  const qreal tw = fm.horizontalAdvance(badgeText());
  // The text box's top lies 3 points above the view's top edge; the baseline is an ascent below it.
  return QPointF(isLeftView() ? 0.0 : width() - tw - 6, -3 + fm.ascent());
}

QRectF VLWaveformView::captionRect() const {
  const QFontMetricsF fm(fontNamed(QStringLiteral("Jost-Book"), 14));
  const qreal cw = fm.horizontalAdvance(tr("white indicates clipped peaks"));
  return QRectF(width() - 6 - cw, height() - 2 - fm.height(), cw, fm.height());
}

void VLWaveformView::paintEvent(QPaintEvent* event) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF b(rect());
  QPainterPath background;
  background.addRoundedRect(b, 6, 6);
  p.fillPath(background, VLColors::buttonBackgroundColor());

  if (waveform_) {
    if (cacheImage_.isNull()) {
      // Rendered once at the device's pixel density, reused until the file or size changes.
      const qreal dpr = devicePixelRatioF();
      cacheImage_ = QImage((b.size() * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
      cacheImage_.setDevicePixelRatio(dpr);
      cacheImage_.fill(Qt::transparent);
      QPainter c(&cacheImage_);
      c.setRenderHint(QPainter::Antialiasing);
      c.fillPath(waveform_->totalArea(), VLColors::waveformPeakFillColorClean());
    }
    p.drawImage(QPointF(0, 0), cacheImage_);
  } else if (controller_ && controller_->file()) {
    // An empty view says why: no waveform could be made, the file has no result yet, or its
    // waveform is still being read.
    p.setFont(fontNamed(QStringLiteral("Jost-Book"), 14));
    p.setPen(VLColors::placeholderTextColor());
    p.drawText(b.adjusted(12, 0, -12, 0), Qt::AlignCenter | Qt::TextWordWrap, placeholderText());
  }

  if (isLeftView() && drawsClips()) {
    const auto columns = markerColumns(QRectF(event->rect()));
    {
      p.save();
      p.setClipPath(waveform_->totalArea());
      const QColor peak = peakColor(), clean = VLColors::waveformPeakFillColorClean();
      const qreal h = b.height();
      for (float X : columns) {
        // Solid at the outer edge, fading to the clean colour over the third nearest the centre.
        const QRectF upper(X, 0, 4, 0.4 * h), lower(X, 0.6 * h, 4, 0.4 * h);
        QLinearGradient down(upper.topLeft(), upper.bottomLeft());
        QLinearGradient up(lower.bottomLeft(), lower.topLeft());
        for (QLinearGradient* g : {&down, &up}) {
          g->setColorAt(0, peak);
          g->setColorAt(1 / 3.0, peak);
          g->setColorAt(2 / 3.0, peak);
          g->setColorAt(1, clean);
        }
        p.fillRect(upper.intersected(event->rect()), down);
        p.fillRect(lower.intersected(event->rect()), up);
      }
      p.restore();
      const QString caption = tr("white indicates clipped peaks");
      const int k = int(tr("white").size());
      const QFont font = fontNamed(QStringLiteral("Jost-Book"), 14);
      const QFontMetricsF fm(font);
      const QRectF r = captionRect();
      p.setFont(font);
      p.setPen(peakColor());
      p.drawText(QPointF(r.x(), r.y() + fm.ascent()), caption.left(k));
      p.setPen(VLColors::defaultTextColor());
      p.drawText(QPointF(r.x() + fm.horizontalAdvance(caption.left(k)), r.y() + fm.ascent()), caption.mid(k));
    }
  }

  if (controller_ && controller_->file()) {
    const bool left = isLeftView();
    const QRectF badge = badgeRect();
    QPainterPath tab;
    tab.addRoundedRect(badge, 6, 6);
    p.fillPath(tab, left ? VLColors::waveformBackgroundColorBefore() : VLColors::waveformBackgroundColorAfter());
    p.setFont(fontNamed(QStringLiteral("Jost-Medium"), 14));
    p.setPen(left ? VLColors::waveformTextBeforeColor() : VLColors::waveformTextAfterColor());
    p.drawText(badgeTextOrigin(), badgeText());
  }
}

void VLAudioBackgroundView::paintEvent(QPaintEvent* event) {
  QPainter p(this);
  p.fillRect(event->rect(), QColor::fromRgbF(0.9333333333333333f, 0.9333333333333333f, 0.9333333333333333f));
  p.setPen(QPen(QColor::fromRgbF(0.74f, 0.74f, 0.74f), 1.0));
  // Along the bottom edge (the view is drawn y-down).
  p.drawLine(QPointF(0, height() - 0.5), QPointF(width(), height() - 0.5));
}

}  // namespace vl::ui
